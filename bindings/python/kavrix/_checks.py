"""Argument checks made before anything is sent to a device.

ctypes narrows a Python integer to the C type without a word (70000 becomes 4464 as a
16-bit count, 256 becomes 0 as a byte), and the device then does something the caller
never asked for. So every value is checked against the hardware's range here and a
ValueError names that range; nothing has reached the library when one is raised.
"""
import math
import operator

# The hardware's ranges, by what the value is.
COUNTS = (0, 0xFFFF)          # a direct D/A output count (16-bit)
STREAM_COUNTS = (0, 0x0FFF)   # a D/A stream value: 12 bits, the frame's flag bits above
DAC_RANGE_CODES = (0, 3)      # bit 0 bipolar, bit 1 a 10 V span
BYTE = (0, 0xFF)              # a digital port byte
COUNTER_MODES = (0, 5)        # the 8254's modes
COUNTER_LOAD = (0, 0xFFFF)    # an 8254 count
GAIN_CODES = (0, 7)           # an A/D range group's gain code
U8 = (0, 0xFF)
U16 = (0, 0xFFFF)
U32 = (0, 0xFFFFFFFF)


def integer(name, value, bounds):
    """`value` as an int within `bounds` (low, high), or a ValueError naming the range."""
    low, high = bounds
    try:
        number = operator.index(value)  # ints, numpy integers and bools; 2.0 is refused
    except TypeError:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, got {value!r}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}, got {number}")
    return number


def bit(name, value):
    """A bit value: 0, 1, False or True; anything else is a ValueError."""
    if isinstance(value, bool):
        return int(value)
    try:
        number = operator.index(value)
    except TypeError:
        number = None
    if number not in (0, 1):
        raise ValueError(f"{name} must be 0 or 1, got {value!r}")
    return number


def byte_values(name, data):
    """Byte data (a port image, a block, memory contents) as bytes: a bytes-like object,
    or a sequence of values 0 to 255."""
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    return bytes(integer(f"{name}[{i}]", v, BYTE) for i, v in enumerate(data))


def rate(name, hz, allow_zero=False):
    """A rate in Hz: a finite positive number (or 0 where 0 means off)."""
    try:
        value = float(hz)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number of Hz, got {hz!r}") from None
    if math.isfinite(value) and (value > 0 or (allow_zero and value == 0)):
        return value
    wanted = "0 (off) or a positive number of Hz" if allow_zero else "a positive number of Hz"
    raise ValueError(f"{name} must be {wanted}, got {hz!r}")


def values(name, array, bounds):
    """Checks every element of a numpy integer array against `bounds`."""
    low, high = bounds
    if array.size == 0:
        return
    if array.dtype.kind not in "iub":
        raise ValueError(f"{name} must be whole numbers from {low} to {high}, got {array.dtype} values")
    smallest, largest = int(array.min()), int(array.max())
    if smallest < low or largest > high:
        bad = smallest if smallest < low else largest
        raise ValueError(f"{name} must be {low} to {high}, got {bad}")
