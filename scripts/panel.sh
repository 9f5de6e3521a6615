#!/usr/bin/env bash
# Set up, build, and open the test panel kavrix-panel on the simulator's default bench.
# Arguments go to the panel: scripts/panel.sh --bench my-bench.json opens a bench file
# instead. Without a display, QT_QPA_PLATFORM=offscreen runs it invisibly.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/configure.sh

bash scripts/setup.sh
kavrix_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target kavrix-panel >/dev/null
if [ $# -eq 0 ]; then set -- --sim; fi
exec ./build/tools/panel/kavrix-panel "$@"
