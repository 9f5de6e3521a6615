"""Raw transfers: vendor control requests, bulk pipes and the pipe list, for requests the
families do not cover."""
import ctypes

from . import _checks
from ._buffers import byte_buffer

# Pipes an interface can list: far more than any device of the family has.
_MAX_PIPES = 32


def _setup(request, value, index):
    return (_checks.integer("request", request, _checks.U8), _checks.integer("value", value, _checks.U16),
            _checks.integer("index", index, _checks.U16))


class TransportMixin:
    def vendor_read(self, request, value, index, size):
        """A vendor control-in request; returns the bytes received (at most `size`)."""
        size = _checks.integer("size", size, _checks.U16)
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("GenericVendorRead", *_setup(request, value, index), ctypes.byref(got), buf)
        return buf.raw[:min(got.value, size)]

    def vendor_write(self, request, value, index, data=b""):
        """A vendor control-out request with `data` (none: a setup packet alone)."""
        data = _checks.byte_values("data", data)
        _checks.integer("data length", len(data), _checks.U16)
        self._call("GenericVendorWrite", *_setup(request, value, index), len(data), byte_buffer(data, len(data)))

    def bulk_in(self, pipe, size):
        """Reads up to `size` bytes from a bulk IN pipe (e.g. 0x86); returns them."""
        pipe = _checks.integer("pipe", pipe, _checks.U8)
        size = _checks.integer("size", size, (1, _checks.U32[1]))
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32()
        self._call("ZUM_GenericBulkIn", pipe, buf, size, ctypes.byref(got))
        return buf.raw[:min(got.value, size)]

    def bulk_out(self, pipe, data):
        """Writes `data` to a bulk OUT pipe (e.g. 0x02); returns the bytes written."""
        pipe = _checks.integer("pipe", pipe, _checks.U8)
        data = _checks.byte_values("data", data)
        written = ctypes.c_uint32()
        self._call("ZUM_GenericBulkOut", pipe, byte_buffer(data, len(data)), len(data), ctypes.byref(written))
        return written.value

    def pipes(self):
        """The pipes of the device's interface 0 as (endpoint address, type) pairs, type
        0 control, 1 isochronous, 2 bulk, 3 interrupt."""
        count = ctypes.c_uint32(_MAX_PIPES)
        pipes = (ctypes.c_uint32 * _MAX_PIPES)()
        self._call("GetPipes", ctypes.byref(count), pipes)
        return [(p & 0xFF, p >> 8) for p in pipes[:min(count.value, _MAX_PIPES)]]
