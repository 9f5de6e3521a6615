"""Digital I/O: every line an output, a pattern written, one bit set, the port read back."""
import kavrix

dev = kavrix.device()  # the first device
dev.dio_configure(outputs=b"\xff" * 4, data=bytes(dev.dio_bytes))
dev.dio_write_byte(0, 0xA5)
dev.dio_write_bit(9, True)  # byte 1, bit 1
print("port:", dev.dio_read().hex(" ").upper())
print("bit 9:", int(dev.dio_read_bit(9)))
