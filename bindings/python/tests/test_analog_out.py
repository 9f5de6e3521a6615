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
