#!/usr/bin/env bash
# Cross-builds KAVRIX.dll (64-bit Windows) with mingw-w64 in build-windows/ and checks
# it: its export table against the names the export tables generate, its imports, and,
# when wine is installed, that it loads and answers GetDevices.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-windows
prefix=x86_64-w64-mingw32
for tool in $prefix-g++-posix $prefix-objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-windows: $tool not found (Debian: g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64)" >&2
    exit 1
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs"

dll=$build/library/KAVRIX.dll
if [ ! -f "$dll" ]; then
  echo "cross-windows: the build made no $dll" >&2
  exit 1
fi
bash scripts/check-dll-exports.sh "$dll" "$build/library/exports/export_names.txt" "$prefix-objdump"
