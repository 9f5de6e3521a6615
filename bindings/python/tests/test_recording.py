"""Timed blocks and recordings: every block knows its first scan and t0, times() is
t0 + k / hz, a ring overrun is a gap in the scan index, and save() / Recorder write files
through the recording library that h5py (Debian's python3-h5py) reads back."""
import time

import numpy as np
import pytest

import kavrix
from conftest import device_json

h5py = pytest.importorskip("h5py")

try:
    from kavrix import _record_lib
    _record_lib.lib()
except kavrix.LibraryNotFound as e:  # the recording library needs libhdf5 and libzip
    pytest.skip(str(e), allow_module_level=True)


@pytest.fixture
def adc(bench):
    # Channel 0 counts its conversions; channel 1 at 2.5 V, 2 at 5 V, on 0..10 V.
    (dev,) = bench(device_json("adc", analog_in={"0": {"sequence": True}, "1": {"volts": 2.5},
                                                  "2": {"volts": 5.0}}))
    dev.adc_oversample(0)
    return dev


def read_h5(path):
    with h5py.File(path, "r") as f:
        g = f["recording"]
        return g["counts"][:], {k: v for k, v in g.attrs.items()}, g["gaps"][:]


def test_ring_blocks_follow_each_other_and_carry_their_time(adc):
    before = time.time()
    with adc.adc_ring(hz=1000, channels=(0, 2)) as ring:
        blocks = [ring.read(100, timeout=-5) for _ in range(3)]
    after = time.time()
    assert [b.first_scan for b in blocks] == [0, 100, 200]
    t0 = blocks[0].t0
    assert all(b.t0 == t0 and b.hz == pytest.approx(1000) for b in blocks)
    assert before - blocks[0].t0_uncertainty <= t0 <= after
    assert 0 <= blocks[0].t0_uncertainty < 2
    # times(): scan k at t0 + k / hz, row by row across blocks.
    times = np.concatenate([b.times() for b in blocks])
    assert times == pytest.approx(t0 + np.arange(300) / 1000.0, abs=1e-9)
    assert times[-1] <= after + blocks[0].t0_uncertainty
    # Plain numpy arrays otherwise: volts, scans x channels; a slice has no time of its own.
    assert isinstance(blocks[0], np.ndarray) and blocks[0].shape == (100, 3)
    assert blocks[0][:, 1] == pytest.approx(2.5, abs=1e-3)
    with pytest.raises(ValueError):
        blocks[0][10:].times()


def test_save_writes_an_h5_of_a_ring_block(adc, tmp_path):
    with adc.adc_ring(hz=2000, channels=(0, 2)) as ring:
        block = ring.read(500, timeout=-5)
    path = tmp_path / "ring.h5"
    block.save(path)
    counts, attrs, gaps = read_h5(path)
    assert counts.shape == (500, 3) and counts.dtype == np.uint16
    volts = counts * attrs["volts_per_count"] + attrs["volts_offset"]
    assert volts == pytest.approx(np.asarray(block), abs=1e-9)  # the counts the volts came from
    assert (counts[:, 0] == np.arange(500)).all()  # channel 0 counts: row k is scan k
    assert attrs["scan_rate_hz"] == pytest.approx(2000)
    assert attrs["start_time_unix_s"] == pytest.approx(block.t0)
    assert attrs["start_time_uncertainty_s"] == pytest.approx(block.t0_uncertainty)
    assert attrs["product_id"] == 0x8140
    assert attrs["serial_number"] == 0xA0C140
    assert list(attrs["range_codes"]) == [0, 0, 0]
    assert attrs["scans_lost"] == 0 and len(gaps) == 0


@pytest.mark.parametrize("name", ["s.csv", "s.sr", "s.hdf5"])
def test_save_chooses_the_format_by_extension(adc, tmp_path, name):
    with adc.adc_ring(hz=1000, channels=(1, 2)) as ring:
        ring.read(50, timeout=-5).save(tmp_path / name)
    head = (tmp_path / name).read_bytes()[:8]
    assert head.startswith({".csv": b"# kavrix", ".sr": b"PK", ".hdf5": b"\x89HDF"}[name[name.rfind("."):]])


def test_a_ring_overrun_is_a_gap_in_the_recording(adc, tmp_path):
    path = tmp_path / "gap.h5"
    with adc.adc_ring(hz=20000, channels=(0, 0), ring_bytes=8192) as ring, ring.recorder(path) as rec:
        rec.write(ring.read(100, timeout=-5))
        time.sleep(0.5)  # 10,000 scans into a ring of 4,096: overrun
        with pytest.raises(kavrix.KavrixError) as e:
            ring.read(100, timeout=0)
        assert e.value.code == 111
        assert ring.scans_lost > 0
        after = ring.read(100, timeout=-5)
        assert after.first_scan == 100 + ring.scans_lost
        rec.write(after)
    counts, attrs, gaps = read_h5(path)
    assert gaps.tolist() == [[100, ring.scans_lost]]
    assert counts.shape[0] == 200 + ring.scans_lost
    assert (counts[:100, 0] == np.arange(100)).all()
    # Channel 0 counts conversions: the scans after the gap are about where the clock says.
    assert abs(int(counts[-100, 0]) - (after.first_scan % 65536)) < 2048


def test_continuous_buffers_record_whole_scans_across_buffers(adc, tmp_path):
    adc.adc_channels(0, 2)
    path = tmp_path / "cont.h5"
    with adc.adc_continuous(hz=5000, buf_size=1024) as acq, acq.recorder(path) as rec:
        got = 0
        while got < 6000:
            b = acq.next(timeout=10)
            assert b.first_sample == got
            rec.write(b)
            got += len(b)
    first = b  # the last buffer: its times are those of its samples' scans
    assert first.times()[0] == pytest.approx(first.t0 + (first.first_sample // 3) / first.hz)
    counts, attrs, gaps = read_h5(path)
    assert counts.shape == (got // 3, 3)
    assert (counts[:, 0] == np.arange(got // 3)).all()
    volts = counts * attrs["volts_per_count"] + attrs["volts_offset"]
    assert volts[:, 1] == pytest.approx(2.5, abs=1e-3)
    assert volts[:, 2] == pytest.approx(5.0, abs=1e-3)
    assert attrs["scan_rate_hz"] == pytest.approx(5000)


def test_save_refuses_what_it_cannot_record(adc, tmp_path):
    with adc.adc_ring(hz=1000, channels=(0, 1)) as ring:
        block = ring.read(10, timeout=-5)
    with pytest.raises(ValueError):
        block[2:].save(tmp_path / "slice.h5")
    with pytest.raises(ValueError):
        kavrix.Recorder(tmp_path / "x.h5", format="xls")
    with pytest.raises(kavrix.KavrixError) as e:
        block.save(tmp_path / "x.unknown")
    assert e.value.code == 50
    with pytest.raises(kavrix.KavrixError) as e:
        block.save(tmp_path / "no" / "such" / "x.h5")
    assert e.value.code == 2
