"""Digital I/O and counters: what the device received and how it ended up."""
import pytest

from kavrix import sim
from conftest import SIM_ID, controls, device_json




def test_port_round_trip_and_what_the_device_received(default_devices):
    dio = default_devices["dio"]
    dio.dio_configure(outputs=b"\xff", data=bytes(4))
    dio.dio_write(b"\x11\x22\x33\x44")
    dio.dio_write_byte(0, 0xA5)
    dio.dio_write_bit(9, True)  # byte 1, bit 1: 0x22 already has it; bit 8 next
    dio.dio_write_bit(8, True)
    assert dio.dio_read() == bytes([0xA5, 0x23, 0x33, 0x44])
    assert dio.dio_read_byte(2) == 0x33
    assert dio.dio_read_bit(8) and not dio.dio_read_bit(1)
    assert sim.state(SIM_ID["dio"])["dio"]["outputs"] == "A5233344"
    whole = controls("0x10")
    assert whole and whole[0]["data"] == "11223344"


def test_configuration_reaches_the_device(default_devices):
    dio = default_devices["dio"]
    dio.dio_configure(outputs=b"\x05", data=b"\xff\x00\xff\x00")
    state = sim.state(SIM_ID["dio"])["dio"]
    assert state["output_mask"] == "05"
    assert state["outputs"] == "FF00FF00"
    outs, _ = dio.dio_configuration()
    assert outs[0] == 0x05


def test_input_levels_from_the_bench(bench):
    (dio,) = bench(device_json("dio", digital_in="C3A50000"))
    dio.dio_configure(outputs=b"\x00", data=bytes(4))  # every line an input
    assert dio.dio_read()[:2] == b"\xc3\xa5"
    assert dio.dio_read_bit(0) and not dio.dio_read_bit(2)


def test_port_length_is_checked_before_anything_is_sent(default_devices):
    with pytest.raises(ValueError):
        default_devices["dio"].dio_write(b"\x01")
    assert controls("0x10") == []


@pytest.mark.parametrize("wanted", [1000.0, 50.0, 125000.0])
def test_frequency_output_programs_the_counters(default_devices, wanted):
    dio = default_devices["dio"]
    got = dio.ctr_frequency(0, wanted)
    assert got == pytest.approx(wanted, rel=1e-9)  # each reachable from the 3 MHz clock
    counters = sim.state(SIM_ID["dio"])["counters"]
    assert counters["counter2_output_hz"] == pytest.approx(got)
    assert dio.ctr_frequency(0, 0) == 0  # 0 stops it
    assert sim.state(SIM_ID["dio"])["counters"]["counter2_output_hz"] == 0


def test_counter_mode_load_and_read(default_devices):
    dio = default_devices["dio"]
    dio.ctr_mode_load(1, 0, 2, 5000)
    counter = sim.state(SIM_ID["dio"])["counters"]["blocks"][1][0]
    assert (counter["mode"], counter["load"]) == (2, 5000)
    assert 0 <= dio.ctr_read(1, 0) <= 5000
