#!/usr/bin/env bash
# Set up, build and run every test: the library and its tools against the simulator,
# the PCI card tools offscreen, then the Windows cross-build and its export check.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

# The suites whose workers run beside the application's threads, again under
# ThreadSanitizer. The command-line tool's tests are left out there: they run the tool
# as a child process against wall-clock limits, and one of them drives a ring reader
# that is lapped on purpose, a race the library detects after the fact and reports.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_TSAN=ON \
  -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target stream_tests analog_in_tests analog_out_tests kavrix-tool
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" -L 'stream|analog_in|analog_out' -E 'ToolTest\.')

if [ -x scripts/cross-windows.sh ]; then
  bash scripts/cross-windows.sh
fi
