"""The device's watchdog: configure, read its status, pet it."""
import ctypes

from . import _checks
from ._buffers import byte_buffer


class WatchdogMixin:
    def wdg_configure(self, timeout, config=b""):
        """Configures the watchdog: `timeout` in the device's units (0 to 65535, rounded
        to a whole number) and the configuration block (at most 1024 bytes)."""
        timeout = ctypes.c_double(_checks.number("watchdog timeout", timeout, *_checks.WATCHDOG_TIMEOUT))
        config = _checks.table("watchdog configuration", config, _checks.BLOCK_BYTES)
        length = ctypes.c_uint32(len(config))
        self._call("WDG_SetConfig", ctypes.byref(timeout), byte_buffer(config, len(config)), ctypes.byref(length))

    def wdg_status(self, size=_checks.BLOCK_BYTES):
        """The watchdog's status block (at most `size` bytes, 1 to 1024), as bytes."""
        size = _checks.integer("status size", size, (1, _checks.BLOCK_BYTES))
        buf = byte_buffer(b"", size)
        length = ctypes.c_uint32(size)
        self._call("WDG_GetStatus", buf, ctypes.byref(length))
        return buf.raw[:min(length.value, size)]

    def wdg_pet(self):
        """Pets the watchdog."""
        self._call("WDG_Pet", 0)
