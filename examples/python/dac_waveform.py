"""A D/A waveform: one second of a 50 Hz sine on output 0, 10,000 points per second (one
output: a point is one sample)."""
import numpy as np

import kavrix

for dev in kavrix.devices():
    t = np.arange(10000) / 10000.0
    wave = np.rint(2047.5 + 2047.0 * np.sin(2 * np.pi * 50 * t)).astype(np.uint16)
    try:
        clock = dev.dac_stream(wave, hz=10000)
    except kavrix.KavrixError as e:
        if e.name == "ERROR_BAD_TOKEN_TYPE":  # no D/A stream on this device
            continue
        raise
    print(f"device {dev.index}: {len(wave)} points sent at {clock:.3f} Hz, checksum {int(wave.sum()) % 2**32}")
    break
else:
    print("no device with a D/A stream")
    raise SystemExit(3)
