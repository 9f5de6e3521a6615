"""Digital I/O: port configuration, bits, bytes and the whole port."""
import ctypes

from . import _checks
from ._buffers import array_pointer, byte_buffer, counts_array

# Output and tristate masks are a few bytes (one bit per group of lines); the buffer
# handed to the library is at least this long, zero-filled past what the caller gave.
_MASK_BYTES = 32


class DigitalMixin:
    def dio_configure(self, outputs, data=b"", tristate=False):
        """Sets which line groups are outputs (`outputs`: mask bytes, bit set = output,
        bit 0 of byte 0 first; one bit per group of 8 lines on most devices) and the
        initial output levels (`data`: one byte per port byte, byte 0 first, at most the
        port's bytes; missing bytes are 0)."""
        outputs = _checks.byte_values("outputs", outputs)
        data = _checks.byte_values("data", data)
        if len(data) > self.dio_bytes:
            raise ValueError(f"data: the port has {self.dio_bytes} bytes, got {len(data)}")
        self._call("DIO_Configure", 1 if tristate else 0, byte_buffer(outputs, _MASK_BYTES),
                   byte_buffer(data, self.dio_bytes))

    def dio_configuration(self):
        """(output mask, tristate mask) as the device reports them, each as bytes."""
        outs, tris = byte_buffer(b"", _MASK_BYTES), byte_buffer(b"", _MASK_BYTES)
        self._call("DIO_ConfigurationQuery", outs, tris)
        return outs.raw, tris.raw

    def dio_write_bit(self, bit, value):
        """Sets line `bit` (bit n is bit n % 8 of byte n // 8) to `value`: 0 or 1 (or a
        bool)."""
        bit = _checks.integer("bit", bit, _checks.U32)
        self._call("DIO_Write1", bit, _checks.bit("bit value", value))

    def dio_write_byte(self, byte_index, value):
        """Sets port byte `byte_index` to `value`, 0 to 255."""
        byte_index = _checks.integer("byte index", byte_index, _checks.U32)
        self._call("DIO_Write8", byte_index, _checks.integer("byte value", value, _checks.BYTE))

    def dio_write(self, data):
        """Writes the whole port: `data` holds one byte (0 to 255) per port byte, byte 0
        first."""
        data = _checks.byte_values("data", data)
        if len(data) != self.dio_bytes:
            raise ValueError(f"the port has {self.dio_bytes} bytes, got {len(data)}")
        self._call("DIO_WriteAll", byte_buffer(data, self.dio_bytes))

    def dio_read_bit(self, bit):
        value = ctypes.c_uint8()
        self._call("DIO_Read1", _checks.integer("bit", bit, _checks.U32), ctypes.byref(value))
        return bool(value.value)

    def dio_read_byte(self, byte_index):
        value = ctypes.c_uint8()
        self._call("DIO_Read8", _checks.integer("byte index", byte_index, _checks.U32), ctypes.byref(value))
        return value.value

    def dio_read(self):
        """The whole port's levels, one byte per port byte, byte 0 first."""
        buf = byte_buffer(b"", self.dio_bytes)
        self._call("DIO_ReadAll", buf)
        return buf.raw[:self.dio_bytes]

    def dio_configure_tristate(self, outputs, data, tristate):
        """As dio_configure, with a tristate mask (`tristate`: bit set = that group of
        lines in high impedance) instead of one switch for every output."""
        outputs = _checks.byte_values("outputs", outputs)
        tristate = _checks.byte_values("tristate", tristate)
        data = self._port_image("data", data)
        self._call("DIO_ConfigureEx", byte_buffer(outputs, _MASK_BYTES), byte_buffer(data, self.dio_bytes),
                   byte_buffer(tristate, _MASK_BYTES))

    def dio_configure_masked(self, outputs=None, outputs_mask=None, data=None, data_mask=None,
                             tristate=None, tristate_mask=None):
        """Changes only the chosen bits: each value comes with a mask whose set bits say
        which of its bits to change; a value left None leaves that section alone (a data
        mask left None changes every line of `data`)."""
        def section(name, value, size):
            return None if value is None else byte_buffer(_checks.byte_values(name, value), size)
        if data is not None:
            data = self._port_image("data", data)
        if data_mask is not None:
            data_mask = self._port_image("data mask", data_mask)
        self._call("DIO_ConfigureMasked", section("outputs", outputs, _MASK_BYTES),
                   section("outputs mask", outputs_mask, _MASK_BYTES), section("data", data, self.dio_bytes),
                   section("data mask", data_mask, self.dio_bytes), section("tristate", tristate, _MASK_BYTES),
                   section("tristate mask", tristate_mask, _MASK_BYTES))

    def dac_dio_write(self, dac_counts, data):
        """Sets every immediate D/A output (`dac_counts`: one count, 0 to 65535, per
        output) and the whole digital port in one request."""
        counts = counts_array("dac counts", dac_counts, _checks.COUNTS)
        data = self._port_image("data", data)
        self._call("DACDIO_WriteAll", array_pointer(counts, ctypes.c_uint16), byte_buffer(data, self.dio_bytes))

    def _port_image(self, name, data):
        data = _checks.byte_values(name, data)
        if len(data) > self.dio_bytes:
            raise ValueError(f"{name}: the port has {self.dio_bytes} bytes, got {len(data)}")
        return data
