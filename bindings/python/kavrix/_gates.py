"""Gate waiting and pulse-width measurement on the counter blocks."""
import ctypes

from . import _checks
from ._api import lib
from ._counters import where
from .errors import ERROR_NO_DATA_DETECTED, check


class GateMixin:
    def ctr_wait_gates(self, first, second):
        """Chooses the gates whose events ctr_wait_gate(0) and ctr_wait_gate(1) report
        (each below 3 x the counter blocks)."""
        first = _checks.integer("first gate", first, _checks.U8)
        self._call("CTR_SetWaitGates", first, _checks.integer("second gate", second, _checks.U8))

    def ctr_end_wait_gates(self):
        """Stops the gate reports (a wait blocked at that moment ends with an error)."""
        self._call("CTR_EndWaitGates")

    def ctr_wait_gate(self, gate):
        """Blocks until the device reports an event of wait gate 0 or 1; returns the
        report's 16-bit value."""
        gate = _checks.integer("wait gate", gate, _checks.WAIT_GATES)
        data = ctypes.c_uint16()
        self._call("CTR_WaitForGate", gate, ctypes.byref(data))
        return data.value

    def ctr_pulse_width_start(self):
        """Starts (or restarts) the library's measurement of every counter's pulse width."""
        self._call("CTR_StartMeasuringPulseWidth")

    def ctr_pulse_width_stop(self):
        self._call("CTR_StopMeasuringPulseWidth")

    def ctr_pulse_width(self, block, counter):
        """Takes the width (in counts) last recorded for a counter, or None when nothing
        was recorded since the last call."""
        value = ctypes.c_uint16()
        self.raise_callback_error()
        code = lib.CTR_GetPulseWidthMeasurement(self.index, *where(block, counter), ctypes.byref(value))
        if code == ERROR_NO_DATA_DETECTED:
            return None
        check("CTR_GetPulseWidthMeasurement", code)
        return value.value
