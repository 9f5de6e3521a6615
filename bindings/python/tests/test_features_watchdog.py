"""SPI, the conditioned digital features and the watchdog: what the device received and
kept, through the package."""
import pytest

import kavrix
from kavrix import errors, sim
from conftest import SIM_ID, controls, device_json

SPI_PID = "0x800F"  # the stream device carries the SPI port




def test_spi_registers_round_trip(bench):
    (dev,) = bench({**device_json("dio"), "pid": SPI_PID})
    dev.spi_write(0x12, 0x34, 0xA5)
    dev.spi_write(0x12, 0x35, 0x01)
    assert dev.spi_read(0x12, 0x34) == 0xA5
    assert dev.spi_read(0x13, 0x34) == 0  # another address
    assert sim.state(0)["spi"] == {"0x12": {"0x34": 0xA5, "0x35": 1}}
    assert [(e["value"], e["index"]) for e in controls("0xC0")] == [("0x00A5", "0x1234"), ("0x0001", "0x1235")]


@pytest.mark.parametrize("rate, values, programmed, sent", [
    (1000, (1.0, 100, 0.5), (1000.0, 1.0, 85.0, 2 / 3), {"divisor": 3, "a": 3, "b": 255, "c": 2}),
    (5000, (0, 0, 0), (3000.0, 0.0, 0.0, 0.0), {"divisor": 1, "a": 0, "b": 0, "c": 0}),
    (10, (5, 5, 5), (0.0, 0.0, 0.0, 0.0), {"divisor": 0, "a": 0, "b": 0, "c": 0}),
])
def test_sync_output_reports_and_sends_what_was_programmed(default_devices, rate, values, programmed, sent):
    got = default_devices["dio"].dio_sync(rate, *values)
    assert got == pytest.approx(programmed)
    state = sim.state(SIM_ID["dio"])["sync"]
    assert {k: state[k] for k in sent} == sent


def test_debounce_and_the_debounced_inputs(bench):
    (dio,) = bench(device_json("dio", digital_in="C3A50000"))
    dio.dio_configure(outputs=b"\x00", data=bytes(4))
    dio.dio_debounce(0x1234)
    assert sim.state(0)["dio"]["debounce"] == 0x1234
    assert controls("0x18", "0x0100")[0]["value"] == "0x1234"
    debounced = dio.dio_debounced()
    assert len(debounced) == 8 and debounced[:2] == b"\xc3\xa5"


def test_repeated_port_reads_one_request_per_image(bench):
    (dio,) = bench(device_json("dio", digital_in="0102"))
    dio.dio_configure(outputs=b"\x00", data=bytes(4))
    sim.clear_log()
    images = dio.dio_read_images(3)
    assert images.shape == (3, 4)
    assert [bytes(row) for row in images] == [b"\x01\x02\x00\x00"] * 3
    assert len(controls("0x11")) == 3


def test_range_limits_are_kept_in_the_eeprom(default_devices):
    dio = default_devices["dio"]
    limits = bytes(range(32))
    dio.dac_range_limits(limits)
    assert sim.state(SIM_ID["dio"])["eeprom_range_limits"] == "01" + limits.hex().upper()
    dio.dac_clear_range_limits()
    assert sim.state(SIM_ID["dio"])["eeprom_range_limits"].startswith("00")


def test_newer_features_reach_the_device(default_devices):
    dio = default_devices["dio"]
    dio.dio_debounce_config(b"\x10\x20\x30")
    dio.dio_latch_divisor(7)
    dio.dio_automap_table([1, 2, 3, 4])
    dio.dio_automap_add(b"\x05\x06")
    dio.dio_pwm(b"\xaa\xbb\xcc\xdd")
    state = sim.state(SIM_ID["dio"])
    assert state["debounce_config"] == "102030"
    assert state["latch_divisor"] == 7
    assert state["automap"] == "010203040506"
    assert state["pwm"] == "AABBCCDD"
    assert controls("0x3C", "0x0071")[0]["data"] == "64AABBCCDD" + "00" * 12 + "02"  # the PWM record
    dio.dio_automap_clear()
    assert sim.state(SIM_ID["dio"])["automap"] == ""


def test_latches_hand_out_the_changes_since_the_last_read(default_devices):
    dio = default_devices["dio"]
    dio.dio_configure(outputs=b"\xff", data=b"\x0f\x00\x00\x00")
    dio.dio_latch_reset()
    dio.dio_write(b"\xf0\x01\x00\x00")
    rose, fell, levels = dio.dio_latches()
    assert (rose, fell, levels) == (b"\xf0\x01\x00\x00", b"\x0f\x00\x00\x00", b"\xf0\x01\x00\x00")
    assert dio.dio_latches()[:2] == (bytes(4), bytes(4))  # reading cleared them
    assert dio.dio_read_debounced() == b"\xf0\x01\x00\x00"


@pytest.mark.parametrize("timeout, sent", [(2.5, 2), (3.5, 4), (0, 0), (65535, 65535), (70.4, 70)])
def test_watchdog_timeout_is_rounded_and_sent_with_the_configuration(default_devices, timeout, sent):
    dio = default_devices["dio"]
    dio.wdg_configure(timeout, b"\x01\x02\x03")
    watchdog = sim.state(SIM_ID["dio"])["watchdog"]
    assert (watchdog["timeout"], watchdog["config"]) == (sent, "010203")
    assert controls("0x3C", "0x0041")[0]["data"] == f"{sent & 0xFF:02X}{sent >> 8:02X}010203"


def test_watchdog_status_and_pets(default_devices):
    dio = default_devices["dio"]
    dio.wdg_configure(0x1234)
    assert dio.wdg_status(4) == b"\x34\x12"  # the device answers 2 bytes of the 4 asked
    dio.wdg_pet()
    dio.wdg_pet()
    assert sim.state(SIM_ID["dio"])["watchdog"]["pets"] == 3  # every status read pets it


def test_older_firmware_has_none_of_the_newer_features(bench):
    (dio,) = bench(device_json("dio", firmware20=False))
    for call in (lambda: dio.wdg_pet(), lambda: dio.dio_pwm(b""), lambda: dio.dio_latch_reset()):
        with pytest.raises(kavrix.KavrixError) as e:
            call()
        assert e.value.code == errors.ERROR_NOT_SUPPORTED
    assert controls("0x3C") == [] and controls("0x2E") == []


def test_a_device_without_spi_says_so(default_devices):
    with pytest.raises(kavrix.KavrixError) as e:
        default_devices["dio"].spi_read(0, 0)
    assert (e.value.function, e.value.name) == ("DIO_SPI_Read", "ERROR_BAD_TOKEN_TYPE")


BAD_VALUES = [
    (lambda d: d.spi_write(256, 0, 0), "SPI address must be 0 to 255, got 256"),
    (lambda d: d.spi_write(0, 0, -1), "SPI value must be 0 to 255, got -1"),
    (lambda d: d.dio_sync(-1), "sync rate must be a number of 0 or more"),
    (lambda d: d.dio_sync(1000, -0.5), "sync value a must be a number of 0 or more"),
    (lambda d: d.dio_debounce(0x10000), "debounce must be 0 to 65535, got 65536"),
    (lambda d: d.dio_read_images(0), "images must be 1 to"),
    (lambda d: d.dac_range_limits(bytes(31)), "range limits must be 32 bytes, got 31"),
    (lambda d: d.dio_debounce_config(bytes(1025)), "debounce configuration must be at most 1024 bytes"),
    (lambda d: d.dio_latch_divisor(300), "latch divisor must be 0 to 255, got 300"),
    (lambda d: d.dio_automap_table(bytes(7)), "automap table must be whole 2-byte entries, got 7 bytes"),
    (lambda d: d.dio_automap_table(bytes(66)), "automap table must be at most 64 bytes"),
    (lambda d: d.dio_automap_add(b"\x01"), "automap entry must be 2 bytes, got 1"),
    (lambda d: d.dio_pwm(bytes(18)), "PWM table must be at most 16 bytes"),
    (lambda d: d.dio_pwm(b"\x01\x02\x03"), "PWM table must be whole 2-byte entries"),
    (lambda d: d.wdg_configure(-1), "watchdog timeout must be a number from 0 to 65535"),
    (lambda d: d.wdg_configure(70000), "watchdog timeout must be a number from 0 to 65535"),
    (lambda d: d.wdg_configure(float("nan")), "watchdog timeout must be a number from 0 to 65535"),
    (lambda d: d.wdg_configure(1, bytes(1025)), "watchdog configuration must be at most 1024 bytes"),
    (lambda d: d.wdg_status(0), "status size must be 1 to 1024, got 0"),
]


@pytest.mark.parametrize("call, message", BAD_VALUES, ids=[m.split(" must")[0] for _, m in BAD_VALUES])
def test_bad_values_are_refused_before_anything_is_sent(default_devices, call, message):
    with pytest.raises(ValueError, match=message):
        call(default_devices["dio"])
    assert sim.log() == []
