"""Continuous acquisition with a callback: 10,000 samples a second into a numpy array
until 50,000 have come."""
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


with dev.adc_continuous(callback=on_buffer, hz=10000) as acq:
    print(f"device {dev.index}: acquiring at {acq.hz:.1f} samples/s")
    enough.wait(timeout=20)
data = np.concatenate(blocks)
print(f"received {len(data)} samples in {acq.buffers_delivered} buffers "
      f"({acq.buffers_grown} added to the pool); first {data[0]}, mean {data.mean():.1f}")
