"""Identity, power-on defaults, the tick rate, raw transfers and the remaining A/D and D/A
calls: what the device received, through the package."""
import pytest

import kavrix
from kavrix import errors, sim
from conftest import SIM_ID, controls, device_json




def test_unique_bytes_are_the_serial_number_least_significant_first(default_devices):
    dio = default_devices["dio"]
    assert dio.unique_bytes == dio.serial_number.to_bytes(8, "little") == bytes.fromhex("EFBEADDE00000000")


def test_a_device_is_found_by_its_eeprom(default_devices):
    dio, flash = default_devices["dio"], default_devices["flash"]
    dio.eeprom_write(0, b"\x42\x43\x44")
    flash.eeprom_write(0, b"\x17\x43\x45")
    assert kavrix.device_by_eeprom(0x42).index == dio.index
    assert kavrix.device_by_eeprom(0x17).index == flash.index
    assert kavrix.device_by_eeprom(b"\x43\x45", address=1).index == flash.index
    with pytest.raises(kavrix.KavrixError) as none:
        kavrix.device_by_eeprom(b"\x99", address=5)
    assert (none.value.function, none.value.code) == ("GetDeviceByEEPROMData", errors.ERROR_FILE_NOT_FOUND)
    with pytest.raises(ValueError, match="data must be 0 to 255, got 256"):
        kavrix.device_by_eeprom(256)


def test_defaults_table_round_trip_and_the_tick_rate(default_devices):
    dio = default_devices["dio"]
    dio.defaults_set_table(b"\x01\x02\x03")
    assert dio.defaults_table(3) == b"\x01\x02\x03"
    assert dio.tick_rate(1000) == pytest.approx(1000)  # 12 MHz / 12000
    assert dio.tick_rate(7000) == pytest.approx(12e6 / 1714)  # the nearest divisor's rate
    assert len([e for e in controls("0x3C") if e["index"] == "0x8001"]) == 2
    dio.defaults_save()
    dio.defaults_restore()
    defaults = sim.state(SIM_ID["dio"])["defaults"]
    assert (defaults["saves"], defaults["factory_restores"]) == (1, 1)
    with pytest.raises(ValueError, match="defaults table must be at most 1024 bytes"):
        dio.defaults_set_table(bytes(1025))


def test_raw_vendor_requests_reach_the_device(default_devices):
    dio = default_devices["dio"]
    dio.dio_configure(outputs=b"\xff", data=bytes(4))
    dio.vendor_write(0x10, 0, 0, b"\x01\x02\x03\x04")  # the whole-port write
    assert sim.state(SIM_ID["dio"])["dio"]["outputs"] == "01020304"
    assert dio.vendor_read(0x11, 0, 0, 4) == b"\x01\x02\x03\x04"
    with pytest.raises(ValueError, match="request must be 0 to 255, got 256"):
        dio.vendor_read(256, 0, 0, 1)


def test_raw_bulk_pipes_and_the_pipe_list(bench):
    (dev,) = bench({**device_json("dio"), "pid": "0x800F", "driver": "winusb", "dio_stream": {"pattern": [9, 8]}})
    assert (0x86, 2) in dev.pipes() and (0x02, 2) in dev.pipes()  # bulk pipes
    dev.dio_stream_open(read=True)
    try:
        assert dev.bulk_in(0x86, 6) == b"\x09\x00\x08\x00\x09\x00"
    finally:
        dev.dio_stream_close()
    dev.dio_stream_open(read=False)
    try:
        assert dev.bulk_out(0x02, b"\x34\x12") == 2
    finally:
        dev.dio_stream_close()
    assert sim.state(0)["dio_stream"]["written_first"] == [0x1234]


def test_the_legacy_driver_lists_no_pipes(default_devices):
    with pytest.raises(kavrix.KavrixError) as e:
        default_devices["dio"].pipes()
    assert (e.value.function, e.value.code) == ("GetPipes", errors.ERROR_NOT_SUPPORTED)


def test_a_triggered_scan_without_a_trigger_times_out(bench):
    (adc,) = bench(device_json("adc", pid="0x8040"))
    adc.adc_channels(0, 3)
    adc.adc_mode(0x05)  # counter-started: nothing starts it
    with pytest.raises(kavrix.KavrixError) as e:
        adc.adc_trigger_scan(20)
    assert (e.value.function, e.value.code) == ("ADC_GetTrigScan", errors.ERROR_TIMEOUT)


def test_calibration_query_and_an_immediate_conversion(default_devices):
    adc = default_devices["adc"]
    assert adc.adc_has_calibration() in (True, False)
    sim.clear_log()
    adc.adc_immediate(2)
    assert controls("0xBF")
    with pytest.raises(kavrix.KavrixError) as e:
        default_devices["dio"].adc_has_calibration()
    assert e.value.code == errors.ERROR_BAD_TOKEN_TYPE


def test_a_one_shot_output_plays_every_sample(default_devices):
    dac = default_devices["dac"]
    assert dac.dac_process([100, 200, 300, 400], 1000) == pytest.approx(1000, rel=0.01)
    out = sim.state(SIM_ID["dac"])["analog_out"]
    assert (out["first_words"], out["words_received"]) == ([100, 200, 300, 400], 4)
    with pytest.raises(ValueError, match="samples must be 0 to 65535, got 65536"):
        dac.dac_process([65536], 1000)
    with pytest.raises(ValueError, match="samples must hold at least one sample"):
        dac.dac_process([], 1000)


def test_checking_the_devices_marks_a_gone_one(default_devices):
    dio = default_devices["dio"]
    sim.unplug(SIM_ID["dio"])
    kavrix.check_devices()
    with pytest.raises(kavrix.KavrixError) as e:
        dio.dio_read()
    assert e.value.name in ("ERROR_DEVICE_REMOVED", "ERROR_DEVICE_NOT_CONNECTED")
