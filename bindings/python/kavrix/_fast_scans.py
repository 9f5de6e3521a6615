"""Fast scans: repeated scans in volts with a configuration prepared once.

Two families: "it" scans channels 0 up (each scan started by the library through a
counter edge); the other keeps the configured channels and waits for the running counter
clock (see ctr_frequency). Prepare with adc_fast_init / adc_fast_it_init, scan any number
of times, and put the device's own configuration back with the matching reset.
"""
import ctypes

from . import _checks
from ._buffers import array_pointer, numpy
from ._analog_in import scan_channels

# The library writes a scan's volts by channel number: up to 256 of them.
_CHANNELS = 256
# The channels each device's prepared (counter-paced) fast scan converts, by device index:
# read once at the preparation, since a scan sends no configuration request.
_prepared_channels = {}


def _volts(device, function):
    np = numpy()
    volts = np.full(_CHANNELS, np.nan)
    device._call(function, array_pointer(volts, ctypes.c_double))
    return volts


def _leading(volts):
    """The scan of channels 0 up: the values before the first channel left out."""
    np = numpy()
    missing = np.flatnonzero(np.isnan(volts))
    return volts[:missing[0] if missing.size else len(volts)].copy()


class FastScanMixin:
    def adc_fast_it_init(self):
        """Prepares the library-started fast scan of channels 0 up (at most 64)."""
        self._call("ADC_InitFastITScanV")

    def adc_fast_it_channels(self, channels):
        """Scans channels 0 to `channels` - 1 from now on (at least 1)."""
        self._call("ADC_SetFastITScanVChannels", _checks.integer("channels", channels, (1, _checks.U32[1])))

    def adc_fast_it_scan(self):
        """One library-started scan: volts of channels 0 up, as a numpy array."""
        return _leading(_volts(self, "ADC_GetFastITScanV"))

    def adc_fast_it_reset(self):
        """Puts the device's own configuration back and ends the fast setting."""
        self._call("ADC_ResetFastITScanV")

    def adc_it_scan(self):
        """Prepares, takes one library-started scan and resets, in one call."""
        return _leading(_volts(self, "ADC_GetITScanV"))

    def adc_fast_init(self):
        """Prepares the counter-paced fast scan of the configured channels."""
        self._call("ADC_QOR_InitFastScanV")
        _prepared_channels[self.index] = scan_channels(self.adc_config())

    def adc_fast_scan(self):
        """One counter-paced scan (the counter clock must run): element k is channel
        start + k of the channels prepared."""
        volts = _volts(self, "ADC_QOR_GetFastScanV")
        start, end = _prepared_channels.get(self.index) or (0, _CHANNELS - 1)
        return volts[start:end + 1].copy()

    def adc_fast_reset(self):
        """Puts the device's own configuration back."""
        self._call("ADC_QOR_ResetFastScanV")
