"""Small conversions between Python values and the C buffers the library fills."""
import ctypes

import numpy as np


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
    array = np.ascontiguousarray(values)
    if array.dtype != np.uint16:
        if array.size and (array.min() < 0 or array.max() > 0xFFFF):
            raise ValueError("values must be 0 to 65535")
        array = array.astype(np.uint16)
    return array
