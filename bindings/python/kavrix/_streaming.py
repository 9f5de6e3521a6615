"""Continuous acquisition (a callback or an iterator) and the ring read back in volts."""
import ctypes
import queue

from . import _checks
from ._buffers import numpy
from ._api import PContCallback, lib
from ._analog_in import CHANNEL_BYTE, counter_started, scan_channels, set_scan_channels
from .errors import ERROR_TIMEOUT, KavrixError, check

FLAG_GROWN = 4  # the buffer was added to the pool: the application had fallen behind
FLAG_END = 2    # the last call: no data
_END = object()

# The running acquisitions (continuous and ring) by device index. The library calls back
# into a continuous acquisition's ctypes thunk until the end: the thunk must outlive every
# Python reference the application drops, so each acquisition stays here until stopped.
_acquisitions = {}


def _end(index, owner=None):
    """Ends the device's continuous or ring acquisition and forgets `owner`; returns the
    end's code and the status of the transfer that ended the stream (0 if none did)."""
    status = ctypes.c_uint32()
    code = lib.ADC_BulkContinuousEnd(index, ctypes.byref(status))
    if owner is not None and _acquisitions.get(index) is owner:
        del _acquisitions[index]
    return code, status.value


def _report_end(code, status):
    check("ADC_BulkContinuousEnd", code)
    check("the acquisition's bulk transfer", status)


class ContinuousAcquisition:
    """A running continuous acquisition. With a callback, `callback(samples)` runs on the
    library's buffer thread for every buffer (a numpy copy of its 16-bit samples);
    without one, iterate over it to get the buffers in order. End it with stop() (or a
    `with` block); stop() raises what the callback raised, and the transfer's error when
    the device stopped delivering. `hz` is the rate programmed in scans per second (None
    when the device's configuration paces it)."""

    def __init__(self, device, buf_size, buffers, hz, callback):
        self.device = device
        self.callback = callback
        self.buffers_delivered = 0
        self.buffers_grown = 0
        self.hz = None
        self._queue = queue.Queue()
        self._np = numpy()  # before the start: the callback must not fail on it
        self._running = False
        # Referenced for as long as the library may call it.
        self._trampoline = PContCallback(self._deliver)
        if hz is None:
            device._call("ADC_BulkContinuousCallbackStart", buf_size, buffers, 0, self._trampoline)
        else:
            rate = ctypes.c_double(hz)
            device._call("ADC_BulkContinuousCallbackStartClocked", buf_size, buffers, 0, self._trampoline,
                         ctypes.byref(rate))
            self.hz = rate.value
        self._running = True
        _acquisitions[device.index] = self

    def _deliver(self, buf, size, flags, _context):
        # Runs on the library's thread: nothing may escape into C. What the application's
        # callback raises is kept for its next call on the device (or stop()), and the
        # callback is not called again.
        try:
            if flags & FLAG_END:
                self._queue.put(_END)
                return
            if size < 2:
                return
            samples = self._np.ctypeslib.as_array(buf, (size // 2,)).copy()
            self.buffers_delivered += 1
            if flags & FLAG_GROWN:
                self.buffers_grown += 1
            if self.callback is None:
                self._queue.put(samples)
            elif self.device._callback_error is None:
                self.callback(samples)
        except BaseException as e:  # noqa: BLE001 - everything, KeyboardInterrupt too
            if self.device._callback_error is None:
                self.device._callback_error = e

    def __iter__(self):
        return self

    def __next__(self):
        return self.next(timeout=None)

    def next(self, timeout=None):
        """The next buffer of samples; StopIteration once the stream has ended;
        KavrixError(ERROR_TIMEOUT) when none comes within `timeout` seconds."""
        if self.callback is not None:
            raise TypeError("this acquisition delivers to its callback")
        try:
            item = self._queue.get(timeout=timeout)
        except queue.Empty:
            raise KavrixError("ContinuousAcquisition.next", ERROR_TIMEOUT) from None
        if item is _END:
            self._queue.put(_END)  # later calls stop too
            raise StopIteration
        return item

    def stop(self):
        """Ends the acquisition (after the final callback); raises the callback's
        exception, or the error of the transfer that ended the stream early."""
        if not self._running:
            self.device.raise_callback_error()
            return
        self._running = False
        ended = _end(self.device.index, self)
        self.device.raise_callback_error()
        _report_end(*ended)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Ring:
    """A ring acquisition: the library fills a ring of samples from the device; read()
    takes whole scans out of it in volts. `hz` is the rate set in scans per second (None
    without a counter clock). End it with stop() (or a `with` block)."""

    def __init__(self, device, block, hz, ring_bytes, cal_file):
        self.device = device
        self.block = (ctypes.c_uint8 * len(block))(*block)
        if len(block) > CHANNEL_BYTE:
            start, end = scan_channels(block)
            self.channels = end - start + 1 if end >= start else None
        else:  # the stream device: two channels' volts and a 32-bit value a scan
            self.channels = 3
        size = ctypes.c_uint32(len(block))
        rate = ctypes.c_double(hz or 0.0)
        name = cal_file.encode() if cal_file else None
        code = lib.ADC_FullStartRing(device.index, self.block, ctypes.byref(size), name,
                                     ctypes.byref(rate) if hz else None, ring_bytes, 0)
        if code:
            # A start that failed half way has ended what it began; make sure of it.
            lib.ADC_BulkContinuousEnd(device.index, None)
            check("ADC_FullStartRing", code)
        self.hz = rate.value if hz else None
        self._running = True
        _acquisitions[device.index] = self

    def read(self, scans, timeout=1.0, values_per_scan=None):
        """Up to `scans` scans as an array (scans x values), volts in scan order.
        timeout 0: what is there now; > 0: as many as come in that many seconds;
        < 0: all of them within -timeout seconds, or none. No scan in time gives
        KavrixError(ERROR_TIMEOUT)."""
        width = values_per_scan or self.channels
        if width is None:
            raise ValueError("give values_per_scan for a scan that wraps through the last channel")
        scans = _checks.integer("scans", scans, _checks.U32)
        np = numpy()
        data = np.zeros(scans * width)
        got = ctypes.c_uint32(scans)
        self.device._call("ADC_ReadData", self.block, ctypes.byref(got),
                          data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), float(timeout))
        return data[:got.value * width].reshape(got.value, width)

    def stop(self):
        if not self._running:
            return
        self._running = False
        _report_end(*_end(self.device.index, self))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class StreamingMixin:
    def adc_end(self):
        """Ends the continuous or ring acquisition running on this device, also one whose
        Python object is gone; raises what ContinuousAcquisition.stop() raises."""
        running = _acquisitions.get(self.index)
        if running is not None:
            running.stop()
            return
        _report_end(*_end(self.index))

    def adc_continuous(self, callback=None, hz=None, buf_size=8192, buffers=4):
        """Starts a continuous acquisition of `buf_size`-byte buffers (a multiple of 512)
        paced by the device's configuration, or by the counters at about `hz` scans per
        second. A scan converts every channel of the configured range 1 + oversample
        times, so the buffers bring `hz` x channels x (1 + oversample) samples per second
        (the stream device: its fixed frame rate). See ContinuousAcquisition."""
        if hz is not None:
            hz = _checks.rate("hz", hz)
        buf_size = _checks.integer("buf_size", buf_size, _checks.U32)
        buffers = _checks.integer("buffers", buffers, _checks.U32)
        return ContinuousAcquisition(self, buf_size, buffers, hz, callback)

    def adc_ring(self, hz, channels=None, ring_bytes=1 << 20, block=None, cal_file=None):
        """Starts a ring acquisition of scans of `channels` (start, end) at about `hz`
        scans per second, each started by the counter clock (samples per second: `hz` x
        channels x (1 + oversample)); see Ring."""
        if hz:  # None or 0: the counter clock is left alone
            hz = _checks.rate("hz", hz)
        if channels is not None:
            channels = (_checks.integer("start channel", channels[0], _checks.U8),
                        _checks.integer("end channel", channels[1], _checks.U8))
        ring_bytes = _checks.integer("ring_bytes", ring_bytes, _checks.U32)
        if block is None:
            block = bytearray(self.adc_config())
            if len(block) > CHANNEL_BYTE:
                if channels is not None:
                    set_scan_channels(block, *channels)
                counter_started(block)
        return Ring(self, bytes(block), hz, ring_bytes, cal_file)
