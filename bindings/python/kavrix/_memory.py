"""The device's custom EEPROM area and its flash."""
import ctypes

from . import _checks
from ._buffers import byte_buffer

_SECTOR = (-0x80000000, 0x7FFFFFFF)


def _place(address, size):
    return _checks.integer("address", address, _checks.U32), _checks.integer("size", size, _checks.U32)


class MemoryMixin:
    def eeprom_read(self, address, size):
        address, size = _place(address, size)
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("CustomEEPROMRead", address, ctypes.byref(got), buf)
        return buf.raw[:min(got.value, size)]

    def eeprom_write(self, address, data):
        """Writes `data` (bytes, or values 0 to 255) at `address`."""
        data = _checks.byte_values("data", data)
        address, size = _place(address, len(data))
        self._call("CustomEEPROMWrite", address, size, byte_buffer(data, size))

    def flash_read(self, address, size):
        address, size = _place(address, size)
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("KAVRIX_FlashRead", address, ctypes.byref(got), buf)
        return buf.raw[:min(got.value, size)]

    def flash_write(self, address, data):
        """Writes `data` (bytes, or values 0 to 255) at `address`."""
        data = _checks.byte_values("data", data)
        address, size = _place(address, len(data))
        self._call("KAVRIX_FlashWrite", address, size, byte_buffer(data, size))

    def flash_erase(self, sector):
        self._call("KAVRIX_FlashEraseSector", _checks.integer("sector", sector, _SECTOR))
