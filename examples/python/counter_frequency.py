"""Counter frequency output: a square wave on counter 2 of block 0, then stopped."""
import sys

import kavrix

wanted = float(sys.argv[1]) if len(sys.argv) > 1 else 1000.0
dev = kavrix.device()
print(f"asked {wanted:.3f} Hz, counter output {dev.ctr_frequency(0, wanted):.3f} Hz")
dev.ctr_frequency(0, 0)  # a rate of 0 stops the output
print("output stopped")
