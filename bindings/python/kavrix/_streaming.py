"""Continuous acquisition (a callback or an iterator) and the ring read back in volts."""
import ctypes
import queue
import time

from . import _checks
from ._buffers import numpy
from ._api import PContCallback, lib
from ._analog_in import CHANNEL_BYTE, counter_started, scan_channels, set_scan_channels
from .errors import ERROR_TIMEOUT, KavrixError, check
from ._recording import Description, Fixed, make_block, wall_clock

ERROR_BUFFER_OVERFLOW = 111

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
    when the device's configuration paces it). Each buffer is a ScanBlock of its samples:
    `first_sample` (and `first_scan`, the scan it begins in) since the start, `t0` of
    scan 0 and times() of each sample's scan; kavrix.Recorder records them."""

    def __init__(self, device, buf_size, buffers, hz, callback):
        self.device = device
        self.callback = callback
        self.buffers_delivered = 0
        self.buffers_grown = 0
        self.hz = None
        self._queue = queue.Queue()
        self._np = numpy()  # before the start: the callback must not fail on it
        self._running = False
        self._next_sample = 0
        # Referenced for as long as the library may call it.
        self._trampoline = PContCallback(self._deliver)
        self._description = None
        self._arrival = None  # (wall clock, its error, samples) of the first buffer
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
            if self._arrival is None:
                self._arrival = wall_clock() + (len(samples),)
            samples = make_block(samples, self, first_sample=self._next_sample)
            self._next_sample += len(samples)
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

    @property
    def description(self):
        """What the buffers hold (channels, ranges, rate, device) and t0: the first
        buffer's arrival, back by its samples at the rate, at most one 512-byte packet
        after its last sample converted. Asked of the device when first wanted, from the
        configuration as it is then; None for the stream device."""
        if self._description is None:
            d = Description.of_block(self.device, self.device.adc_config(), self.hz,
                                     "the device's tables as they were")
            if d is not None and self._arrival is not None and self.hz:
                wall, error, samples = self._arrival
                width = len(d.channels) * d.per_value
                d.t0 = wall - samples / width / self.hz
                d.t0_uncertainty = error + 256 / (self.hz * width)
            if d is not None and self._arrival is None:
                return d  # no time yet: asked again later
            self._description = d
        return self._description

    def recorder(self, path, format=None):
        """A kavrix.Recorder for this acquisition's buffers (whole scans are recorded as
        they complete across buffers): `with acq.recorder('x.h5') as rec: for b in acq:
        rec.write(b)`."""
        from ._recording import Recorder
        return Recorder(path, format)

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
        self.scans_lost = 0  # by the clock, at the overruns so far
        self._position = 0   # the next scan's index: received and lost
        self.block = (ctypes.c_uint8 * len(block))(*block)
        if len(block) > CHANNEL_BYTE:
            start, end = scan_channels(block)
            self.channels = end - start + 1 if end >= start else None
        else:  # the stream device: two channels' volts and a 32-bit value a scan
            self.channels = 3
        size = ctypes.c_uint32(len(block))
        rate = ctypes.c_double(hz or 0.0)
        name = cal_file.encode() if cal_file else None
        self.description = Description.of_block(device, bytes(block), None,
                                                f"file {cal_file}" if cal_file else "the device's tables as they were")
        self._ring_bytes = ring_bytes // 512 * 512
        self._started = time.monotonic()
        self._started_wall = wall_clock()[0]
        code = lib.ADC_FullStartRing(device.index, self.block, ctypes.byref(size), name,
                                     ctypes.byref(rate) if hz else None, ring_bytes, 0)
        if code:
            # A start that failed half way has ended what it began; make sure of it.
            lib.ADC_BulkContinuousEnd(device.index, None)
            check("ADC_FullStartRing", code)
        self.hz = rate.value if hz else None
        if self.description:
            self.description.hz = self.hz
        self._running = True
        _acquisitions[device.index] = self

    def _overran(self, width):
        """The ring overran: the library dropped what the writer overwrote and goes on at
        the next whole scan it holds. The scans lost, by the clock: those converted since
        the start, less those read and those the ring still holds (all but the block being
        written)."""
        if not self.hz:
            return
        d = self.description
        per_scan = 2 * width * (d.per_value if d else 1)
        ring = self._ring_bytes // per_scan
        block = -(-self._ring_bytes // 4096) * 512 // per_scan
        converted = self.hz * (time.monotonic() - self._started)
        lost = max(0, round(converted - self._position - (ring - block) - block / 2))
        self._position += lost
        self.scans_lost += lost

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
        try:
            self.device._call("ADC_ReadData", self.block, ctypes.byref(got),
                              data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), float(timeout))
        except KavrixError as e:
            if e.code == ERROR_BUFFER_OVERFLOW:
                self._overran(width)
            raise
        d = self.description if self.description and width == len(self.description.channels) else None
        if d is not None and got.value and self.hz:
            # The first scans set t0: back from now by what came; they may have waited
            # for this read since the ring started.
            now = wall_clock()[0]
            d.arrived(self._position + got.value, max(0.0, now - (self._position + got.value) / self.hz - self._started_wall))
        block = make_block(data[:got.value * width].reshape(got.value, width), Fixed(d), first_scan=self._position)
        self._position += got.value
        return block

    def recorder(self, path, format=None):
        """A kavrix.Recorder for this ring's blocks: `with ring.recorder('x.h5') as rec:
        rec.write(ring.read(100))`. The scans an overrun lost are a gap in the file."""
        from ._recording import Recorder
        return Recorder(path, format)

    def stop(self):
        if not self._running:
            return
        self._running = False
        _report_end(*_end(self.device.index, self))

    @property
    def next_scan(self):
        """The index of the next scan read() gives (received and lost scans so far)."""
        return self._position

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
