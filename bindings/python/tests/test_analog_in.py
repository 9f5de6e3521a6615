"""Analog input: configuration, scans in counts and volts from known inputs, bulk."""
import numpy as np
import pytest

import kavrix
from kavrix import sim
from conftest import device_json

LSB_10V = 10.0 / 65536


@pytest.fixture
def adc(bench):
    (dev,) = bench(device_json("adc", analog_in={
        "0": {"sequence": True}, "1": {"volts": -1.25}, "2": {"volts": 2.5}, "3": {"volts": 7.5}}))
    return dev


def test_configuration_block_round_trip(adc):
    block = bytearray(adc.adc_config())
    assert len(block) == 20
    block[0:4] = b"\x01\x00\x03\x07"
    adc.adc_set_config(block)
    assert adc.adc_config() == bytes(block)
    writes = [e for e in sim.log() if e["kind"] == "control" and e["request"] == "0xBE"]
    assert writes[-1]["data"] == bytes(block).hex().upper()


def test_scan_in_volts_and_counts_from_known_inputs(adc):
    adc.adc_range(1, 1)  # -10 to +10 V
    adc.adc_range(2, 0)  # 0 to 10 V
    adc.adc_range(3, 0)
    adc.adc_channels(1, 3)
    adc.adc_oversample(3)
    volts = adc.adc_scan_volts()
    assert volts == pytest.approx([-1.25, 2.5, 7.5], abs=2 * LSB_10V * 2)
    counts = adc.adc_scan()
    assert counts.dtype == np.uint16
    # -1.25 V on +-10 V: (1 - 1.25/10) * 32768; 2.5 V and 7.5 V on 0-10 V: v/10 * 65536
    assert counts.tolist() == pytest.approx([28672, 16384, 49152], abs=2)
    assert adc.adc_volts(2) == pytest.approx(2.5, abs=2 * LSB_10V)


def test_unscanned_channel_reads_nan(adc):
    adc.adc_channels(1, 2)
    assert np.isnan(adc.adc_volts(5))


def test_bulk_acquisition_delivers_every_conversion_in_order(adc):
    adc.adc_channels(0, 0)
    adc.adc_oversample(0)
    assert adc.adc_counter_clock(20000) == pytest.approx(20000)
    data = adc.adc_bulk_acquire(4096, timeout=10)
    assert data.tolist() == list(range(4096))  # channel 0 counts its own conversions


def test_bulk_acquisition_without_a_start_source_times_out(bench):
    (dev,) = bench(device_json("adc", analog_in={"pipe_timeout_ms": 200}))
    with pytest.raises(kavrix.KavrixError) as caught:
        dev.adc_bulk_acquire(1024, timeout=0.5)
    assert caught.value.code in (kavrix.errors.ERROR_TIMEOUT, kavrix.errors.ERROR_SEM_TIMEOUT)


def test_measured_calibration_corrects_gain_and_offset(bench, tmp_path):
    skewed = device_json("adc", analog_in={"gain_error": 1.002, "offset_error": 100, "0": {"volts": 5.0}})
    (dev,) = bench(skewed)

    def volts():
        dev.adc_range(0, 0)
        dev.adc_channels(0, 0)
        dev.adc_oversample(15)
        return dev.adc_scan_volts()[0]

    assert abs(volts() - 5.0) > 0.02  # 0.2 % gain and 100 counts off
    saved = tmp_path / "tables.bin"
    dev.adc_calibrate(":AUTO:", save_to=saved)
    assert volts() == pytest.approx(5.0, abs=2 * LSB_10V)
    assert saved.stat().st_size == 2 * 65536 * 2  # both tables
    tables = sim.state(0)["analog_in"]["calibration"]
    assert tables["bipolar"]["loaded"] and tables["unipolar"]["loaded"]

    # The saved tables correct the same device in a later run without measuring again.
    (dev,) = bench(skewed)
    dev.adc_calibrate(str(saved))
    assert volts() == pytest.approx(5.0, abs=2 * LSB_10V)


def test_calibration_keyword_that_does_not_exist(adc):
    with pytest.raises(kavrix.KavrixError) as caught:
        adc.adc_calibrate(":auto:")
    assert caught.value.name == "ERROR_MOD_NOT_FOUND"
