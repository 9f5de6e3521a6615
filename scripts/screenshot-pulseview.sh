#!/usr/bin/env bash
# Opens a recording of ours in PulseView under Xvfb and saves the screen to
# docs/pulseview.png (shown in the README beside the panel's pictures): the kavrix tool
# records the default bench's stream device (a 16-bit count, so line i toggles every 2^i
# samples) to a sigrok session, and PulseView shows its logic lines.
#
# Needs Debian's pulseview, xvfb and x11-apps (xwd); the PNG is made by Python's standard
# library from xwd's dump.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/pulseview.png}"
for program in pulseview Xvfb xwd; do
  command -v "$program" >/dev/null || { echo "screenshot-pulseview: $program is missing (Debian: pulseview xvfb x11-apps)" >&2; exit 1; }
done
if [ ! -x "$build/tools/kavrix/kavrix" ]; then
  . "$root/scripts/lib/configure.sh"
  kavrix_configure "$build"
  cmake --build "$build" -j2 --target kavrix-tool >/dev/null
fi

work=$(mktemp -d)
display_pid=
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 4,096 points at 100 kHz: 41 ms of a counting word.
"$build/tools/kavrix/kavrix" --sim dio stream 3 read --count 4096 --rate 100000 --out "$work/stream.sr" >/dev/null 2>&1

# A free display number, and a screen of the size the README shows.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1000x720x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
# PulseView keeps its settings in the home folder: a fresh one, so the picture is the same
# on every machine.
HOME="$work" XDG_CONFIG_HOME="$work/config" pulseview "$work/stream.sr" >"$work/pulseview.log" 2>&1 &
viewer_pid=$!
# The window and the session's data take a while on a loaded machine.
sleep "${PULSEVIEW_WAIT:-8}"
kill -0 "$viewer_pid" 2>/dev/null || { cat "$work/pulseview.log" >&2; echo "screenshot-pulseview: pulseview ended" >&2; exit 1; }
xwd -root -silent >"$work/screen.xwd"
mkdir -p "$(dirname "$out")"
/usr/bin/python3 - "$work/screen.xwd" "$out" <<'PY'
# xwd's dump (a ZPixmap of 24 or 32 bits a pixel) to an RGB PNG.
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header, width, height, order, bpp, line = h[0], h[4], h[5], h[7], h[11], h[12]
masks, colors = h[14:17], h[19]
if bpp not in (24, 32):
    sys.exit(f"screenshot-pulseview: xwd gave {bpp} bits a pixel")
pixels = data[header + 12 * colors:]
def shift(mask):
    return (mask & -mask).bit_length() - 1
shifts = [shift(m) for m in masks]
step = bpp // 8
rows = []
for y in range(height):
    row = bytearray(b"\0")
    src = pixels[y * line:y * line + width * step]
    for x in range(0, width * step, step):
        p = int.from_bytes(src[x:x + step], "little" if order == 0 else "big")
        row += bytes(((p & m) >> s) & 0xFF for m, s in zip(masks, shifts))
    rows.append(bytes(row))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
echo "screenshot-pulseview: $out"
