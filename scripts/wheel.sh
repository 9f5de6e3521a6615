#!/usr/bin/env bash
# Builds the Python package as a wheel that carries the library, so that
# `pip install kavrix-*.whl` is all a user needs: the package finds its own copy first.
#
#   scripts/wheel.sh [BUILD_DIR]                     # the Linux wheel, with BUILD_DIR/library/libkavrix.so
#                                                      # (and BUILD_DIR/recording/libkavrix_record.so when built:
#                                                      # save() and Recorder; it needs libhdf5 and libzip installed)
#   scripts/wheel.sh --windows KAVRIX.dll [BUILD_DIR] # the Windows wheel (win_amd64), with that DLL
#
# BUILD_DIR defaults to build; the wheel lands in BUILD_DIR/wheel/ and the script prints
# its path. The package is copied to a staging folder with the library beside it, so the
# checkout stays as it is. The wheel is built offline with Debian's python3-build,
# python3-wheel and python3-setuptools (no isolated environment, nothing from an index).
#
# The wheel is tagged py3-none-<platform>: any Python 3 can use it (the package is plain
# Python over ctypes), but only on the platform the library was built for, which the tag
# takes from the library itself (linux_x86_64, linux_aarch64 for a cross-built one...).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3

windows_dll=
if [ "${1:-}" = "--windows" ]; then
  [ $# -ge 2 ] || { echo "wheel: --windows needs the path of KAVRIX.dll" >&2; exit 2; }
  windows_dll=$2
  shift 2
fi
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

if ! "$python" -c "import build, wheel, setuptools" 2>/dev/null; then
  echo "wheel: $python needs the modules build, wheel and setuptools (Debian: python3-build python3-wheel python3-setuptools)" >&2
  exit 1
fi

if [ -n "$windows_dll" ]; then
  library=$windows_dll
  library_name=KAVRIX.dll
  platform=win_amd64
  # A 32-bit or non-Windows file would install fine and fail only when loaded on a user's machine.
  "$python" - "$library" <<'EOF' || exit 1
import struct, sys
path = sys.argv[1]
try:
    with open(path, "rb") as f:
        head = f.read(4096)
except OSError as e:
    sys.exit(f"wheel: cannot read {path}: {e.strerror}")
ok = head[:2] == b"MZ" and len(head) >= 0x40
if ok:
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    ok = pe + 6 <= len(head) and head[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", head, pe + 4)[0] == 0x8664
if not ok:
    sys.exit(f"wheel: {path} is not a 64-bit (x86-64) Windows DLL")
EOF
else
  library=$build/library/libkavrix.so
  library_name=libkavrix.so
  if [ ! -e "$library" ]; then
    echo "wheel: no library at $library; build it first: cmake -S . -B ${1:-build} -G Ninja && ninja -C ${1:-build} kavrix" >&2
    exit 1
  fi
  # The tag names the machine the library was built for (a cross-built one included),
  # read from its ELF header rather than from the machine building the wheel.
  platform=$("$python" - "$library" <<'ELF'
import struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    head = f.read(20)
machines = {62: "x86_64", 183: "aarch64", 3: "i686", 40: "armv7l"}
if head[:4] != b"\x7fELF" or len(head) < 20:
    sys.exit(f"wheel: {path} is not an ELF shared library")
machine = struct.unpack_from("<H" if head[5] == 1 else ">H", head, 18)[0]
if machine not in machines:
    sys.exit(f"wheel: {path} is built for ELF machine {machine}, which has no wheel platform tag here")
print("linux_" + machines[machine])
ELF
) || exit 1
fi

stage=$build/wheel-stage/$platform
out=$build/wheel
rm -rf "$stage"
mkdir -p "$stage" "$out"
# The package without its tests, earlier builds or a library a developer copied beside it.
(cd bindings/python && tar --exclude=__pycache__ --exclude='*.egg-info' --exclude=build --exclude=dist \
  --exclude='libkavrix.so*' --exclude='libkavrix_record.so*' --exclude=KAVRIX.dll -cf - pyproject.toml kavrix) |
  (cd "$stage" && tar -xf -)
cp -L "$library" "$stage/kavrix/$library_name"
# The recording library, when this build has it, beside the device library.
record=$build/recording/libkavrix_record.so
if [ -z "$windows_dll" ] && [ -e "$record" ]; then
  cp -L "$record" "$stage/kavrix/libkavrix_record.so"
  command -v strip >/dev/null && strip --strip-debug "$stage/kavrix/libkavrix_record.so" 2>/dev/null || true
fi
# A RelWithDebInfo library is mostly debug information; users get the code alone.
# (The host's strip may not know a cross-built library's machine: then it ships as built.)
if [ -z "$windows_dll" ] && command -v strip >/dev/null; then
  strip --strip-debug "$stage/kavrix/$library_name" 2>/dev/null || cp -L "$library" "$stage/kavrix/$library_name"
fi
cat > "$stage/setup.cfg" <<EOF
[bdist_wheel]
python_tag = py3
plat_name = $platform
EOF

rm -f "$out"/kavrix-*-py3-none-"$platform".whl
(cd "$stage" && "$python" -m build --wheel --no-isolation --outdir "$out" . >"$stage/build.log" 2>&1) || {
  cat "$stage/build.log" >&2
  echo "wheel: the build failed (log above)" >&2
  exit 1
}
wheel=$(ls "$out"/kavrix-*-py3-none-"$platform".whl)
echo "$wheel"
