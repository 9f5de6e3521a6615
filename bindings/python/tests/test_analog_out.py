"""Analog output: direct writes and a streamed waveform, checked in the device state."""
import threading

import numpy as np
import pytest

import kavrix
from kavrix import sim
from conftest import SIM_ID


def analog_out():
    return sim.state(SIM_ID["dac"])["analog_out"]


def test_direct_writes_set_the_outputs(default_devices):
    dac = default_devices["dac"]
    dac.dac_write(0, 1234)
    dac.dac_write_many({3: 4000, 1: 100})
    assert analog_out()["channels"][:4] == [1234, 100, 0, 4000]


def test_direct_write_on_a_device_without_outputs(default_devices):
    with pytest.raises(kavrix.KavrixError) as caught:
        default_devices["dio"].dac_write(0, 1)
    assert caught.value.name == "ERROR_BAD_TOKEN_TYPE"


def test_waveform_is_played_whole_and_in_order(default_devices):
    dac = default_devices["dac"]
    wave = np.rint(2047.5 + 2047 * np.sin(np.linspace(0, 6 * np.pi, 6000))).astype(np.uint16)
    assert dac.dac_stream(wave, hz=60000) == pytest.approx(60000)
    assert analog_out()["words_received"] == len(wave)
    done = threading.Event()
    for _ in range(1000):  # the device plays 60,000 points per second: well under 10 s
        if analog_out()["end_played"]:
            break
        done.wait(0.01)
    out = analog_out()
    assert out["end_played"] and out["underruns"] == 0
    assert out["points"] == len(wave)
    assert out["checksum"] == int(wave.astype(np.uint64).sum()) % 2**32
    assert out["first"] == wave[:16].tolist()


def test_waveform_values_are_checked_before_the_stream_opens(default_devices):
    with pytest.raises(ValueError):
        default_devices["dac"].dac_stream([0, 70000], hz=1000)
    assert not analog_out()["open"]


@pytest.mark.parametrize("end_mark", [True, False])
def test_raw_words_reach_the_device_unchanged_with_or_without_the_end_mark(default_devices, end_mark):
    dac = default_devices["dac"]
    # One output: each word ends its point (bit 13); the last also ends the frame (bit 14).
    words = [0x2000 | v for v in (5, 4095, 0, 1234)]
    words[-1] |= 0x4000
    dac.dac_stream_raw(words, hz=1000, end_mark=end_mark)
    out = analog_out()
    # The close marks the end of the stream on its last word (bit 15), or leaves it alone.
    assert out["first_words"][:4] == words[:3] + [words[3] | (0x8000 if end_mark else 0)]
    assert out["end_received"] is end_mark
