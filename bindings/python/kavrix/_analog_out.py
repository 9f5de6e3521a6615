"""Analog output: direct writes, the board range and waveform streaming."""
import ctypes
import time

from ._api import lib
from ._buffers import array_pointer, numpy, uint16_array
from .errors import ERROR_ALREADY_EXISTS, ERROR_BAD_TOKEN_TYPE, ERROR_NOT_READY, check

# Points per frame handed to the library: large enough to keep the device fed, small
# enough that the queue accepts a frame soon after the device has played one.
_FRAME_POINTS = 4096


class AnalogOutMixin:
    def dac_write(self, channel, counts):
        """Sets one output to `counts` at once."""
        self._call("DACDirect", channel, counts)

    def dac_write_many(self, outputs):
        """Sets several outputs in one request: `outputs` maps channel -> counts."""
        pairs = uint16_array([v for item in sorted(outputs.items()) for v in item])
        self._call("DACMultiDirect", array_pointer(pairs, ctypes.c_uint16), len(outputs))

    def dac_range(self, range_code):
        """Sets the board's output range (bit 0 bipolar, bit 1 a 10 V span)."""
        self._call("DACSetBoardRange", range_code)

    def dac_stream(self, points, hz, timeout=30.0):
        """Plays `points` (12-bit counts) once on output 0 at about `hz` points a second
        and returns when the device has been handed all of them and the stream is closed.
        Returns the clock actually programmed."""
        np = numpy()
        points = uint16_array(points)
        clock = ctypes.c_double(hz)
        self._call("DACOutputOpen", ctypes.byref(clock))
        try:
            self._call("DACOutputSetCount", 1)
            deadline = time.monotonic() + timeout
            sent = 0
            while sent < len(points):
                frame = np.ascontiguousarray(points[sent:sent + _FRAME_POINTS])
                code = lib.DACOutputFrame(self.index, len(frame), array_pointer(frame, ctypes.c_uint16))
                if code == ERROR_NOT_READY and time.monotonic() < deadline:
                    time.sleep(0.002)  # the queue is full: the device is still playing
                    continue
                check("DACOutputFrame", code)
                sent += len(frame)
            # A short stream never reaches the pre-fill that starts the clock by itself;
            # devices whose stream starts on its own have no start request.
            code = lib.DACOutputStart(self.index)
            if code not in (0, ERROR_ALREADY_EXISTS, ERROR_BAD_TOKEN_TYPE):
                check("DACOutputStart", code)
        except BaseException:
            lib.DACOutputClose(self.index, 0)
            raise
        self._call("DACOutputClose", 0)
        return clock.value
