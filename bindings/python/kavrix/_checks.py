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
FIFO_CLEAR_METHODS = (0, 1, 5, 86)  # the device's ways of clearing its FIFO
STREAM_BLOCK = (1, 0x1F00000)  # points per digital-stream transfer
WAIT_GATES = (0, 1)   # the two gates a wait reports
WATCHDOG_TIMEOUT = (0, 0xFFFF)  # the device's units; sent as 16 bits
BLOCK_BYTES = 1024            # a debounce or watchdog configuration, a watchdog status
AUTOMAP_BYTES = 64            # the automap table: 2-byte entries
PWM_BYTES = 16                # the PWM table: 2-byte entries
RANGE_LIMIT_BYTES = 32        # the D/A range limits kept in the EEPROM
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


def number(name, value, low, high):
    """A finite number from `low` to `high`, as a float; anything else is a ValueError."""
    try:
        result = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number from {low} to {high}, got {value!r}") from None
    if not (math.isfinite(result) and low <= result <= high):
        raise ValueError(f"{name} must be a number from {low} to {high}, got {value!r}")
    return result


def one_of(name, value, allowed):
    """`value` as an int that is one of `allowed`, or a ValueError listing them."""
    try:
        number_ = operator.index(value)
    except TypeError:
        number_ = None
    if number_ not in allowed:
        raise ValueError(f"{name} must be one of {', '.join(map(str, allowed))}, got {value!r}")
    return number_


def table(name, data, most, entry=1, exact=None):
    """Table bytes (bytes, or values 0 to 255) of at most `most` bytes and a whole number
    of `entry`-byte entries (the library would drop a half entry without a word), or
    exactly `exact` bytes."""
    data = byte_values(name, data)
    if exact is not None and len(data) != exact:
        raise ValueError(f"{name} must be {exact} bytes, got {len(data)}")
    if len(data) > most:
        raise ValueError(f"{name} must be at most {most} bytes, got {len(data)}")
    if len(data) % entry:
        raise ValueError(f"{name} must be whole {entry}-byte entries, got {len(data)} bytes")
    return data


def non_negative(name, value):
    """A finite number of 0 or more, as a float (the library limits what is too large and
    says what it programmed)."""
    try:
        result = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number of 0 or more, got {value!r}") from None
    if not (math.isfinite(result) and result >= 0):
        raise ValueError(f"{name} must be a number of 0 or more, got {value!r}")
    return result
