"""Analog output: direct writes, the board range and waveform streaming."""
import ctypes
import time

from ._api import lib
from . import _checks
from ._buffers import array_pointer, counts_array, numpy
from .errors import ERROR_ALREADY_EXISTS, ERROR_BAD_TOKEN_TYPE, ERROR_NOT_READY, check

# Points per frame handed to the library: large enough to keep the device fed, small
# enough that the queue accepts a frame soon after the device has played one.
_FRAME_POINTS = 4096


class AnalogOutMixin:
    def dac_write(self, channel, counts):
        """Sets one output to `counts` (0 to 65535) at once."""
        channel = _checks.integer("channel", channel, _checks.U16)
        counts = _checks.integer("counts", counts, _checks.COUNTS)
        self._call("DACDirect", channel, counts)

    def dac_write_many(self, outputs):
        """Sets several outputs in one request: `outputs` maps channel -> counts (0 to
        65535)."""
        checked = sorted((_checks.integer("channel", channel, _checks.U16),
                          _checks.integer(f"counts of channel {channel}", counts, _checks.COUNTS))
                         for channel, counts in outputs.items())
        pairs = counts_array("outputs", [v for item in checked for v in item], _checks.U16)
        self._call("DACMultiDirect", array_pointer(pairs, ctypes.c_uint16), len(checked))

    def dac_range(self, range_code):
        """Sets the board's output range: code 0 to 3, bit 0 bipolar, bit 1 a 10 V span
        (0: 0-5 V, 1: +-5 V, 2: 0-10 V, 3: +-10 V)."""
        self._call("DACSetBoardRange", _checks.integer("range code", range_code, _checks.DAC_RANGE_CODES))

    def dac_stream(self, points, hz, timeout=30.0):
        """Plays `points` (12-bit counts, 0 to 4095) once on output 0 at about `hz` points
        per second (one output: a point is one sample) and returns when the device has
        been handed all of them and the stream is closed. Returns the clock actually
        programmed."""
        points = counts_array("points", points, _checks.STREAM_COUNTS)
        return self._play(points, hz, timeout, "DACOutputFrame", "DACOutputClose")

    def dac_stream_raw(self, words, hz, end_mark=True, timeout=30.0):
        """As dac_stream, with the device's words sent unchanged (0 to 65535: the caller
        sets the flag bits above the 12-bit value); end_mark=False closes the stream
        without its end-of-stream mark."""
        words = counts_array("words", words, _checks.U16)
        return self._play(words, hz, timeout, "DACOutputFrameRaw",
                          "DACOutputClose" if end_mark else "DACOutputCloseNoEnd")

    def _play(self, points, hz, timeout, frame, close):
        np = numpy()
        clock = ctypes.c_double(_checks.rate("hz", hz))
        self._call("DACOutputOpen", ctypes.byref(clock))
        try:
            self._call("DACOutputSetCount", 1)
            deadline = time.monotonic() + timeout
            sent = 0
            while sent < len(points):
                chunk = np.ascontiguousarray(points[sent:sent + _FRAME_POINTS])
                code = getattr(lib, frame)(self.index, len(chunk), array_pointer(chunk, ctypes.c_uint16))
                if code == ERROR_NOT_READY and time.monotonic() < deadline:
                    time.sleep(0.002)  # the queue is full: the device is still playing
                    continue
                check(frame, code)
                sent += len(chunk)
            # A short stream never reaches the pre-fill that starts the clock by itself;
            # devices whose stream starts on its own have no start request.
            code = lib.DACOutputStart(self.index)
            if code not in (0, ERROR_ALREADY_EXISTS, ERROR_BAD_TOKEN_TYPE):
                check("DACOutputStart", code)
        except BaseException:
            getattr(lib, close)(self.index, 0)
            raise
        self._call(close, 0)
        return clock.value

    def dac_channel_cal(self, channel, source):
        """Writes an output's calibration table into flash from a text file of 65,536
        numbers, or clears it with ":1TO1:" or ":NONE:"."""
        channel = _checks.integer("channel", channel, _checks.U32)
        self._call("DACSetChannelCal", channel, str(source).encode())

    def dac_interlock(self, on=True):
        """Holds the output clock until an external trigger edge (on), or not."""
        self._call("DACOutputSetInterlock", 1 if on else 0)

    def dac_stream_clock(self, hz):
        """Reprograms the output stream's clock; returns the clock programmed."""
        clock = ctypes.c_double(_checks.rate("hz", hz))
        self._call("DACOutputSetClock", ctypes.byref(clock))
        return clock.value

    def dac_process(self, samples, hz):
        """Outputs `samples` (the words, 0 to 65535) once from start to end at about `hz`
        points per second: opens, sends and closes in one call. Returns the clock
        programmed."""
        samples = counts_array("samples", samples, _checks.U16)
        if samples.size == 0:
            raise ValueError("samples must hold at least one sample")
        clock = ctypes.c_double(_checks.rate("hz", hz))
        self._call("DACOutputProcess", ctypes.byref(clock), len(samples), array_pointer(samples, ctypes.c_uint16))
        return clock.value
