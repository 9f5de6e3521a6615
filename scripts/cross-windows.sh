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

# Load check under wine, when it is installed: a console program loads the DLL with
# LoadLibraryA (which runs the load-time binding and discovery), calls GetDevices under
# its three names, closes two slots that never held a device, and unloads the DLL. Wine
# has a WinUSB.dll and no devices of ours, so every mask is 0.
wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$candidate" >/dev/null; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [ -z "$wine" ]; then
  echo "cross-windows: wine not installed, load check skipped"
  exit 0
fi

check=$build/loadcheck
mkdir -p "$check"
cp "$dll" "$check/"
cat >"$check/loadcheck.cpp" <<'SOURCE'
#include <windows.h>

#include <cstdio>

using GetDevicesFn = unsigned(WINAPI*)();
using CloseDeviceFn = unsigned(WINAPI*)(unsigned);

template <typename Fn>
Fn Entry(HMODULE m, const char* name) {
  auto p = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
  if (!p) std::printf("loadcheck: %s is not exported\n", name);
  return p;
}

int main() {
  HMODULE m = LoadLibraryA("KAVRIX.dll");
  if (!m) {
    std::printf("loadcheck: LoadLibraryA(KAVRIX.dll) failed, error %lu\n", GetLastError());
    return 1;
  }
  int failures = 0;
  const char* const names[] = {"GetDevices", "_GetDevices", "VBGetDevices"};
  for (const char* name : names) {
    auto fn = Entry<GetDevicesFn>(m, name);
    if (!fn) {
      ++failures;
      continue;
    }
    const unsigned mask = fn();
    if (mask != 0) {
      std::printf("loadcheck: %s answered 0x%08X on a machine without devices\n", name, mask);
      ++failures;
    }
  }
  struct {
    unsigned index, expected;
  } closes[] = {{0, ERROR_INVALID_HANDLE}, {32, ERROR_INVALID_INDEX}};
  if (auto close = Entry<CloseDeviceFn>(m, "KAVRIX_CloseDevice")) {
    for (const auto& c : closes) {
      const unsigned r = close(c.index);
      if (r != c.expected) {
        std::printf("loadcheck: KAVRIX_CloseDevice(%u) answered %u, expected %u\n", c.index, r, c.expected);
        ++failures;
      }
    }
  } else {
    ++failures;
  }
  if (!FreeLibrary(m)) {
    std::printf("loadcheck: FreeLibrary failed, error %lu\n", GetLastError());
    ++failures;
  }
  if (failures == 0) std::printf("loadcheck: KAVRIX.dll loads, answers and unloads\n");
  return failures == 0 ? 0 : 1;
}
SOURCE
$prefix-g++-posix -std=c++20 -O2 -Wall -Wextra -static -o "$check/loadcheck.exe" "$check/loadcheck.cpp"

# A prefix of our own in the build directory; no Mono or Gecko installer prompts.
export WINEPREFIX="$PWD/$check/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The first start creates the prefix and reports on it; that report is not ours.
[ -d "$WINEPREFIX" ] || timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
status=0
(cd "$check" && timeout 300 "$wine" loadcheck.exe) | tr -d '\r' || status=$?
if [ "$status" -ne 0 ]; then
  echo "cross-windows: the load check under wine failed (exit $status)" >&2
  exit 1
fi
