"""8254 counter/timers: modes, loads, reads and frequency output.

A counter is named by block and counter: block 0 takes a flat counter number over every
block (counter 4 is block 1's counter 1), any other block its counters 0 to 2.
"""
import ctypes

from . import _checks
from ._buffers import array_pointer, numpy


def where(block, counter):
    return _checks.integer("block", block, _checks.U32), _checks.integer("counter", counter, _checks.U32)


class CounterMixin:
    def ctr_mode(self, block, counter, mode):
        """Programs the counter's mode, 0 to 5."""
        block, counter = where(block, counter)
        self._call("CTR_8254Mode", block, counter, _checks.integer("counter mode", mode, _checks.COUNTER_MODES))

    def ctr_load(self, block, counter, value):
        """Loads the counter with `value`, 0 to 65535 (0 counts 65536); the mode stays."""
        block, counter = where(block, counter)
        self._call("CTR_8254Load", block, counter, _checks.integer("load value", value, _checks.COUNTER_LOAD))

    def ctr_mode_load(self, block, counter, mode, value):
        """Programs the mode (0 to 5) and loads `value` (0 to 65535) in one request."""
        block, counter = where(block, counter)
        mode = _checks.integer("counter mode", mode, _checks.COUNTER_MODES)
        self._call("CTR_8254ModeLoad", block, counter, mode, _checks.integer("load value", value, _checks.COUNTER_LOAD))

    def ctr_read(self, block, counter):
        value = ctypes.c_uint16()
        self._call("CTR_8254Read", *where(block, counter), ctypes.byref(value))
        return value.value

    def ctr_frequency(self, block, hz):
        """Puts a square wave of about `hz` on the block's counter 2 output (0 stops it);
        returns the frequency actually programmed."""
        block = _checks.integer("block", block, _checks.U32)
        rate = ctypes.c_double(_checks.rate("hz", hz, allow_zero=True))
        self._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return rate.value

    def ctr_read_mode_load(self, block, counter, mode, value):
        """As ctr_mode_load, reading the counter in the same request; returns its value."""
        block, counter = where(block, counter)
        mode = _checks.integer("counter mode", mode, _checks.COUNTER_MODES)
        value = _checks.integer("load value", value, _checks.COUNTER_LOAD)
        read = ctypes.c_uint16()
        self._call("CTR_8254ReadModeLoad", block, counter, mode, value, ctypes.byref(read))
        return read.value

    def ctr_read_status(self, block, counter):
        """(value, 8254 status byte) of a counter."""
        value, status = ctypes.c_uint16(), ctypes.c_uint8()
        self._call("CTR_8254ReadStatus", *where(block, counter), ctypes.byref(value), ctypes.byref(status))
        return value.value, status.value

    def ctr_read_all(self):
        """Every counter's value, 3 per block (flat counter order): a numpy uint16 array."""
        np = numpy()
        values = np.zeros(3 * self.counters, dtype=np.uint16)
        self._call("CTR_8254ReadAll", array_pointer(values, ctypes.c_uint16))
        return values

    def ctr_read_latched(self):
        """Every counter as the device latched them: 6 bytes per block and one more, as
        bytes."""
        size = 6 * self.counters + 1
        data = (ctypes.c_uint8 * size)()
        self._call("CTR_8254ReadLatched", data)
        return bytes(data)

    def ctr_select_gate(self, gate):
        """Chooses the counters' gate source, 0 to 3 x blocks - 1."""
        self._call("CTR_8254SelectGate", _checks.integer("gate", gate, _checks.U32))
