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
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
