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

if [ -x scripts/cross-windows.sh ]; then
  bash scripts/cross-windows.sh
fi
