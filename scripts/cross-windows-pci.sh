#!/usr/bin/env bash
# Cross-builds the PCI card tools as 32-bit Windows programs with mingw-w64 (i686) in
# build-windows-pci/: Drelling.exe and PELMORFind.exe with their Win32 windows, the
# stand-in PELMOR.dll they load by name, and the window test program. Then, under wine
# (its 32-bit side) on a private Xvfb display:
#   - PELMORFind.exe /ADDREG /NOSHOW writes the registry values of the test bench's
#     cards into both registry views; `wine reg export` of each view must equal, byte
#     for byte on the values, what the Linux PELMORFind writes for the same bench;
#   - the test program drives both windows through their controls' messages and checks
#     what they show and what the stand-in saw, then makes PELMORFind's rights test and
#     its "runas" start of PELMORFind.exe /ADDREG, which must export at once.
#
#   scripts/cross-windows-pci.sh [--build-only] [--screenshots]
#
# --screenshots also writes the two windows' pictures to docs/ (drelling-wine.png,
# pelmorfind-wine.png). Each phase prints its time. Without wine's 32-bit side or Xvfb
# only the build and its checks run. The comparison builds the Linux PELMORFind (Qt 6) in
# build-pci/ (PCI_LINUX_BUILD names another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
. scripts/lib/configure.sh

build=build-windows-pci
linux_build=${PCI_LINUX_BUILD:-build-pci}
prefix=i686-w64-mingw32
build_only=0
screenshots=0
for argument in "$@"; do
  case $argument in
    --build-only) build_only=1 ;;
    --screenshots) screenshots=1 ;;
    *) echo "usage: $0 [--build-only] [--screenshots]" >&2; exit 2 ;;
  esac
done
for tool in $prefix-g++-posix $prefix-objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-windows-pci: $tool not found (Debian: g++-mingw-w64-i686-posix, binutils-mingw-w64-i686)" >&2
    exit 1
  fi
done

phase_begin "Windows PCI tools build (32-bit)"
kavrix_configure "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIX_ONLY_PCI=ON -DKAVRIX_BUILD_TESTS=OFF
cmake --build "$build" -j"$kavrix_jobs"
bin=$build/bin
for file in Drelling.exe PELMORFind.exe PELMOR.dll pci_window_test.exe; do
  if [ ! -f "$bin/$file" ]; then
    echo "cross-windows-pci: the build made no $bin/$file" >&2
    exit 1
  fi
done
# The programs are 32-bit, load PELMOR.dll at run time (no import of it) and need no
# DLL beside the system's; the stand-in exports every entry the programs use.
for file in Drelling.exe PELMORFind.exe PELMOR.dll; do
  if ! $prefix-objdump -f "$bin/$file" | grep -q 'file format pei-i386'; then
    echo "cross-windows-pci: $file is not a 32-bit Windows program" >&2
    exit 1
  fi
  imports=$($prefix-objdump -p "$bin/$file" | awk '/DLL Name:/ { print $3 }' | tr 'a-z' 'A-Z' | sort -u)
  for dll in $imports; do
    case $dll in
      KERNEL32.DLL | USER32.DLL | GDI32.DLL | ADVAPI32.DLL | SHELL32.DLL | SHLWAPI.DLL | MSVCRT.DLL) ;;
      *) echo "cross-windows-pci: $file imports $dll" >&2; exit 1 ;;
    esac
  done
done
exports=$($prefix-objdump -p "$bin/PELMOR.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ { print $NF }')
for name in $(awk '/^    [A-Za-z]/ { print $1 }' pci-driver/PELMOR.def); do
  if ! grep -qx "$name" <<<"$exports"; then
    echo "cross-windows-pci: the stand-in PELMOR.dll does not export $name" >&2
    exit 1
  fi
done
phase_end
[ "$build_only" -eq 1 ] && exit 0

# Wine's 32-bit side (Debian: dpkg --add-architecture i386; apt-get install wine32).
if [ ! -x /usr/lib/wine/wine ] && ! command -v wine >/dev/null; then
  echo "cross-windows-pci: wine's 32-bit side not installed (Debian: wine32 from the i386 architecture); wine tests skipped"
  exit 0
fi
if ! command -v Xvfb >/dev/null; then
  echo "cross-windows-pci: Xvfb not found (Debian: xvfb); wine tests skipped"
  exit 0
fi

phase_begin "Linux PELMORFind build (registry values to compare with)"
kavrix_configure "$linux_build" -DKAVRIX_ONLY_PCI=ON
cmake --build "$linux_build" -j"$kavrix_jobs" --target PELMORFind pelmorfind_reg_values
phase_end

work=$PWD/$build/wine-tests
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$PWD/$build/wine-prefix"
# Even a hidden window needs a display: a private X server for the run.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# At the end, wine's processes of this prefix go first, then the display they use.
trap '"$wineserver" -k >/dev/null 2>&1 || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  sleep 0.2
done
export DISPLAY=":$(head -n1 "$work/display")"
wine() { (cd "$bin" && timeout 300 "$OLDPWD/scripts/wine-run.sh" "$@"); }
cp tests/pci/win32/bench.json "$bin/bench.json"
export PELMOR_SIM_CARDS=bench.json
key='HKLM\Software\OSTREL\Brimlet\Parameters'

phase_begin "PELMORFind /ADDREG /NOSHOW under wine, against the Linux export"
wine cmd /c exit 0 >/dev/null 2>&1  # the prefix, on first use
for view in 32 64; do wine reg delete "$key" /f /reg:$view >/dev/null 2>&1 || true; done
wine PELMORFind.exe /ADDREG /NOSHOW
# The Linux program runs as an administrator here (effective user 0) or is told to ask.
linux_switch=/ADDREG
[ "$(id -u)" -eq 0 ] || linux_switch=/ADMINORADDREG
PELMOR_SIM_CARDS="$PWD/tests/pci/win32/bench.json" PELMOR_REGISTRY_ROOT="$work/linux-registry" \
  QT_QPA_PLATFORM=offscreen timeout 60 "$linux_build/pci-bin/PELMORFind" $linux_switch /NOSHOW 2>/dev/null
PELMOR_REGISTRY_ROOT="$work/linux-registry" "$linux_build/pci-bin/pelmorfind_reg_values" 32 >"$work/linux-values.txt"
status=0
# A 32-bit program on 64-bit Windows writes both views (wine's prefix is 64-bit).
for view in 32 64; do
  wine reg query "$key" /v NumDevices /reg:$view | tr -d '\r' | grep -q 'NumDevices *REG_DWORD *0x3$' || {
    echo "cross-windows-pci: NumDevices is not 3 in the $view-bit view" >&2
    status=1
  }
  wine reg export "$key" "exported-$view.reg" /reg:$view /y >/dev/null
  # The export file is UTF-16; its values are the lines after the key's line.
  iconv -f UTF-16 -t UTF-8 "$bin/exported-$view.reg" | sed '1,/^\[/d' | sed '/^\r$/,$d' >"$work/wine-values-$view.txt"
  rm -f "$bin/exported-$view.reg"
  if cmp -s "$work/linux-values.txt" "$work/wine-values-$view.txt"; then
    echo "cross-windows-pci: $view-bit view: the values equal the Linux export's ($(wc -c <"$work/linux-values.txt") bytes)"
  else
    echo "cross-windows-pci: $view-bit view: the values differ from the Linux export's:" >&2
    diff "$work/linux-values.txt" "$work/wine-values-$view.txt" >&2 || true
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
phase_end

phase_begin "Drelling and PELMORFind windows under wine"
wine pci_window_test.exe drelling state.json drelling.bmp | tr -d '\r'
wine pci_window_test.exe find pelmorfind.bmp | tr -d '\r'
# No cards and no kernel driver: the warning first, then the no-cards window.
wine pci_window_test.exe no-driver | tr -d '\r'
# The rights test and the "runas" start of PELMORFind.exe /ADDREG, through the calls the
# program makes (wine starts it without a prompt; its user is an administrator).
wine pci_window_test.exe elevation | tr -d '\r'
echo "cross-windows-pci: both windows and the elevation calls passed"
phase_end

if [ "$screenshots" -eq 1 ]; then
  # The windows' pictures, as PNG beside the Linux ones.
  for name in drelling pelmorfind; do
    python3 - "$bin/$name.bmp" "docs/$name-wine.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
offset = struct.unpack_from('<I', data, 10)[0]
width, height = struct.unpack_from('<ii', data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height - 1, -1, -1):  # BMP rows run bottom-up, in BGR order
    bgr = data[offset + y * stride: offset + y * stride + width * 3]
    rgb = bytearray(bgr)
    rgb[0::3], rgb[2::3] = bgr[2::3], bgr[0::3]
    rows.append(b'\0' + bytes(rgb))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
PY
  done
  echo "cross-windows-pci: docs/drelling-wine.png docs/pelmorfind-wine.png"
fi
