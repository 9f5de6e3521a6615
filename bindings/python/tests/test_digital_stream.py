"""Digital streaming and the FIFO: what the stream device received and sent, through the
package."""
import numpy as np
import pytest

import kavrix
from kavrix import errors, sim
from conftest import controls, device_json

STREAM_PID = "0x800F"


def stream_device(bench, **models):
    (dev,) = bench({**device_json("dio"), "pid": STREAM_PID, **models})
    return dev




def bulk(direction):
    return [e for e in sim.log() if e["kind"] == "bulk" and e["dir"] == direction]


def test_a_read_stream_brings_the_devices_points_in_order(bench):
    dev = stream_device(bench, dio_stream={"pattern": [0x1234, 0xFFFF, 0, 7]})
    with dev.dio_stream(read=True) as stream:
        first = stream.read(6)
        second = stream.read(3)
    assert first.dtype == np.uint16
    assert first.tolist() == [0x1234, 0xFFFF, 0, 7, 0x1234, 0xFFFF]
    assert second.tolist() == [0, 7, 0x1234]
    assert [e["request"] for e in sim.log() if e["kind"] == "control"] == ["0xBC"]  # opened for reading
    assert [e["ep"] for e in bulk("in")] == ["0x86", "0x86"]
    assert sim.state(0)["dio_stream"]["read_points"] == 9


def test_a_write_stream_delivers_every_point_in_order(bench):
    dev = stream_device(bench)
    points = np.arange(1000, dtype=np.uint32) * 65 % 65536  # any integer array of 16-bit values
    with dev.dio_stream(read=False) as stream:
        assert stream.write(points) == 1000
        assert stream.write([65535, 0]) == 2
    state = sim.state(0)["dio_stream"]
    assert controls("0xBB")  # opened for writing
    assert state["written_points"] == 1002
    assert state["written_first"][:5] == points[:5].tolist()


def test_a_frame_larger_than_the_block_size_goes_in_blocks(bench):
    dev = stream_device(bench)
    dev.stream_block_size(1000)  # raised to 1024, a multiple of 256 points
    dev.dio_stream_open(read=False)
    try:
        assert dev.dio_stream_write(np.zeros(2500, dtype=np.uint16)) == 2500
    finally:
        dev.dio_stream_close()
    assert [e["length"] for e in bulk("out")] == [2048, 2048, 904]


@pytest.mark.parametrize("read_hz, write_hz, flags", [(0, 0, 3), (0, 50000, 2), (20000, 0, 1), (20000, 50000, 0)])
def test_clocks_report_what_was_programmed(bench, read_hz, write_hz, flags):
    dev = stream_device(bench)
    read, write = dev.dio_stream_clocks(read_hz, write_hz)
    assert read == pytest.approx(read_hz, rel=0.01) and write == pytest.approx(write_hz, rel=0.01)
    state = sim.state(0)["dio_stream"]
    assert state["clock_flags"] == flags
    assert state["read_clock_hz"] == pytest.approx(read) and state["write_clock_hz"] == pytest.approx(write)


def test_a_clocked_read_stream_runs_at_its_clock(bench):
    dev = stream_device(bench)
    read_hz, _ = dev.dio_stream_clocks(100000, 0)
    with dev.dio_stream() as stream:
        data = np.concatenate([stream.read(5000) for _ in range(4)])
    assert data.tolist() == list(range(len(data)))  # the device's counting pattern: nothing lost
    assert read_hz > 0


@pytest.mark.parametrize("method, request_code", [(0, "0x35"), (1, "0x34"), (5, "0x38"), (86, "0x36")])
def test_fifo_clear_methods_send_their_requests(bench, method, request_code):
    dev = stream_device(bench)
    dev.fifo_clear(method)
    assert sim.state(0)["dio_stream"]["fifo_clears"] == [request_code]


def test_stream_status_is_the_devices_word(bench):
    dev = stream_device(bench)
    assert dev.stream_status() & 0x30000 == 0  # closed: neither direction
    with dev.dio_stream(read=True):
        assert dev.stream_status() >> 16 & 3 == 1  # byte 2 bit 0: reading
    with dev.dio_stream(read=False):
        assert dev.stream_status() >> 16 & 3 == 2


def test_stream_errors_name_the_function_and_code(bench):
    dev = stream_device(bench)
    with pytest.raises(kavrix.KavrixError) as closed:
        dev.dio_stream_read(4)
    assert (closed.value.function, closed.value.code, closed.value.name) == \
        ("DIO_StreamFrame", 2, "ERROR_FILE_NOT_FOUND")
    with dev.dio_stream():
        with pytest.raises(kavrix.KavrixError) as twice:
            dev.dio_stream_open()
        assert twice.value.code == errors.ERROR_TOO_MANY_OPEN_FILES
    with pytest.raises(kavrix.KavrixError) as not_open:
        dev.dio_stream_close()
    assert not_open.value.code == errors.ERROR_FILE_NOT_FOUND


def test_a_device_without_a_stream_says_so(default_devices):
    with pytest.raises(kavrix.KavrixError) as e:
        default_devices["dio"].dio_stream_clocks(1000, 0)
    assert e.value.code == errors.ERROR_BAD_TOKEN_TYPE


def test_a_failed_block_in_a_frame_says_how_far_it_got(bench):
    dev = stream_device(bench, dio_stream={"pattern": [5]})
    dev.stream_block_size(256)
    with dev.dio_stream() as stream:
        sim.fail(0, {"transfers": 1, "error": 31, "after": 1})
        with pytest.raises(kavrix.KavrixError) as e:
            stream.read(1000)
    assert (e.value.function, e.value.code) == ("DIO_StreamFrame", errors.ERROR_HANDLE_EOF)
    assert e.value.bytes_transferred == 512
    assert e.value.data.tolist() == [5] * 256


BAD_VALUES = [
    (lambda d: d.fifo_clear(2), "FIFO clear method must be one of 0, 1, 5, 86, got 2"),
    (lambda d: d.stream_block_size(0), "block size must be 1 to 32505856, got 0"),
    (lambda d: d.stream_block_size(0x1F00001), "block size must be 1 to 32505856"),
    (lambda d: d.dio_stream_clocks(-1, 0), "read_hz must be 0 (off) or a positive number of Hz"),
    (lambda d: d.dio_stream_read(0), "points must be 1 to"),
    (lambda d: d.dio_stream_write([1, 65536]), "points must be 0 to 65535, got 65536"),
    (lambda d: d.dio_stream_write([]), "points must hold at least one point"),
]


@pytest.mark.parametrize("call, message", BAD_VALUES, ids=[m.split(" must")[0] for _, m in BAD_VALUES])
def test_bad_values_are_refused_before_anything_is_sent(bench, call, message):
    dev = stream_device(bench)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(dev)
    assert sim.log() == []
