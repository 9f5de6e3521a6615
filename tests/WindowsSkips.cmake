# Tests that cannot run under wine, each as "<suite>:<Test.Name>" (a gtest pattern) with
# the reason above it. They are skipped in the Windows run only; on Linux they all run.
set(KAVRIX_WINDOWS_SKIPS
  # Reads a counter loaded with 0x4321 and expects it to have moved fewer than 2,000
  # ticks of the simulated 10 MHz clock (0.2 ms) between the load and the read. Two
  # calls through wine take longer than that: the counter has counted past zero and
  # wrapped (seen: 0x7012).
  "digital:CounterTest.ReadAllAndLatchedCoverEveryBlock"
)
