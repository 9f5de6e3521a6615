#!/usr/bin/env bash
# Cross-builds the library for 64-bit ARM Linux (a Raspberry Pi with a 64-bit system)
# with Debian's g++-aarch64-linux-gnu in build-arm64/: the library with its simulator,
# the command-line tool and the test suites of the core, identity, digital, stream, A/D
# and D/A families, which it runs under qemu-user (each suite program, and the tool the
# suites start, through qemu-aarch64); then makes the arm64 Debian package.
#
#   scripts/cross-arm64.sh [--build-only] [CMAKE ARGUMENTS...]
#
# Further arguments go to CMake (for example -DKAVRIX_USB_VID=4B58, which puts the udev
# rule and /etc/kavrix/usb.conf into the package).
#
# Each phase prints its time; the last line gives the suites' pass counts.
#
# Needs (Debian, with arm64 added: dpkg --add-architecture arm64 && apt-get update):
# g++-aarch64-linux-gnu qemu-user libusb-1.0-0-dev:arm64 libstdc++6:arm64
# libgtest-dev:arm64 libgmock-dev:arm64. The arm64 C and C++ runtimes of multiarch are
# what qemu-aarch64 loads the programs with, as on the board itself.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
. scripts/lib/configure.sh

build=build-arm64
prefix=aarch64-linux-gnu
suites=(core identity digital stream analog_in analog_out)

for tool in $prefix-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-arm64: $tool not found (Debian: g++-aarch64-linux-gnu, qemu-user)" >&2
    exit 1
  fi
done
for file in /usr/lib/$prefix/libusb-1.0.so /usr/lib/$prefix/libgtest.a /usr/lib/$prefix/libstdc++.so.6; do
  if [ ! -e "$file" ]; then
    echo "cross-arm64: $file not found (Debian, arm64 added: libusb-1.0-0-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64)" >&2
    exit 1
  fi
done
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi

targets=(kavrix kavrix-tool)
for s in "${suites[@]}"; do targets+=("${s}_tests"); done

# Only what a board needs and what the suites test: no Qt programs, PCI tools, benches,
# examples, fuzzers, recordings (HDF5 and libzip of arm64 are not asked for) or C#
# binding (KAVRIX_MCS set to a false value keeps the top level from looking for Mono).
phase_begin "arm64 build"
kavrix_configure "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIX_BUILD_TESTS=ON \
  -DKAVRIX_BUILD_PANEL=OFF -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF \
  -DKAVRIX_BUILD_EXAMPLES=OFF -DKAVRIX_FUZZ=OFF -DKAVRIX_MCS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_HDF5=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64 "$@"
cmake --build "$build" -j"$kavrix_jobs" --target "${targets[@]}"
phase_end

phase_begin "arm64 Debian package"
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$PWD/deb" >/dev/null)
deb=$(ls "$build"/deb/*.deb)
arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$arch" != arm64 ]; then
  echo "cross-arm64: $deb is for $arch, not arm64" >&2
  exit 1
fi
contents=$(dpkg-deb -c "$deb")
for f in 'usr/bin/kavrix$' 'usr/lib/(.*/)?libkavrix\.so\.0' 'usr/include/kavrix/kavrix\.h$'; do
  grep -Eq -- "$f" <<<"$contents" || { echo "cross-arm64: $(basename "$deb") lacks $f" >&2; exit 1; }
done
echo "cross-arm64: $deb (Depends: $(dpkg-deb -f "$deb" Depends))"
phase_end

[ "$build_only" -eq 1 ] && exit 0

# The suites' tests as many at a time as there are processors, as on the host: each is
# one emulated process, and under emulation every instruction costs several, but the
# streams they time keep well inside their limits two at a time on 2 cores (three runs
# of -j2: 58-61 s each, all passed, against 121 s one at a time).
phase_begin "arm64 test suites under qemu-user"
label="^($(IFS='|'; echo "${suites[*]}"))\$"
log=$build/ctest-arm64.log
status=0
(cd "$build" && ctest -L "$label" --output-on-failure --timeout 1200 -j"$kavrix_jobs") | tee "$log" || status=$?
phase_end

# ctest's "NN% tests passed, F tests failed out of T" as counts.
summary=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -1)
if [ -n "$summary" ]; then
  read -r failed total <<<"$summary"
  echo "cross-arm64: $((total - failed)) of $total tests passed, $failed failed (suites: ${suites[*]}; aarch64 under qemu-user)"
else
  echo "cross-arm64: no test summary (ctest exit $status)"
fi
exit "$status"
