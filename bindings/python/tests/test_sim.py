"""The simulator module: benches, the log, device state and its errors."""
import json

import pytest

import kavrix
from kavrix import sim
from conftest import device_json


def test_default_bench_lists_its_devices(bench):
    found = bench()
    assert sorted(d.pid for d in found) == [0x4002, 0x8001, 0x800F, 0x8070, 0x8140]
    assert {d.serial_number for d in found} >= {0xDEADBEEF, 0xA0C140}
    assert kavrix.device(serial=0xDEADBEEF).pid == 0x8001


def test_unknown_key_is_refused_with_its_name(bench):
    with pytest.raises(sim.SimError, match="colour"):
        sim.load_bench({"devices": [device_json("dio", colour="red")]})


def test_log_records_requests_in_order(default_devices):
    dio = default_devices["dio"]
    dio.dio_write_byte(0, 0x01)
    dio.dio_write_byte(1, 0x02)
    entries = [e for e in sim.log() if e["kind"] == "control" and e["dir"] == "out"]
    seqs = [e["seq"] for e in entries]
    assert seqs == sorted(seqs) and len(entries) >= 2
    sim.clear_log()
    assert sim.log() == []


def test_unplugged_device_fails_as_removed(default_devices):
    dio = default_devices["dio"]
    sim.unplug(0)
    with pytest.raises(kavrix.KavrixError) as caught:
        dio.dio_read()
    assert caught.value.name in ("ERROR_DEVICE_NOT_CONNECTED", "ERROR_DEVICE_REMOVED")


def test_state_of_a_missing_device(bench):
    bench()
    with pytest.raises(sim.SimError):
        sim.state(42)
