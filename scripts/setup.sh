#!/usr/bin/env bash
# Installs every build dependency from Debian packages. Idempotent and quiet when
# everything is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  ninja-build ccache  # every configuration: Ninja, through the compiler cache
  clang-format        # the quick loop's check of the changed lines
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libusb-1.0-0-dev dpkg-dev file
  python3         # the Python package (bindings/python) and its examples
  python3-pytest  # the Python package's tests
  python3-numpy   # the Python package's arrays of samples
  python3-venv python3-wheel python3-setuptools python3-build  # the package by pip and its wheel, tested
  doxygen         # the API reference (scripts/docs.sh)
  libhdf5-dev libzip-dev  # the recording writers (recording/)
  sigrok-cli python3-h5py hdf5-tools  # outside readers of the recordings, in their tests
  mono-mcs mono-runtime nunit-console libnunit-cil-dev  # the C# binding and its NUnit suite
  # the fuzzers (fuzz/, scripts/fuzz.sh): clang and its libFuzzer runtime
  clang libclang-rt-14-dev
  umockdev libumockdev-dev  # the libusb backend through the real libusb, devices at the kernel's boundary
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32  # the PCI tools as 32-bit Windows programs
  g++-aarch64-linux-gnu qemu-user  # the 64-bit ARM build and its suites under emulation
  libusb-1.0-0-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64
  xvfb x11-apps pulseview  # windows on a virtual screen: the screenshots and the wine window tests
  valgrind strace  # the instruction and system-call counts (scripts/bench.sh --instructions)
)

# wine32 and the ARM build's libraries come from Debian's other architectures.
foreign=(i386 arm64)

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

added_arch=0
for arch in "${foreign[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo_cmd dpkg --add-architecture "$arch"
    added_arch=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ "$added_arch" -eq 1 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
