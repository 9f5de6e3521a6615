"""Device objects: one per occupied slot of the library's device table."""
import ctypes

from . import _backend, _checks
from ._api import lib
from .errors import ERROR_FILE_NOT_FOUND, KavrixError, check
from ._digital import DigitalMixin
from ._counters import CounterMixin
from ._analog_in import AnalogInMixin
from ._streaming import StreamingMixin
from ._analog_out import AnalogOutMixin
from ._memory import MemoryMixin
from ._digital_stream import DigitalStreamMixin
from ._gates import GateMixin
from ._features import FeatureMixin
from ._watchdog import WatchdogMixin
from ._fast_scans import FastScanMixin
from ._identity import IdentityMixin
from ._transport import TransportMixin

NO_DEVICE = 0xFFFFFFFF

# Exceptions raised by applications' continuous-acquisition callbacks, by device index,
# kept until the next call on the device (through any Device object for it) re-raises them.
_callback_errors = {}


class Device(DigitalMixin, DigitalStreamMixin, FeatureMixin, CounterMixin, GateMixin, WatchdogMixin, AnalogInMixin,
             FastScanMixin, StreamingMixin, AnalogOutMixin, MemoryMixin, IdentityMixin, TransportMixin):
    """A device of the table, by slot index. Methods are grouped by family (dio_ with
    dio_stream and fifo_/stream_, spi_, ctr_, wdg_, adc_ with adc_fast, dac_,
    eeprom_/flash_ and defaults_, vendor_/bulk_ for raw transfers); every failure raises
    KavrixError."""

    def __init__(self, index):
        self.index = int(index)
        pid, dio, counters = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        size = ctypes.c_uint32(256)
        name = ctypes.create_string_buffer(256)
        self._call("QueryDeviceInfo", ctypes.byref(pid), ctypes.byref(size), name, ctypes.byref(dio),
                   ctypes.byref(counters))
        self.pid = pid.value
        self.name = name.raw[:min(size.value, 256)].split(b"\0", 1)[0].decode("latin-1")
        self.dio_bytes = dio.value
        self.counters = counters.value

    def _call(self, function, *args):
        """Calls the library function with this device's index first; raises its error,
        or first the one a callback left behind."""
        self.raise_callback_error()
        check(function, getattr(lib, function)(self.index, *args))

    @property
    def _callback_error(self):
        return _callback_errors.get(self.index)

    @_callback_error.setter
    def _callback_error(self, error):
        if error is None:
            _callback_errors.pop(self.index, None)
        else:
            _callback_errors[self.index] = error

    def raise_callback_error(self):
        """Re-raises (once) an exception the continuous-acquisition callback raised."""
        error, self._callback_error = self._callback_error, None
        if error is not None:
            raise error

    @property
    def serial_number(self):
        serial = ctypes.c_uint64()
        self._call("GetDeviceSerialNumber", ctypes.byref(serial))
        return serial.value

    def close(self):
        """Closes the library's handles to the device (it stays in the table)."""
        self._call("KAVRIX_CloseDevice")

    def __repr__(self):
        return f"Device({self.index}, pid=0x{self.pid:04X}, name={self.name!r})"


def devices():
    """Every device in the table, after a fresh discovery, in slot order. With none, a
    kavrix.NoDevicesWarning says why (for example no USB vendor ID configured) and how
    to run on simulated devices instead (KAVRIX_BACKEND=sim or KAVRIX_SIM_BENCH)."""
    mask = lib.GetDevices()
    _backend.warn_if_empty(mask)
    return [Device(i) for i in range(32) if mask & (1 << i)]


def check_devices():
    """Asks every device in the table whether it still answers; a device that does not is
    marked gone (its calls raise ERROR_DEVICE_REMOVED until the next devices())."""
    check("ClearDevices", lib.ClearDevices())


def device(index=None, serial=None):
    """One device: by slot index, or by serial number; with neither, the first one."""
    if serial is not None:
        _backend.warn_if_empty(lib.GetDevices())
        found = lib.GetDeviceBySerialNumber(_checks.integer("serial", serial, (0, 2**64 - 1)))
        if found == NO_DEVICE:  # this search leaves the last error alone: nothing matched
            raise KavrixError("GetDeviceBySerialNumber", ERROR_FILE_NOT_FOUND)
        return Device(found)
    if index is None:
        found = lib.ResolveDeviceIndex(0xFFFFFFFE)
        if found == NO_DEVICE:
            code = lib.GetLastError()
            _backend.warn_if_empty(lib.GetDevices())
            raise KavrixError("ResolveDeviceIndex", code)
        return Device(found)
    return Device(index)


def device_by_eeprom(data, address=0):
    """The device whose custom EEPROM area holds `data` at `address`: a byte value (0 to
    255, at address 0) or bytes (at most 256). Raises KavrixError when none does (the
    lowest slot when several do)."""
    _backend.warn_if_empty(lib.GetDevices())
    if isinstance(data, (bytes, bytearray, memoryview)) or address:
        data = _checks.byte_values("data", data)
        if len(data) > 256:
            raise ValueError(f"data must be at most 256 bytes, got {len(data)}")
        address = _checks.integer("address", address, (0, 255))
        found = lib.GetDeviceByEEPROMData(address, len(data), ctypes.create_string_buffer(data, max(len(data), 1)))
        function = "GetDeviceByEEPROMData"
    else:
        found = lib.GetDeviceByEEPROMByte(_checks.integer("data", data, _checks.BYTE))
        function = "GetDeviceByEEPROMByte"
    if found == NO_DEVICE:
        raise KavrixError(function, lib.GetLastError())
    return Device(found)
