"""Small conversions between Python values and the C buffers the library fills."""
import ctypes

from . import _checks


def numpy():
    """numpy, imported when first needed: finding and identifying devices, digital I/O,
    counters and memory work without it; scans and streams are numpy arrays."""
    try:
        import numpy
    except ImportError as e:
        raise ImportError("kavrix: scans and streams need numpy (Debian: python3-numpy)") from e
    return numpy


def byte_buffer(data, size):
    """A zero-filled C byte buffer of at least `size` bytes holding `data` first: the
    library reads as many bytes as the device needs, so a short value never lets it read
    past the caller's memory."""
    data = bytes(data)
    buf = ctypes.create_string_buffer(max(size, len(data), 1))
    buf[:len(data)] = data
    return buf


def array_pointer(array, ctype):
    """The pointer to a C-contiguous numpy array's first element."""
    return array.ctypes.data_as(ctypes.POINTER(ctype))


def counts_array(name, values, bounds):
    """`values` as a C-contiguous array of unsigned 16-bit words (a copy when needed),
    each checked against `bounds` (low, high): a ValueError names the range. Whole
    numbers held as floats (np.rint's result) are taken; fractions are refused."""
    np = numpy()
    array = np.ascontiguousarray(values)
    if array.dtype.kind == "f":
        if array.size and not (np.isfinite(array).all() and (array == np.rint(array)).all()):
            low, high = bounds
            raise ValueError(f"{name} must be whole numbers from {low} to {high}")
        if array.size:
            _checks.values(name, array.astype(np.int64), bounds)
    else:
        _checks.values(name, array, bounds)
    return np.ascontiguousarray(array.astype(np.uint16, copy=False))
