"""The device's custom EEPROM area and its flash."""
import ctypes

from ._buffers import byte_buffer


class MemoryMixin:
    def eeprom_read(self, address, size):
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("CustomEEPROMRead", address, ctypes.byref(got), buf)
        return buf.raw[:min(got.value, size)]

    def eeprom_write(self, address, data):
        self._call("CustomEEPROMWrite", address, len(data), byte_buffer(data, len(data)))

    def flash_read(self, address, size):
        buf = byte_buffer(b"", size)
        got = ctypes.c_uint32(size)
        self._call("KAVRIX_FlashRead", address, ctypes.byref(got), buf)
        return buf.raw[:min(got.value, size)]

    def flash_write(self, address, data):
        self._call("KAVRIX_FlashWrite", address, len(data), byte_buffer(data, len(data)))

    def flash_erase(self, sector):
        self._call("KAVRIX_FlashEraseSector", sector)
