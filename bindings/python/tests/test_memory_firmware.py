"""EEPROM and flash round trips; firmware upload into a waiting device."""
import pytest

import kavrix
from kavrix import sim
from conftest import SIM_ID, device_json

ROOT = __import__("pathlib").Path(__file__).resolve().parents[3]


def test_eeprom_round_trip(default_devices):
    dio = default_devices["dio"]
    dio.eeprom_write(0x10, b"\xc0\xff\xee")
    assert dio.eeprom_read(0x10, 3) == b"\xc0\xff\xee"
    custom = sim.state(SIM_ID["dio"])["eeprom_custom"]
    assert custom[0x10 * 2:0x13 * 2] == "C0FFEE"


def test_eeprom_outside_the_area_is_refused(default_devices):
    with pytest.raises(kavrix.KavrixError):
        default_devices["dio"].eeprom_write(0x1000, b"\x00")


def test_flash_erase_write_read(bench):
    (dev,) = bench({"pid": "0x8070", "driver": "winusb"})
    dev.flash_erase(1)
    dev.flash_write(0x10000, b"\x12\x34\x56\x78")
    assert dev.flash_read(0x10000, 6) == b"\x12\x34\x56\x78\xff\xff"


def test_firmware_upload_loads_the_waiting_device(bench, tmp_path):
    bench(device_json("dio"), {"pid": "0x0040", "driver": "firmware"})
    hex_file = ROOT / "tests" / "fixtures" / "firmware" / "small.hex"
    assert kavrix.upload_firmware({0x0040: str(hex_file)}) == 1
    loads = [e for e in sim.log() if e["kind"] == "control" and e["request"] == "0xA0"]
    assert loads and loads[-1]["value"] == "0xE600" and loads[-1]["data"] == "00"  # CPU started
    assert sim.state(1)["loader"]["cpu"] == "running"
    assert 0x8040 in [d.pid for d in kavrix.devices()]


def test_firmware_upload_without_a_matching_file_loads_nothing(bench):
    bench(device_json("dio"), {"pid": "0x0040", "driver": "firmware"})
    assert kavrix.upload_firmware({0x0041: "/nonexistent.hex"}) == 0
    assert [d.pid for d in kavrix.devices()] == [0x8001]
