"""Identity beyond the serial number, power-on defaults, the tick rate and a restart."""
import ctypes

from . import _checks
from ._buffers import byte_buffer

# A plug-and-play record or a defaults table is at most this long.
_RECORD_BYTES = 1024


class IdentityMixin:
    @property
    def unique_bytes(self):
        """The serial number as 8 bytes, least significant first."""
        size = ctypes.c_uint32(8)
        buf = byte_buffer(b"", 8)
        self._call("GetDeviceUniqueStr", ctypes.byref(size), buf)
        return buf.raw[:8]

    def pnp_data(self):
        """The device's plug-and-play record (its own limits for the newer features), as
        bytes; empty when it has none."""
        buf = byte_buffer(b"", _RECORD_BYTES)
        size = ctypes.c_uint32(_RECORD_BYTES)
        self._call("KAVRIX_QuerySimplePNPData", buf, ctypes.byref(size))
        return buf.raw[:min(size.value, _RECORD_BYTES)]

    def defaults_save(self):
        """Makes the device's present state its power-on state."""
        self._call("KAVRIX_SaveStateAsDefaults")

    def defaults_restore(self):
        """Restores the factory power-on state."""
        self._call("KAVRIX_RestoreFactoryDefaults")

    def defaults_table(self, size=_RECORD_BYTES):
        """The table of power-on defaults (at most `size` bytes, 1 to 1024)."""
        size = _checks.integer("size", size, (1, _RECORD_BYTES))
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("KAVRIX_GetDefaultsTable", buf, ctypes.byref(got))
        return buf.raw[:min(got.value, size)]

    def defaults_set_table(self, table):
        """Writes the table of power-on defaults (at most 1024 bytes)."""
        table = _checks.table("defaults table", table, _RECORD_BYTES)
        size = ctypes.c_uint32(len(table))
        self._call("KAVRIX_SetDefaultsTable", byte_buffer(table, len(table)), ctypes.byref(size))

    def tick_rate(self, hz):
        """Sets the device's tick (12 MHz over a 16-bit divisor; 0 stops it); returns the
        rate set."""
        rate = ctypes.c_double(_checks.rate("hz", hz, allow_zero=True))
        self._call("KAVRIX_SetGlobalTickRate", ctypes.byref(rate))
        return rate.value

    def reset_chip(self):
        """Restarts the device's microcontroller; the device enumerates again."""
        self._call("KAVRIX_ResetChip")
