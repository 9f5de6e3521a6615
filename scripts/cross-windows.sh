#!/usr/bin/env bash
# Cross-builds KAVRIX.dll (64-bit Windows) with mingw-w64 in build-windows/, with the
# simulator, the command-line tool and the library's test suites as Windows programs,
# and checks it: its export table against the names the export tables generate, its
# imports, that it loads on the native backend (a console program under wine), and the
# test suites run under wine against it twice: on the simulated host, and through the
# Windows backend over stand-ins of Windows' USB stack.
#
#   scripts/cross-windows.sh [--build-only]
#
# Each phase prints its time. Without wine only the build and the export check run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
. scripts/lib/configure.sh

build=build-windows
prefix=x86_64-w64-mingw32
for tool in $prefix-g++-posix $prefix-objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-windows: $tool not found (Debian: g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64)" >&2
    exit 1
  fi
done
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1

# A prefix of our own in the build directory, made on first use.
export WINEPREFIX="$PWD/$build/wine-prefix"

phase_begin "Windows build"
kavrix_configure "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIX_BUILD_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine-run.sh"
cmake --build "$build" -j"$kavrix_jobs"
phase_end

dll=$build/bin/KAVRIX.dll
if [ ! -f "$dll" ]; then
  echo "cross-windows: the build made no $dll" >&2
  exit 1
fi
bash scripts/check-dll-exports.sh "$dll" "$build/library/exports/export_names.txt" "$prefix-objdump"

# The load check and the test suites need wine.
if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
  echo "cross-windows: wine not installed, load check and test suites skipped"
  exit 0
fi
[ "$build_only" -eq 1 ] && exit 0

# The load check: a console program loads the DLL with LoadLibraryA on the native
# backend (which runs the load-time binding and discovery), calls exports under their
# plain, underscore and VB names through GetProcAddress, and unloads the DLL. Wine has a
# WinUSB.dll and no devices of ours, so nothing is found.
phase_begin "Windows load check under wine"
$prefix-g++-posix -std=c++20 -O2 -Wall -Wextra -static -o "$build/loadcheck.exe" scripts/loadcheck.cpp
mkdir -p "$build/loadcheck"
cp "$dll" "$build/loadcheck.exe" "$build/loadcheck/"
status=0
(cd "$build/loadcheck" && env -u KAVRIX_BACKEND -u KAVRIX_SIM_BENCH timeout 300 ../../scripts/wine-run.sh loadcheck.exe) |
  tr -d '\r' || status=$?
if [ "$status" -ne 0 ]; then
  echo "cross-windows: the load check under wine failed (exit $status)" >&2
  exit 1
fi
phase_end

# The library's test suites, one wine start per suite. They run twice: on the simulated
# host, and through the Windows backend itself (KAVRIX.dll as built, on the native
# backend), whose SetupAPI enumeration, device files, legacy-driver requests and WinUSB
# calls reach stand-ins of Windows' USB stack answered by the same simulator
# (tests/support/win32_standins). Both modes' suites run in one ctest, two at a time: a
# suite is one wine process, most of whose time is spent waiting on its streams' clocks,
# so two beside each other take about 80 s where one after another took about 130. One
# line per suite and mode, then the count.
phase_begin "Windows test suites under wine (both modes, two at a time)"
log=$(mktemp)
status=0
(cd "$build" && ctest --output-on-failure -j"$kavrix_jobs") >"$log" 2>&1 || status=$?
tr -d '\r' <"$log"
# ctest's lines " 3/18 Test  #3: win32.core ......   Passed   61.20 sec"; the suites of
# the Win32-backend mode are named win32.<suite>.
summary=$(tr -d '\r' <"$log" |
  sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: \([^ ]*\) [ .]*\(.*\)$/\1 \2/p' |
  sort |
  awk '{
      name = $1; mode = "simulated host"
      if (sub(/^win32\./, "", name)) mode = "Win32 backend"
      ok = ($2 == "Passed"); passed[mode] += ok; total[mode]++
      result = $2; sub(/^\*+/, "", result)
      printf "wine: %-10s %-16s %-8s %s s\n", name, "(" mode ")", ok ? "passed" : tolower(result), $(NF - 1)
    } END { printf "%d %d %d %d\n", passed["simulated host"], total["simulated host"], passed["Win32 backend"], total["Win32 backend"] }')
rm -f "$log"
phase_end
echo "$summary" | sed '$d'
read -r sim_passed sim_total passed total <<<"$(echo "$summary" | tail -n 1)"

echo "wine: $sim_passed of $sim_total suites passed (simulated host), $passed of $total (Win32 backend)"
if [ "$status" -ne 0 ] || [ "$sim_passed" -ne "$sim_total" ] || [ "$passed" -ne "$total" ] ||
   [ "$sim_total" -eq 0 ] || [ "$total" -eq 0 ]; then
  exit 1
fi
