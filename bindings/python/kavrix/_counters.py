"""8254 counter/timers: modes, loads, reads and frequency output.

A counter is named by block and counter: block 0 takes a flat counter number over every
block (counter 4 is block 1's counter 1), any other block its counters 0 to 2.
"""
import ctypes

from . import _checks


def _where(block, counter):
    return _checks.integer("block", block, _checks.U32), _checks.integer("counter", counter, _checks.U32)


class CounterMixin:
    def ctr_mode(self, block, counter, mode):
        """Programs the counter's mode, 0 to 5."""
        block, counter = _where(block, counter)
        self._call("CTR_8254Mode", block, counter, _checks.integer("counter mode", mode, _checks.COUNTER_MODES))

    def ctr_load(self, block, counter, value):
        """Loads the counter with `value`, 0 to 65535 (0 counts 65536); the mode stays."""
        block, counter = _where(block, counter)
        self._call("CTR_8254Load", block, counter, _checks.integer("load value", value, _checks.COUNTER_LOAD))

    def ctr_mode_load(self, block, counter, mode, value):
        """Programs the mode (0 to 5) and loads `value` (0 to 65535) in one request."""
        block, counter = _where(block, counter)
        mode = _checks.integer("counter mode", mode, _checks.COUNTER_MODES)
        self._call("CTR_8254ModeLoad", block, counter, mode, _checks.integer("load value", value, _checks.COUNTER_LOAD))

    def ctr_read(self, block, counter):
        value = ctypes.c_uint16()
        self._call("CTR_8254Read", *_where(block, counter), ctypes.byref(value))
        return value.value

    def ctr_frequency(self, block, hz):
        """Puts a square wave of about `hz` on the block's counter 2 output (0 stops it);
        returns the frequency actually programmed."""
        block = _checks.integer("block", block, _checks.U32)
        rate = ctypes.c_double(_checks.rate("hz", hz, allow_zero=True))
        self._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return rate.value
