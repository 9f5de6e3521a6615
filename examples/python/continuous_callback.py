"""Continuous acquisition with a callback: channels 0 to 3, 10,000 scans per second (a
scan converts each channel once here: 40,000 samples per second) into a numpy array
until 50,000 samples have come."""
import threading

import numpy as np

from _common import first_bulk_analog_device

dev = first_bulk_analog_device()
if dev is None:
    print("no device with bulk analog input")
    raise SystemExit(3)

blocks, enough = [], threading.Event()


def on_buffer(samples):  # runs on the library's thread; samples is a copy, keep it
    blocks.append(samples)
    if sum(len(b) for b in blocks) >= 50000:
        enough.set()


# The rate is of scans: each converts every channel of the scan range 1 + oversample
# times, so the samples per second are the rate x channels x conversions.
CHANNELS, CONVERSIONS = 4, 1
dev.adc_channels(0, CHANNELS - 1)
dev.adc_oversample(CONVERSIONS - 1)
with dev.adc_continuous(callback=on_buffer, hz=10000) as acq:  # 10,000 scans per second
    print(f"device {dev.index}: acquiring at {acq.hz:.1f} scans/s ({acq.hz * CHANNELS * CONVERSIONS:.0f} samples/s: "
          f"{CHANNELS} channels, {CONVERSIONS} conversion each)")
    enough.wait(timeout=20)
data = np.concatenate(blocks)
print(f"received {len(data)} samples in {acq.buffers_delivered} buffers "
      f"({acq.buffers_grown} added to the pool); first {data[0]}, mean {data.mean():.1f}")
