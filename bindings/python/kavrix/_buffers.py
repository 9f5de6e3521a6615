"""Small conversions between Python values and the C buffers the library fills."""
import ctypes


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


def uint16_array(values):
    """`values` as a C-contiguous array of unsigned 16-bit words (a copy when needed)."""
    np = numpy()
    array = np.ascontiguousarray(values)
    if array.dtype != np.uint16:
        if array.size and (array.min() < 0 or array.max() > 0xFFFF):
            raise ValueError("values must be 0 to 65535")
        array = array.astype(np.uint16)
    return array
