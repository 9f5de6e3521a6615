"""Lists the devices the library found."""
import kavrix

found = kavrix.devices()
if not found:
    print("no devices found")
    raise SystemExit(3)
for dev in found:
    try:
        serial = f"0x{dev.serial_number:016X}"
    except kavrix.KavrixError as e:
        serial = f"unknown ({e.name})"
    print(f"device {dev.index}: PID 0x{dev.pid:04X} \"{dev.name}\", {dev.dio_bytes} digital bytes, "
          f"{dev.counters} counters, serial {serial}")
