"""Gate waiting, pulse-width measurement and the counter calls beyond mode and load, on
the five-block counter device with gate selection."""
import threading
import time

import numpy as np
import pytest

import kavrix
from kavrix import errors, sim
from conftest import controls, device_json

GATE_PID = "0x8020"  # five counter blocks, selectable gates


def counter_device(bench, **models):
    (dev,) = bench({**device_json("adc"), "pid": GATE_PID, **models})
    return dev




def test_each_wait_gate_reports_its_own_events(bench):
    dev = counter_device(bench, gate_events=[{"gate": 1, "at_ms": 30, "data": "0xBEEF"},
                                             {"gate": 0, "at_ms": 10, "data": "0x1234"}])
    dev.ctr_wait_gates(2, 7)
    assert controls("0x27")[0]["index"] == "0x0702"  # first + 256 x second
    assert dev.ctr_wait_gate(1) == 0xBEEF
    assert dev.ctr_wait_gate(0) == 0x1234
    assert [(e["ep"], e["transferred"]) for e in sim.log() if e["kind"] == "bulk"] == [("0x86", 2), ("0x82", 2)]
    assert sim.state(0)["gates"]["first"] == 2 and sim.state(0)["gates"]["second"] == 7


def test_ending_the_gates_releases_a_blocked_wait(bench):
    dev = counter_device(bench, gate_events={"hz": 20})
    dev.ctr_wait_gates(0, 1)
    assert dev.ctr_wait_gate(0) == 1
    dev.ctr_end_wait_gates()
    outcome = []
    waiter = threading.Thread(target=lambda: outcome.append(_wait(dev)))
    waiter.start()
    time.sleep(0.1)
    assert not outcome, "nothing comes once the gates are ended"
    dev.ctr_end_wait_gates()
    waiter.join(5)
    assert not waiter.is_alive()
    assert isinstance(outcome[0], kavrix.KavrixError) and outcome[0].function == "CTR_WaitForGate"
    assert sim.state(0)["gates"]["ends"] == 2


def _wait(dev):
    try:
        return dev.ctr_wait_gate(1)
    except kavrix.KavrixError as e:
        return e


def test_gates_out_of_the_device_are_its_error(bench):
    dev = counter_device(bench)
    with pytest.raises(kavrix.KavrixError) as e:
        dev.ctr_wait_gates(0, 15)  # 3 x 5 blocks: gates 0 to 14
    assert (e.value.function, e.value.name) == ("CTR_SetWaitGates", "ERROR_INVALID_ADDRESS")
    assert controls("0x27") == []


def test_the_pulse_width_is_the_count_at_which_the_gate_stopped_the_counter(bench):
    dev = counter_device(bench, counter_gates=[{"block": 1, "counter": 1, "low_after": 3000}])
    dev.ctr_mode_load(0, 4, 2, 50000)  # flat counter 4: block 1, counter 1
    dev.ctr_pulse_width_start()
    try:
        width = None
        deadline = time.monotonic() + 5
        while width is None and time.monotonic() < deadline:
            width = dev.ctr_pulse_width(1, 1)
            time.sleep(0.001)
    finally:
        dev.ctr_pulse_width_stop()
    # Mode 2 takes the count at the first edge and counts down on each one after it.
    assert width == 50000 - (3000 - 1)


def test_pulse_width_without_a_measurement_is_an_error_and_nothing_recorded_is_none(bench):
    dev = counter_device(bench)
    with pytest.raises(kavrix.KavrixError) as e:
        dev.ctr_pulse_width(0, 0)
    assert e.value.code == errors.ERROR_FILE_NOT_FOUND
    dev.ctr_pulse_width_start()
    try:
        assert dev.ctr_pulse_width(0, 0) is None  # a counter standing at 0 is never a width
    finally:
        dev.ctr_pulse_width_stop()
    with pytest.raises(kavrix.KavrixError) as stopped:
        dev.ctr_pulse_width_stop()
    assert stopped.value.code == errors.ERROR_FILE_NOT_FOUND


def test_reading_every_counter_and_one_with_its_status(bench):
    # Block 2's counter 0 has its gate held low: it stands where it was loaded.
    dev = counter_device(bench, counter_gates=[{"block": 2, "counter": 0, "low_after": 0}])
    dev.ctr_mode_load(2, 0, 0, 1234)
    values = dev.ctr_read_all()
    assert values.dtype == np.uint16 and values.shape == (15,)
    assert values[6] == sim.state(0)["counters"]["blocks"][2][0]["value"]
    value, status = dev.ctr_read_status(2, 0)
    assert value == values[6]
    assert status & 0x0E == 0  # the status byte's mode bits: mode 0
    latched = dev.ctr_read_latched()
    assert len(latched) == 6 * 5 + 1
    read = dev.ctr_read_mode_load(0, 13, 3, 400)
    counter = sim.state(0)["counters"]["blocks"][4][1]
    assert (counter["mode"], counter["load"]) == (3, 400)
    assert 0 <= read <= 0xFFFF


def test_selecting_a_gate_reaches_the_device(bench):
    dev = counter_device(bench)
    dev.ctr_select_gate(9)
    assert [e["value"] for e in controls("0x24")] == ["0x0009"]
    with pytest.raises(kavrix.KavrixError) as e:
        dev.ctr_select_gate(15)
    assert e.value.name == "ERROR_INVALID_ADDRESS"


BAD_VALUES = [
    (lambda d: d.ctr_wait_gate(2), "wait gate must be 0 to 1, got 2"),
    (lambda d: d.ctr_wait_gates(256, 0), "first gate must be 0 to 255, got 256"),
    (lambda d: d.ctr_pulse_width(-1, 0), "block must be 0 to 4294967295, got -1"),
    (lambda d: d.ctr_read_mode_load(0, 1, 6, 1), "counter mode must be 0 to 5, got 6"),
    (lambda d: d.ctr_read_mode_load(0, 1, 2, 65536), "load value must be 0 to 65535, got 65536"),
]


@pytest.mark.parametrize("call, message", BAD_VALUES, ids=[m.split(" must")[0] for _, m in BAD_VALUES])
def test_bad_values_are_refused_before_anything_is_sent(bench, call, message):
    dev = counter_device(bench)
    with pytest.raises(ValueError, match=message):
        call(dev)
    assert sim.log() == []
