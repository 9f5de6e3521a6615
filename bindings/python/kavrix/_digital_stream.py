"""Digital streaming: a stream opened for reading or writing 16-bit points, its clocks,
the transfer block size, and the device's FIFO."""
import ctypes

from . import _checks
from ._api import lib
from ._buffers import array_pointer, counts_array, numpy
from .errors import partial


class DigitalStream:
    """An open digital stream (from Device.dio_stream); closed by close() or at the end
    of a `with` block."""

    def __init__(self, device, read):
        self.device = device
        self.reading = read
        device._call("DIO_StreamOpen", 1 if read else 0)
        self._open = True

    def read(self, points):
        """Reads `points` points; returns them as a numpy uint16 array (shorter when the
        device sent a short last block). A block that came short in the middle raises
        KavrixError(ERROR_HANDLE_EOF) with `bytes_transferred` and `data`, the points that
        did come."""
        return self.device.dio_stream_read(points)

    def write(self, points):
        """Writes `points` (values 0 to 65535); returns the points the device took."""
        return self.device.dio_stream_write(points)

    def close(self):
        if self._open:
            self._open = False
            self.device._call("DIO_StreamClose")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class DigitalStreamMixin:
    def dio_stream(self, read=True):
        """Opens the device's digital stream for reading (or writing, read=False) and
        returns it as a DigitalStream (a context manager that closes it)."""
        return DigitalStream(self, bool(read))

    def dio_stream_open(self, read=True):
        """Opens the stream without an object to close it: dio_stream_close() does."""
        self._call("DIO_StreamOpen", 1 if read else 0)

    def dio_stream_close(self):
        self._call("DIO_StreamClose")

    def dio_stream_clocks(self, read_hz, write_hz):
        """Programs the read and write clocks (0 turns one off; about 1 kHz to 40 MHz);
        returns the clocks programmed as (read_hz, write_hz). The stream need not be
        open."""
        read = ctypes.c_double(_checks.rate("read_hz", read_hz, allow_zero=True))
        write = ctypes.c_double(_checks.rate("write_hz", write_hz, allow_zero=True))
        self._call("DIO_StreamSetClocks", ctypes.byref(read), ctypes.byref(write))
        return read.value, write.value

    def _stream_frame(self, array):
        moved = ctypes.c_uint32()
        self.raise_callback_error()
        code = lib.DIO_StreamFrame(self.index, len(array), array_pointer(array, ctypes.c_uint16),
                                   ctypes.byref(moved))
        return code, moved.value

    def dio_stream_read(self, points):
        """Reads `points` points from the open read stream: a numpy uint16 array."""
        np = numpy()
        points = _checks.integer("points", points, (1, _checks.U32[1] // 2))
        data = np.zeros(points, dtype=np.uint16)
        code, moved = self._stream_frame(data)
        if code:
            raise partial("DIO_StreamFrame", code, bytes_transferred=moved, data=data[:moved // 2].copy())
        return data[:moved // 2]

    def dio_stream_write(self, points):
        """Writes `points` (values 0 to 65535) to the open write stream; returns the
        number of points the device took."""
        data = counts_array("points", points, _checks.U16)
        if data.size == 0:
            raise ValueError("points must hold at least one point")
        code, moved = self._stream_frame(data)
        if code:
            raise partial("DIO_StreamFrame", code, bytes_transferred=moved)
        return moved // 2

    def stream_block_size(self, points):
        """Sets the points per transfer of digital streams (bytes per transfer of bulk
        A/D): 1 to 32,505,856; the library raises it to the device's granularity."""
        self._call("KAVRIX_SetStreamingBlockSize", _checks.integer("block size", points, _checks.STREAM_BLOCK))

    def fifo_clear(self, method=0):
        """Clears the device's FIFO by one of its methods: 0, 1, 5 or 86."""
        self._call("KAVRIX_ClearFIFO", _checks.one_of("FIFO clear method", method, _checks.FIFO_CLEAR_METHODS))

    def stream_status(self):
        """The stream's 32-bit status word (its bits are the device's)."""
        status = ctypes.c_uint32()
        self._call("KAVRIX_GetStreamStatus", ctypes.byref(status))
        return status.value
