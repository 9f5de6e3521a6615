#!/usr/bin/env bash
# Streams continuous A/D (a channel that counts its own conversions) and a D/A waveform
# together against the simulator for MINUTES minutes, checking every sample.
#   scripts/soak.sh MINUTES [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/configure.sh

minutes=${1:?usage: scripts/soak.sh MINUTES [BUILD_DIR]}
build=${2:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  kavrix_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target soak_tests
KAVRIX_BACKEND=sim KAVRIX_SOAK_SECONDS=$((minutes * 60)) exec "$build/tests/soak_tests"
