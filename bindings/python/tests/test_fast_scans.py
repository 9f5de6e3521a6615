"""Fast scans through the package: the prepared configuration the device holds, one scan
per call without configuration requests, and the caller's configuration put back."""
import numpy as np
import pytest

import kavrix
from kavrix import errors, sim
from conftest import controls, device_json

BULK16 = "0x8040"  # 16 channels, a 20-byte configuration block
# The bench's default inputs: channel c reads 0.25 + 0.05 c volts.
RAMP = 0.25 + 0.05 * np.arange(16)
LSB = 10.0 / 65536


def volts(counts):
    """Counts to volts in the 0-10 V range (gain code 0)."""
    return 10.0 * counts / 65536


def adc16(bench, analog_in=None):
    (dev,) = bench(device_json("adc", pid=BULK16, analog_in=analog_in or {}))
    return dev


def fast_setting():
    return [e["data"] for e in controls("0xD4")]


def test_library_started_scans_on_the_prepared_configuration(bench):
    dev = adc16(bench, {"0": {"counts": [60000, 60000, 60000, 1000]}, "5": {"counts": [60000, 100, 200, 300]}})
    caller = dev.adc_config()
    dev.adc_fast_it_init()
    prepared = bytes.fromhex(sim.state(0)["analog_in"]["config"])
    assert (prepared[17] & 0x07, prepared[18], prepared[19]) == (0x05, 0xF0, 3)  # counter-started, 0-15, oversample 3
    assert fast_setting() == ["01"] and sim.state(0)["analog_in"]["fast_scan"]
    for _ in range(3):
        sim.clear_log()
        scan = dev.adc_fast_it_scan()
        assert scan.shape == (16,)
        assert scan[0] == pytest.approx(volts(1000))  # channel 0: sample 3 alone
        assert scan[5] == pytest.approx(volts(200))   # the others: the mean of samples 1 to 3
        assert scan[9] == pytest.approx(RAMP[9], abs=LSB)
        assert [e["value"] for e in controls("0x21")] == ["0xB000", "0xB200"]  # the counter edge that starts it
        assert controls("0xBE") == [] and controls("0xD2") == []  # no configuration request per scan
    dev.adc_fast_it_channels(4)
    assert dev.adc_fast_it_scan().shape == (4,)
    sim.clear_log()
    dev.adc_fast_it_reset()
    assert dev.adc_config() == caller
    assert fast_setting() == ["00"] and not sim.state(0)["analog_in"]["fast_scan"]


def test_one_call_scan_leaves_the_device_as_it_was(bench):
    dev = adc16(bench)
    caller = dev.adc_config()
    scan = dev.adc_it_scan()
    assert scan == pytest.approx(RAMP, abs=LSB)
    assert dev.adc_config() == caller
    assert fast_setting() == ["01", "00"]


def test_counter_paced_scans_keep_the_callers_channels(bench):
    dev = adc16(bench, {"3": {"counts": [50000, 1234, 60000]}})
    dev.adc_channels(2, 5)
    dev.adc_oversample(0)
    caller = dev.adc_config()
    dev.adc_fast_init()
    assert bytes.fromhex(sim.state(0)["analog_in"]["config"])[18:20] == b"\x52\x01"
    # The application runs the counter clock: 10 MHz / (10 x 100) = 10 kHz.
    dev.ctr_mode_load(0, 1, 2, 10)
    dev.ctr_mode_load(0, 2, 2, 100)
    try:
        scan = dev.adc_fast_scan()
        assert scan.shape == (4,)  # channels 2 to 5
        assert scan[1] == pytest.approx(volts(1234))  # channel 3: sample 1 alone
        assert scan[3] == pytest.approx(RAMP[5], abs=LSB)
        assert fast_setting() == []
    finally:
        dev.ctr_mode_load(0, 2, 0, 0)
    dev.adc_fast_reset()
    assert dev.adc_config() == caller


def test_fast_scans_out_of_order_or_without_the_hardware_are_errors(bench):
    dev = adc16(bench)
    with pytest.raises(kavrix.KavrixError) as early:
        dev.adc_fast_it_channels(4)
    assert (early.value.function, early.value.code) == ("ADC_SetFastITScanVChannels", errors.ERROR_NOT_READY)
    with pytest.raises(kavrix.KavrixError) as unprepared:
        dev.adc_fast_scan()
    assert unprepared.value.code == errors.ERROR_NOT_READY
    with pytest.raises(ValueError, match="channels must be 1 to"):
        dev.adc_fast_it_channels(0)
    (dio,) = bench(device_json("dio"))
    with pytest.raises(kavrix.KavrixError) as none:
        dio.adc_fast_it_init()
    assert none.value.name == "ERROR_BAD_TOKEN_TYPE"
