"""Ring acquisition to CSV: channels 0 to 3 at 1,000 scans per second (4,000 samples per
second), 200 scans read back in volts and written as CSV (to the file named by the first
argument, else stdout)."""
import csv
import sys

from _common import first_bulk_analog_device

dev = first_bulk_analog_device()
if dev is None:
    print("no device with bulk analog input")
    raise SystemExit(3)
for channel in range(4):
    dev.adc_range(channel, 1)  # -10 to +10 V
dev.adc_oversample(0)
with dev.adc_ring(hz=1000, channels=(0, 3), ring_bytes=1 << 16) as ring:
    scans = ring.read(200, timeout=-10)  # all 200 within 10 s, or none
out = open(sys.argv[1], "w", newline="") if len(sys.argv) > 1 else sys.stdout
writer = csv.writer(out)
writer.writerow(["scan", "ch0", "ch1", "ch2", "ch3"])
for i, scan in enumerate(scans):
    writer.writerow([i] + [f"{v:.5f}" for v in scan])
out.flush()
print(f"{len(scans)} scans at {ring.hz:.1f} scans/s written", file=sys.stderr)
