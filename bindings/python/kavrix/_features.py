"""The SPI port and the conditioned digital features: sync output, debounce, repeated port
reads, D/A range limits, and the newer firmware's debounce configuration, latches,
automap and PWM tables. The library passes the tables through; their lengths are checked
here so that it never drops a byte without a word."""
import ctypes

from . import _checks
from ._buffers import byte_buffer, numpy



def _sized(data):
    """A C buffer holding `data` and its length as an in/out uint32."""
    return byte_buffer(data, len(data)), ctypes.c_uint32(len(data))


class FeatureMixin:
    # SPI
    def spi_write(self, address, register, value):
        """Writes `value` (a byte) to a register of the SPI device at `address`."""
        address = _checks.integer("SPI address", address, _checks.U8)
        register = _checks.integer("SPI register", register, _checks.U8)
        self._call("DIO_SPI_Write", address, register, _checks.integer("SPI value", value, _checks.BYTE))

    def spi_read(self, address, register):
        """A register of the SPI device at `address`, as an int."""
        address = _checks.integer("SPI address", address, _checks.U8)
        register = _checks.integer("SPI register", register, _checks.U8)
        value = ctypes.c_uint8()
        self._call("DIO_SPI_Read", address, register, ctypes.byref(value))
        return value.value

    # The older conditioned features
    def dio_sync(self, rate_hz, a=0.0, b=0.0, c=0.0):
        """Sets the sync output: `rate_hz` (3000 Hz over a divisor of 1 to 255; below
        about 11.74 Hz it is off) and three values in thirds (at most 85). Returns
        (rate_hz, a, b, c) as programmed."""
        values = [ctypes.c_double(_checks.non_negative("sync rate", rate_hz))]
        values += [ctypes.c_double(_checks.non_negative(f"sync value {name}", v))
                   for name, v in (("a", a), ("b", b), ("c", c))]
        self._call("DIO_QOR_DoSync", *(ctypes.byref(v) for v in values))
        return tuple(v.value for v in values)

    def dio_debounce(self, value):
        """Sets the inputs' debounce time (the device's setting, 0 to 65535)."""
        self._call("DIO_QOR_DebounceSet", _checks.integer("debounce", value, _checks.U16))

    def dio_debounced(self):
        """The debounced inputs: 2 bytes per port byte, as the device sends them."""
        buf = byte_buffer(b"", 2 * self.dio_bytes)
        self._call("DIO_QOR_DebounceReadAll", buf)
        return buf.raw[:2 * self.dio_bytes]

    def dio_read_images(self, images):
        """Reads the whole port `images` times in a row: a numpy uint8 array of one row
        per image read (fewer rows when the device answered short)."""
        np = numpy()
        images = _checks.integer("images", images, (1, _checks.U32[1] // max(self.dio_bytes, 1)))
        data = np.zeros((images, self.dio_bytes), dtype=np.uint8)
        length = ctypes.c_uint32(data.nbytes)
        self._call("DIO_QOR_ReadAllString", data.ctypes.data_as(ctypes.c_void_p), ctypes.byref(length))
        return data[:length.value // max(self.dio_bytes, 1)]

    def dac_range_limits(self, limits):
        """Stores the D/A range limits (32 bytes) in the device's EEPROM."""
        limits = _checks.table("range limits", limits, _checks.RANGE_LIMIT_BYTES, exact=_checks.RANGE_LIMIT_BYTES)
        self._call("DAC_QOR_SetRangeLimits", byte_buffer(limits, len(limits)))

    def dac_clear_range_limits(self):
        self._call("DAC_QOR_ClearRangeLimits")

    # The newer firmware's features
    def dio_debounce_config(self, block):
        """Writes the debounce configuration block (at most 1024 bytes)."""
        buf, length = _sized(_checks.table("debounce configuration", block, _checks.BLOCK_BYTES))
        self._call("DIO_Deb_SetConfig", buf, ctypes.byref(length))

    def dio_read_debounced(self):
        """The debounced port, one byte per port byte."""
        buf = byte_buffer(b"", self.dio_bytes)
        self._call("DIO_Deb_ReadAll", buf)
        return buf.raw[:self.dio_bytes]

    def dio_latch_divisor(self, divisor):
        """Sets the input latches' divisor (a byte)."""
        self._call("DIO_Latch_SetDivisor", ctypes.byref(ctypes.c_uint8(_checks.integer("latch divisor", divisor,
                                                                                         _checks.BYTE))))

    def dio_latch_reset(self):
        """Clears the input latches (by reading them)."""
        self._call("DIO_Latch_Reset")

    def dio_latches(self):
        """The three latch blocks in the library's order (the device reply's blocks 1, 2
        and 0), one byte per port byte each, as three bytes objects."""
        size = max(self.dio_bytes, 1)
        blocks = [byte_buffer(b"", size) for _ in range(3)]
        length = ctypes.c_uint32(self.dio_bytes)
        self._call("DIO_Latch_Read", *blocks, ctypes.byref(length))
        got = min(length.value, self.dio_bytes)
        return tuple(block.raw[:got] for block in blocks)

    def dio_automap_clear(self):
        self._call("DIO_Automap_ClearTable")

    def dio_automap_table(self, table):
        """Writes the automap table: 2-byte entries, at most 64 bytes."""
        buf, length = _sized(_checks.table("automap table", table, _checks.AUTOMAP_BYTES, entry=2))
        self._call("DIO_Automap_SetTable", buf, ctypes.byref(length))

    def dio_automap_add(self, entry):
        """Adds one 2-byte entry to the automap table."""
        entry = _checks.table("automap entry", entry, 2, exact=2)
        self._call("DIO_Automap_AddEntry", byte_buffer(entry, 2))

    def dio_pwm(self, table):
        """Starts pulse-width modulation from a table of 2-byte entries, at most 16 bytes."""
        buf, length = _sized(_checks.table("PWM table", table, _checks.PWM_BYTES, entry=2))
        self._call("DIO_PWM_Start", buf, ctypes.byref(length))
