"""8254 counter/timers: modes, loads, reads and frequency output."""
import ctypes


class CounterMixin:
    def ctr_mode(self, block, counter, mode):
        self._call("CTR_8254Mode", block, counter, mode)

    def ctr_load(self, block, counter, value):
        self._call("CTR_8254Load", block, counter, value)

    def ctr_mode_load(self, block, counter, mode, value):
        self._call("CTR_8254ModeLoad", block, counter, mode, value)

    def ctr_read(self, block, counter):
        value = ctypes.c_uint16()
        self._call("CTR_8254Read", block, counter, ctypes.byref(value))
        return value.value

    def ctr_frequency(self, block, hz):
        """Puts a square wave of about `hz` on the block's counter 2 output (0 stops it);
        returns the frequency actually programmed."""
        rate = ctypes.c_double(hz)
        self._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return rate.value
