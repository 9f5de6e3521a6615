#!/usr/bin/env bash
# Set up, build, and list the devices of the simulator's default bench with kavrix.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/configure.sh

bash scripts/setup.sh
kavrix_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target kavrix-tool >/dev/null
./build/tools/kavrix/kavrix --sim list
