"""Values are checked against the hardware's ranges before anything is sent: a value out
of range is a ValueError naming the range, and the device sees nothing (ctypes would
otherwise narrow 70000 to 4464 and 256 to 0 without a word)."""
import math
import time

import pytest

from kavrix import sim
from conftest import SIM_ID

OUT_OF_RANGE = [
    # (device, call, what the message names)
    ("dac", lambda d: d.dac_write(0, 70000), "counts must be 0 to 65535, got 70000"),
    ("dac", lambda d: d.dac_write(0, -1), "counts must be 0 to 65535, got -1"),
    ("dac", lambda d: d.dac_write(0, 2.5), "counts must be a whole number from 0 to 65535"),
    ("dac", lambda d: d.dac_write_many({0: 1, 3: 65536}), "counts of channel 3 must be 0 to 65535"),
    ("dac", lambda d: d.dac_range(4), "range code must be 0 to 3, got 4"),
    ("dac", lambda d: d.dac_stream([0, 4095, 4096], hz=1000), "points must be 0 to 4095, got 4096"),
    ("dac", lambda d: d.dac_stream([-1, 5], hz=1000), "points must be 0 to 4095, got -1"),
    ("dac", lambda d: d.dac_stream([1.0, 2.5], hz=1000), "points must be whole numbers from 0 to 4095"),
    ("dac", lambda d: d.dac_stream([1, 2], hz=0), "hz must be a positive number of Hz"),
    ("dio", lambda d: d.dio_write_byte(0, 256), "byte value must be 0 to 255, got 256"),
    ("dio", lambda d: d.dio_write_bit(3, 2), "bit value must be 0 or 1, got 2"),
    ("dio", lambda d: d.dio_write([1, 2, 3, 300]), "data[3] must be 0 to 255, got 300"),
    ("dio", lambda d: d.dio_configure(outputs=[0x100]), "outputs[0] must be 0 to 255"),
    ("dio", lambda d: d.dio_configure(outputs=b"\xff", data=bytes(5)), "the port has 4 bytes, got 5"),
    ("dio", lambda d: d.ctr_mode(0, 1, 6), "counter mode must be 0 to 5, got 6"),
    ("dio", lambda d: d.ctr_mode_load(0, 1, -1, 10), "counter mode must be 0 to 5, got -1"),
    ("dio", lambda d: d.ctr_load(0, 1, 65536), "load value must be 0 to 65535, got 65536"),
    ("dio", lambda d: d.ctr_frequency(0, -5), "hz must be 0 (off) or a positive number of Hz"),
    ("dio", lambda d: d.ctr_frequency(0, math.nan), "hz must be 0 (off) or a positive number of Hz"),
    ("adc", lambda d: d.adc_range(0, 8), "gain code must be 0 to 7, got 8"),
    ("adc", lambda d: d.adc_oversample(256), "oversample must be 0 to 255, got 256"),
    ("adc", lambda d: d.adc_set_config([0] * 19 + [256]), "block[19] must be 0 to 255"),
    ("adc", lambda d: d.adc_counter_clock(-1), "hz must be 0 (off) or a positive number of Hz"),
    ("adc", lambda d: d.adc_continuous(hz=math.inf), "hz must be a positive number of Hz"),
    ("adc", lambda d: d.adc_ring(hz=-1000), "hz must be a positive number of Hz"),
    ("adc", lambda d: d.adc_ring(hz=1000, channels=(0, 300)), "end channel must be 0 to 255, got 300"),
    ("flash", lambda d: d.eeprom_write(-1, b"\x01"), "address must be 0 to 4294967295, got -1"),
]


@pytest.mark.parametrize("kind, call, message", OUT_OF_RANGE,
                         ids=[m.split(" must")[0] + f"-{i}" for i, (_, _, m) in enumerate(OUT_OF_RANGE)])
def test_a_value_out_of_range_is_refused_before_anything_is_sent(default_devices, kind, call, message):
    with pytest.raises(ValueError) as caught:
        call(default_devices[kind])
    assert message in str(caught.value)
    assert sim.log() == []


# The edges of the same ranges are taken and reach the device unchanged.
def test_the_largest_values_reach_the_device(default_devices):
    dac, dio = default_devices["dac"], default_devices["dio"]
    dac.dac_write(1, 65535)
    dac.dac_write_many({2: 0, 3: 65535})
    out = sim.state(SIM_ID["dac"])["analog_out"]
    assert out["channels"][1:4] == [65535, 0, 65535]
    default_devices["flash"].dac_range(3)  # the device with a board range
    assert sim.state(4)["analog_out"]["range"] == 3
    dio.dio_configure(outputs=b"\xff", data=[0, 255, 0, 0])
    dio.dio_write_byte(0, 255)
    dio.dio_write_bit(16, True)
    dio.dio_write_bit(17, 1)
    assert sim.state(SIM_ID["dio"])["dio"]["outputs"] == "FFFF0300"
    dio.ctr_mode_load(1, 0, 5, 65535)
    counter = sim.state(SIM_ID["dio"])["counters"]["blocks"][1][0]
    assert (counter["mode"], counter["load"]) == (5, 65535)


def test_a_stream_of_the_largest_12_bit_values_is_played_as_given(default_devices):
    dac = default_devices["dac"]
    wave = [0, 4095] * 500
    dac.dac_stream(wave, hz=60000)
    for _ in range(500):
        out = sim.state(SIM_ID["dac"])["analog_out"]
        if out["end_played"]:
            break
        time.sleep(0.01)  # 1000 points at 60,000 a second: well within 5 s
    assert out["points"] == len(wave)
    assert out["first"] == wave[:16]
    assert out["checksum"] == sum(wave)
