"""Timed blocks of scans and recordings of them.

Every block an acquisition hands out (a ContinuousAcquisition buffer, a Ring.read()) is a
ScanBlock: a numpy array like before, with `first_scan` (the index since the start of its
first scan; scans lost before it keep their numbers, so a gap shows as a jump), `hz`,
`t0` (UTC seconds since 1970 of scan 0, taken when the first buffer arrived, corrected back
by its length) and `t0_uncertainty` (seconds), and times() for the time of each row.
save(path) writes a block, and a Recorder writes a stream of them, through the recording
library (CSV, HDF5 or a sigrok session, by the extension or `format`)."""
import ctypes
import sys
import time

from ._buffers import numpy
from . import _record_lib as R

# A clock without a kernel bound is taken to be within a second of UTC.
_UNKNOWN_CLOCK_ERROR = 1.0
# struct timex: maxerror (a long, microseconds) follows modes (int, padded), offset and freq.
_TIMEX_BYTES, _MAXERROR_AT = 512, 3 * ctypes.sizeof(ctypes.c_long)
_TIME_ERROR = 5


def wall_clock():
    """(UTC seconds since 1970 now, the kernel's bound of the clock's error in seconds)."""
    now = time.time()
    error = _UNKNOWN_CLOCK_ERROR
    if sys.platform.startswith("linux"):
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            tx = ctypes.create_string_buffer(_TIMEX_BYTES)
            state = libc.adjtimex(tx)
            if state not in (-1, _TIME_ERROR):
                error = ctypes.c_long.from_buffer(tx, _MAXERROR_AT).value * 1e-6
        except (OSError, AttributeError):
            pass
    return now, error


def multiplexer_shift(pid):
    """How a product's configuration block finds a channel's range byte (channel >> shift)."""
    base = pid & ~0x100
    if 0x8045 <= base <= 0x8049:
        return 2
    if 0x804A <= base <= 0x805E:
        return 3
    return 0


def volts_line(range_code):
    """(volts per count, volts at count 0) of a range code by the device's volts rule."""
    span = (1.0 if range_code & 0x02 else 2.0) * (1.0 if range_code & 0x04 else 5.0)
    bipolar = bool(range_code & 0x01)
    return span * (2.0 if bipolar else 1.0) / 65536.0, (-span if bipolar else 0.0)


class Description:
    """What a recording of an acquisition's scans says about them: the channels (number
    and range code), conversions a value (`per_value`), the rate, the device, and t0."""

    def __init__(self, channels, ranges, per_value, hz, pid, serial, calibration):
        self.channels, self.ranges, self.per_value = list(channels), list(ranges), per_value
        self.hz, self.pid, self.serial, self.calibration = hz, pid, serial, calibration
        self.t0 = None
        self.t0_uncertainty = None

    @classmethod
    def of_block(cls, device, block, hz, calibration):
        """From a bulk device's configuration block (None for the stream device, whose
        scans are frames of two channels and a 32-bit value)."""
        from ._analog_in import CHANNEL_BYTE, scan_channels
        if len(block) <= CHANNEL_BYTE + 1:
            return None
        start, end = scan_channels(block)
        shift = multiplexer_shift(device.pid)
        mux = {0: 16, 2: 64, 3: None}[shift]
        if mux is None:
            mux = 32 * (((device.pid & ~0x100) - 0x804A) // 5 + 1)
        count = end - start + 1 if end >= start else mux - start + end + 1
        channels, c = [], start
        for _ in range(count):
            channels.append(c)
            c = start if c == end else (c + 1) % mux
        ranges = [block[(c >> shift) & 15] for c in channels]
        return cls(channels, ranges, block[CHANNEL_BYTE + 1] + 1, hz, device.pid, device.serial_number, calibration)

    def arrived(self, scans, latency):
        """Notes t0 when the first block arrives: its `scans` scans back from now at the
        rate; `latency` is how long its last scan may have waited before it was seen."""
        if self.t0 is not None or not self.hz:
            return
        now, error = wall_clock()
        self.t0 = now - scans / self.hz
        self.t0_uncertainty = error + max(0.0, latency)

    def c_desc(self):
        """The recording library's description (and what it points into, to keep)."""
        names = [f"ch{c}".encode() for c in self.channels]
        chans = (R.Channel * len(self.channels))()
        for i, r in enumerate(self.ranges):
            per, off = volts_line(r)
            chans[i] = R.Channel(names[i], r, per, off)
        cal = self.calibration.encode()
        d = R.Desc(R.ANALOG, len(self.channels), chans, float(self.hz or 0.0), self.pid, self.serial, cal,
                   float(self.t0 or 0.0), float(self.t0_uncertainty or 0.0))
        return d, (names, chans, cal)


def _block_class():
    np = numpy()

    class ScanBlock(np.ndarray):
        """A numpy array of an acquisition's data with where it lies in time. A Ring.read()
        gives scans x values in volts; a ContinuousAcquisition buffer gives the 16-bit
        samples as they came (1 + oversample conversions per channel, channels in scan
        order), which may begin or end within a scan: `first_sample` counts samples since
        the start. The attributes describe the whole block: an array of another shape made
        from it (a slice) has them set to None."""

        def __array_finalize__(self, obj):
            same = obj is not None and getattr(obj, "shape", None) == self.shape
            for name in ("_first_scan", "first_sample", "_source"):
                setattr(self, name, getattr(obj, name, None) if same else None)

        # The acquisition's description is looked up when first asked for (a continuous
        # acquisition's takes a request to the device, made outside the stream's thread).
        @property
        def description(self):
            return self._source.description if self._source is not None else None

        @property
        def hz(self):
            d = self.description
            return d.hz if d else None

        @property
        def t0(self):
            d = self.description
            return d.t0 if d else None

        @property
        def t0_uncertainty(self):
            d = self.description
            return d.t0_uncertainty if d else None

        @property
        def first_scan(self):
            if self._first_scan is not None or self.first_sample is None:
                return self._first_scan
            d = self.description
            return self.first_sample // (len(d.channels) * d.per_value) if d else None

        def times(self):
            """UTC seconds since 1970 of each row's scan (of each sample's, for samples):
            t0 + scan index / hz; numpy.datetime64 values: (times() * 1e9).astype('datetime64[ns]')."""
            if self.t0 is None or not self.hz:
                raise ValueError("this block has no time: a slice of a block, or a stream the device paced "
                                 "without a programmed rate")
            n = self.shape[0] if self.ndim else 0
            if self.first_sample is not None:
                d = self.description
                width = len(d.channels) * d.per_value if d else 1
                index = (self.first_sample + np.arange(n)) // width
            else:
                index = self.first_scan + np.arange(n)
            return self.t0 + index / self.hz

        def save(self, path, format=None):
            """Writes the block as a recording (CSV, HDF5 or sigrok session by the extension
            of `path`, or `format` 'csv', 'hdf5', 'sigrok'): counts, each channel's volts
            rule, the rate, the device and t0. Samples must hold whole scans."""
            with Recorder(path, format=format) as r:
                r.write(self)

    return ScanBlock


_ScanBlock = None


class Fixed:
    """A source whose description is known already."""

    def __init__(self, description):
        self.description = description


def make_block(data, source, first_scan=None, first_sample=None):
    """`data` as a ScanBlock (no copy); `source.description` describes it."""
    global _ScanBlock
    if _ScanBlock is None:
        _ScanBlock = _block_class()
    b = data.view(_ScanBlock)
    b._first_scan = first_scan
    b.first_sample = first_sample
    b._source = source
    return b


class Recorder:
    """A recording of an acquisition's blocks (ScanBlocks from one acquisition, in order):
    the file is made at the first write(), from that block's description; a block whose
    first scan lies beyond the end of the previous one records the scans between as
    lost. Ring volts are stored as the device's counts (exact for values of one
    conversion); continuous samples are gathered into whole scans across buffers.
    Use it in a `with` block, or close() it."""

    def __init__(self, path, format=None):
        if format not in R.FORMATS:
            raise ValueError("format: 'csv', 'hdf5', 'sigrok' or None (the extension)")
        self.path = str(path)
        self.format = format
        self._rec = None
        self._keep = None
        self._pending = None  # continuous: samples of a scan not yet whole
        self._pending_at = 0  # the sample index of its first

    def write(self, block):
        np = numpy()
        d = getattr(block, "description", None)
        if d is None or getattr(block, "t0", None) is None:
            raise ValueError("only whole blocks of a bulk device's acquisition can be recorded")
        width = len(d.channels)
        if block.first_sample is not None:
            counts, first = self._whole_scans(np, block, d)
        else:
            if block.ndim != 2 or block.shape[1] != width:
                raise ValueError(f"a block of scans x {width} values")
            per = np.array([volts_line(r)[0] for r in d.ranges])
            off = np.array([volts_line(r)[1] for r in d.ranges])
            counts = np.clip(np.rint((np.asarray(block, dtype=float) - off) / per), 0, 65535).astype(np.uint16)
            first = block.first_scan
        if self._rec is None:
            self._open(d)
        counts = np.ascontiguousarray(counts, dtype=np.uint16)
        if counts.shape[0]:
            code = R.lib().kavrix_rec_append(self._rec, first, counts.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16)),
                                             counts.shape[0])
            self._check("kavrix_rec_append", code)

    def _whole_scans(self, np, block, d):
        width = len(d.channels) * d.per_value
        samples = np.asarray(block, dtype=np.uint16).ravel()
        start = block.first_sample
        if self._pending is not None and self._pending_at + len(self._pending) == start:
            samples = np.concatenate([self._pending, samples])
            start = self._pending_at
        skip = (-start) % width  # a block that begins within a scan: its rest is not whole
        start += skip
        samples = samples[skip:]
        whole = len(samples) // width
        self._pending = samples[whole * width:].copy()
        self._pending_at = start + whole * width
        scans = samples[:whole * width].reshape(whole, len(d.channels), d.per_value).astype(np.uint32)
        counts = (scans.sum(axis=2) + d.per_value // 2) // d.per_value
        return counts, start // width

    def _open(self, d):
        desc, self._keep = d.c_desc()
        opts = R.Options(R.FORMATS[self.format], 0, 0)
        rec = ctypes.c_void_p()
        self._check("kavrix_rec_open",
                    R.lib().kavrix_rec_open(self.path.encode(), ctypes.byref(desc), ctypes.byref(opts),
                                            ctypes.byref(rec)))
        self._rec = rec

    def note_lost(self, first_scan, count):
        """Records scans first_scan .. first_scan + count - 1 as lost (the end of a stream)."""
        if self._rec is not None and count:
            self._check("kavrix_rec_note_lost", R.lib().kavrix_rec_note_lost(self._rec, first_scan, count))

    def flush(self):
        if self._rec is not None:
            self._check("kavrix_rec_flush", R.lib().kavrix_rec_flush(self._rec))

    def close(self):
        if self._rec is None:
            return
        rec, self._rec = self._rec, None
        self._check("kavrix_rec_close", R.lib().kavrix_rec_close(rec))

    def _check(self, function, code):
        if code:
            from .errors import KavrixError
            raise KavrixError(f"{function}: {R.message()}", code)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
