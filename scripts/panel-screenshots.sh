#!/usr/bin/env bash
# Renders each page of kavrix-panel offscreen, on the simulator's default bench, to
# docs/panel-*.png (shown in the README).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
. "$root/scripts/lib/configure.sh"
kavrix_configure "$build"
cmake --build "$build" -j2 --target kavrix-panel-screenshots >/dev/null
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/tools/panel/kavrix-panel-screenshots" "$root/docs"
