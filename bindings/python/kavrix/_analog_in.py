"""Analog input: the configuration block, scans in counts and volts, bulk acquisition."""
import ctypes
import time

from . import _checks
from ._api import lib
from ._buffers import array_pointer, numpy
from .errors import ERROR_NOT_SUPPORTED, ERROR_TIMEOUT, KavrixError, check

# Larger than any device's configuration block (20 or 21 bytes on the bulk devices).
_BLOCK_BYTES = 64
# Channel numbers are 8-bit: a scan writes at most this many elements.
_MAX_CHANNELS = 256
TRIGGER_BYTE, CHANNEL_BYTE, CHANNEL_HIGH_BYTE = 17, 18, 20
# Each device's last bulk-acquisition array, which the library's thread may still fill:
# referenced here, not by the Device object, so that dropping the object cannot free it.
_bulk_buffers = {}


def scan_channels(block):
    """(start, end) channel of the scans a configuration block describes."""
    start, end = block[CHANNEL_BYTE] & 0x0F, block[CHANNEL_BYTE] >> 4
    if len(block) > CHANNEL_HIGH_BYTE:
        start |= (block[CHANNEL_HIGH_BYTE] & 0x0F) << 4
        end |= block[CHANNEL_HIGH_BYTE] & 0xF0
    return start, end


def set_scan_channels(block, start, end):
    """Writes start and end channel into a configuration block (a bytearray)."""
    block[CHANNEL_BYTE] = (start & 0x0F) | ((end & 0x0F) << 4)
    if len(block) > CHANNEL_HIGH_BYTE:
        block[CHANNEL_HIGH_BYTE] = (start >> 4) | (end & 0xF0)


def counter_started(block):
    """Makes a configuration block (a bytearray) start a whole scan on each tick of
    counter 2 of block 0, and nothing else start one."""
    block[TRIGGER_BYTE] = (block[TRIGGER_BYTE] & ~0x02) | 0x05


class AnalogInMixin:
    def adc_config(self):
        """The device's A/D configuration block, as bytes."""
        block = (ctypes.c_uint8 * _BLOCK_BYTES)()
        size = ctypes.c_uint32(_BLOCK_BYTES)
        self._call("ADC_GetConfig", block, ctypes.byref(size))
        return bytes(block[:size.value])

    def adc_set_config(self, block):
        """Writes the whole configuration block (bytes, or values 0 to 255)."""
        block = _checks.byte_values("block", block)
        data = (ctypes.c_uint8 * max(len(block), 1))(*block)
        size = ctypes.c_uint32(len(block))
        self._call("ADC_SetConfig", data, ctypes.byref(size))

    def adc_range(self, channel, gain_code, differential=False):
        """Sets the input range of a channel's range group (gain codes 0 to 7: 0-10 V,
        +-10 V, 0-5 V, +-5 V, 0-2 V, +-2 V, 0-1 V, +-1 V)."""
        channel = _checks.integer("channel", channel, _checks.U32)
        gain_code = _checks.integer("gain code", gain_code, _checks.GAIN_CODES)
        self._call("ADC_Range1", channel, gain_code, 1 if differential else 0)

    def adc_channels(self, start, end):
        """Sets the channels a scan converts: start to end."""
        start = _checks.integer("start channel", start, _checks.U32)
        self._call("ADC_SetScanLimits", start, _checks.integer("end channel", end, _checks.U32))

    def adc_oversample(self, extra):
        """Converts each channel of a scan 1 + `extra` times, `extra` 0 to 255 (the scans
        average them)."""
        self._call("ADC_SetOversample", _checks.integer("oversample", extra, _checks.U8))

    def adc_mode(self, trigger_mode, cal_mode=0):
        trigger_mode = _checks.integer("trigger mode", trigger_mode, _checks.U8)
        self._call("ADC_ADMode", trigger_mode, _checks.integer("calibration mode", cal_mode, _checks.U8))

    def adc_scan(self):
        """One software-started scan in counts: element k is channel start + k."""
        np = numpy()
        counts = np.zeros(_MAX_CHANNELS, dtype=np.uint16)
        self._call("ADC_GetScan", array_pointer(counts, ctypes.c_uint16))
        start, end = scan_channels(self.adc_config())
        return counts[start:end + 1].copy()

    def adc_scan_volts(self):
        """One software-started scan in volts: element k is channel start + k."""
        np = numpy()
        volts = np.full(_MAX_CHANNELS, np.nan)
        self._call("ADC_GetScanV", array_pointer(volts, ctypes.c_double))
        start, end = scan_channels(self.adc_config())
        return volts[start:end + 1].copy()

    def adc_volts(self, channel):
        """One channel in volts (NaN when it lies outside the configured scan)."""
        volts = ctypes.c_double()
        self._call("ADC_GetChannelV", _checks.integer("channel", channel, _checks.U32), ctypes.byref(volts))
        return volts.value

    def adc_reference_volts(self, reference=True):
        """Measures the internal calibration reference (or ground) in volts."""
        volts = ctypes.c_double()
        self._call("ADC_GetCalRefV", 1 if reference else 0, ctypes.byref(volts))
        return volts.value

    def adc_calibrate(self, source=":AUTO:", save_to=None):
        """Loads the A/D calibration tables: ":AUTO:" (measured now), ":NORM:", ":1TO1:"
        or a file of raw tables; `save_to` names a file that receives the tables loaded."""
        self._call("ADC_SetCalAndSave", str(source).encode(), str(save_to).encode() if save_to else None)

    def adc_counter_clock(self, hz):
        """Starts conversions on counter 2 of block 0, a whole scan per tick, at about
        `hz` scans per second (samples per second: `hz` x channels x (1 + oversample));
        returns the rate programmed."""
        hz = _checks.rate("hz", hz, allow_zero=True)
        block = bytearray(self.adc_config())
        if len(block) <= TRIGGER_BYTE:
            raise KavrixError("ADC_GetConfig", 1349)  # no counter-started A/D
        counter_started(block)
        self.adc_set_config(block)
        return self.ctr_frequency(0, hz)

    def adc_bulk_acquire(self, samples, timeout=10.0):
        """Acquires `samples` 16-bit samples with the device's configured start source
        (see adc_counter_clock) and returns them as a numpy array once all have come.
        Raises KavrixError(ERROR_TIMEOUT) when they do not come within `timeout` s."""
        samples = _checks.integer("samples", samples, (1, _checks.U32[1] // 2))
        np = numpy()
        data = np.zeros(samples, dtype=np.uint16)
        # The library fills the array from its own thread: it stays referenced until the
        # device's next acquisition, so an abort can never leave it writing freed memory.
        _bulk_buffers[self.index] = data
        self._call("ADC_BulkAcquire", data.nbytes, data.ctypes.data_as(ctypes.c_void_p))
        deadline = time.monotonic() + timeout
        left = ctypes.c_uint32()
        while True:
            self._call("ADC_BulkPoll", ctypes.byref(left))
            if left.value == 0:
                return data
            if time.monotonic() > deadline:
                check("ADC_BulkAbort", lib.ADC_BulkAbort(self.index))
                raise KavrixError("ADC_BulkPoll", ERROR_TIMEOUT)
            time.sleep(0.005)

    def adc_trigger_scan(self, timeout_ms=1000):
        """One scan in counts started by the configured start source (element k is
        channel start + k); KavrixError(ERROR_TIMEOUT) when none came within
        `timeout_ms` (then the library started it by software)."""
        np = numpy()
        counts = np.zeros(_MAX_CHANNELS, dtype=np.uint16)
        timeout_ms = _checks.integer("timeout_ms", timeout_ms, (1, 0x7FFFFFFF))
        self._call("ADC_GetTrigScan", array_pointer(counts, ctypes.c_uint16), timeout_ms)
        start, end = scan_channels(self.adc_config())
        return counts[start:end + 1].copy()

    def adc_trigger_scan_volts(self, timeout_ms=1000):
        """As adc_trigger_scan, in volts."""
        np = numpy()
        volts = np.full(_MAX_CHANNELS, np.nan)
        timeout_ms = _checks.integer("timeout_ms", timeout_ms, (1, 0x7FFFFFFF))
        self._call("ADC_GetTrigScanV", array_pointer(volts, ctypes.c_double), timeout_ms)
        start, end = scan_channels(self.adc_config())
        return volts[start:end + 1].copy()

    def adc_immediate(self, channel):
        """Starts one immediate conversion of `channel` (the reading is not returned)."""
        ignored = ctypes.c_uint16()
        self._call("ADC_GetImmediate", _checks.integer("channel", channel, _checks.U32), ctypes.byref(ignored))

    def adc_continuous_buffers(self):
        """The running continuous acquisition's buffers by state: (free, being filled or
        delivered, waiting for the callback)."""
        counts = [ctypes.c_uint32() for _ in range(3)]
        self._call("ADC_BulkContinuousDebug", *(ctypes.byref(c) for c in counts))
        return tuple(c.value for c in counts)

    def adc_has_calibration(self):
        """Whether the device has calibration tables."""
        self.raise_callback_error()
        code = lib.ADC_QueryCal(self.index)
        if code == ERROR_NOT_SUPPORTED:
            return False
        check("ADC_QueryCal", code)
        return True
