"""Continuous acquisition (iterator and callback) and the ring: nothing lost or
reordered, callbacks that raise never take the process down, errors reach the caller."""
import threading
import time

import numpy as np
import pytest

import kavrix
from kavrix import sim
from conftest import device_json


@pytest.fixture
def adc(bench):
    (dev,) = bench(device_json("adc", analog_in={"0": {"sequence": True}, "1": {"volts": -2.5},
                                                  "2": {"volts": 5.0}}))
    dev.adc_channels(0, 0)
    dev.adc_oversample(0)
    return dev


def take(acq, samples):
    blocks = []
    while sum(map(len, blocks)) < samples:
        blocks.append(acq.next(timeout=10))
    return np.concatenate(blocks)


def test_iterator_delivers_every_sample_in_order(adc):
    with adc.adc_continuous(hz=200000, buf_size=4096) as acq:
        assert acq.hz == pytest.approx(200000)
        data = take(acq, 100000)
    assert data.dtype == np.uint16
    assert (data == np.arange(len(data)) % 65536).all()
    starts = [e for e in sim.log() if e["kind"] == "control" and e["request"] == "0xC5"]
    assert len(starts) == 1  # the clocked start, paced by the counters


def test_callback_receives_the_buffers_in_order(adc):
    blocks, enough = [], threading.Event()

    def on_buffer(samples):
        blocks.append(samples)
        if sum(map(len, blocks)) >= 50000:
            enough.set()

    with adc.adc_continuous(callback=on_buffer, hz=100000, buf_size=2048) as acq:
        assert enough.wait(timeout=20)
    data = np.concatenate(blocks)
    assert (data == np.arange(len(data)) % 65536).all()
    assert acq.buffers_delivered == len(blocks)


class Boom(Exception):
    pass


def raising_after(n):
    calls = []

    def on_buffer(samples):
        calls.append(len(samples))
        if len(calls) == n:
            raise Boom("from the callback")
    return on_buffer, calls


def wait_for(condition, seconds=10):
    done = threading.Event()
    for _ in range(int(seconds * 100)):
        if condition():
            return True
        done.wait(0.01)
    return False


def test_a_raising_callback_is_reraised_by_stop(adc):
    on_buffer, calls = raising_after(2)
    acq = adc.adc_continuous(callback=on_buffer, hz=100000, buf_size=1024)
    assert wait_for(lambda: len(calls) >= 2)
    with pytest.raises(Boom):
        acq.stop()
    assert len(calls) == 2  # not called again after it raised
    # The stream really ended: a new one starts and the error is not raised twice.
    with adc.adc_continuous(hz=100000, buf_size=1024) as again:
        assert len(take(again, 1000)) >= 1000


def test_a_raising_callback_is_reraised_by_the_next_call(adc):
    on_buffer, calls = raising_after(1)
    acq = adc.adc_continuous(callback=on_buffer, hz=100000, buf_size=1024)
    assert wait_for(lambda: calls)
    with pytest.raises(Boom):
        kavrix.device(adc.index).adc_config()  # any object for the device reports it
    acq.stop()  # already reported: ends cleanly
    assert len(adc.adc_config()) == 20


def test_a_failed_transfer_ends_the_stream_and_stop_reports_it(adc):
    sim.fail(0, {"transfers": 1, "error": 31, "after": 5})
    acq = adc.adc_continuous(hz=100000, buf_size=1024)
    got = []
    with pytest.raises(StopIteration):  # ends by itself after the buffers already read
        while True:
            got.append(acq.next(timeout=10))
    with pytest.raises(kavrix.KavrixError) as caught:
        acq.stop()
    assert (caught.value.code, caught.value.name) == (31, "ERROR_GEN_FAILURE")
    data = np.concatenate(got)
    assert (data == np.arange(len(data))).all()


def test_ring_reads_scans_in_volts(adc):
    adc.adc_range(1, 1)  # -10 to +10 V
    adc.adc_range(2, 0)  # 0 to 10 V
    with adc.adc_ring(hz=2000, channels=(1, 2), ring_bytes=1 << 16) as ring:
        assert ring.hz == pytest.approx(2000)
        scans = ring.read(100, timeout=-10)
        assert scans.shape == (100, 2)
        assert scans[:, 0] == pytest.approx(-2.5, abs=1e-3)
        assert scans[:, 1] == pytest.approx(5.0, abs=1e-3)
        some = ring.read(10, timeout=5)
        assert 1 <= len(some) <= 10


def test_ring_read_without_data_in_time_raises_timeout(adc):
    with adc.adc_ring(hz=10, channels=(0, 0), ring_bytes=1 << 16) as ring:
        with pytest.raises(kavrix.KavrixError) as caught:
            ring.read(1000, timeout=-0.2)  # all or nothing: 1000 scans at 10 Hz cannot come
        assert caught.value.name == "ERROR_TIMEOUT"


def test_an_acquisition_whose_object_is_dropped_keeps_running_safely(adc):
    import gc
    adc.adc_continuous(callback=lambda samples: None, hz=100000, buf_size=1024)
    gc.collect()  # the library still calls back into the acquisition
    assert wait_for(lambda: sim.state(0)["analog_in"]["samples_converted"] > 20000)
    adc.adc_end()
    with pytest.raises(kavrix.KavrixError) as caught:
        adc.adc_end()  # nothing runs any more
    assert caught.value.name == "ERROR_HANDLE_EOF"


@pytest.mark.parametrize("channels, oversample", [(1, 0), (4, 0), (4, 1)])
def test_the_rate_is_scans_per_second(adc, channels, oversample):
    # hz counts scans; a scan converts each channel of its range 1 + oversample times,
    # so the samples per second are hz x channels x (1 + oversample).
    adc.adc_channels(0, channels - 1)
    adc.adc_oversample(oversample)
    received = []
    begun = time.monotonic()
    with adc.adc_continuous(callback=lambda s: received.append(len(s)), hz=2000, buf_size=512) as acq:
        started = time.monotonic()
        time.sleep(1.5)
        stopping = time.monotonic()
    ended = time.monotonic()
    assert acq.hz == pytest.approx(2000)
    per_second = 2000 * channels * (1 + oversample)
    # Every sample converted while the clock ran arrives, the last ones drained at the stop
    # (a loaded machine starts the clock late: some slack below).
    assert per_second * (stopping - started) * 0.8 <= sum(received) <= per_second * (ended - begun) * 1.05
