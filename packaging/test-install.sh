#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, builds a program outside the project
# against it with pkg-config and with find_package(Kavrix), runs both on the simulator,
# and builds the Debian package. Usage: test-install.sh BUILD_DIR CONSUMER_DIR
set -euo pipefail
build=$1
consumer=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The installed library must stand on its own: nothing of the test runs' environment.
unset LD_PRELOAD KAVRIX_BACKEND KAVRIX_SIM_BENCH KAVRIX_USB_VID

# A staged install, as a package builder makes it: the prefix under DESTDIR, and the
# files udev and the library read at fixed places (/etc, /lib/udev) beside it.
root=$tmp/root
prefix=$root/usr
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
pc=$(find "$prefix" -name kavrix.pc)
libdir=$(dirname "$(dirname "$pc")")
soname=$(objdump -p "$libdir/libkavrix.so" | awk '/SONAME/ {print $2}')
[ -e "$libdir/$soname" ] || { echo "no $soname in $libdir"; exit 1; }

echo "pkg-config:"
export PKG_CONFIG_PATH=$(dirname "$pc")
cc -Wall -Werror -o "$tmp/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs kavrix)
LD_LIBRARY_PATH=$libdir "$tmp/consumer-pc"

echo "find_package:"
cmake -S "$consumer" -B "$tmp/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer-build" >/dev/null
"$tmp/consumer-build/consumer"

echo "installed tool:"
KAVRIX_BACKEND=sim "$prefix/bin/kavrix" list

# The panel, when it was built: installed, it finds the installed library by itself and
# stays out of the Debian package.
if [ -e "$prefix/bin/kavrix-panel" ]; then
  echo "installed panel:"
  ldd "$prefix/bin/kavrix-panel" | awk '$1 ~ /^libkavrix/ {print $1, $3}' | while read -r lib path; do
    [ "$(realpath "$(dirname "$path")")" = "$(realpath "$libdir")" ] || { echo "the panel takes $lib from $path"; exit 1; }
    echo "$lib from the installed tree"
  done
  KAVRIX_BACKEND=sim QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/kavrix-panel" >/dev/null 2>&1 && status=0 || status=$?
  [ "$status" -eq 124 ] || { echo "the installed panel ended with $status instead of running"; exit 1; }
elif [ -x "$build/tools/panel/kavrix-panel" ]; then
  echo "the panel was built but not installed"; exit 1
fi

echo "Debian package:"
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >/dev/null)
deb=$(ls "$tmp"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q kavrix-panel <<<"$contents" && { echo "$(basename "$deb") carries the panel"; exit 1; }
for f in ./usr/bin/kavrix ./usr/include/kavrix/kavrix.h "/$soname" /kavrix.pc /KavrixConfig.cmake; do
  grep -q -- "$f" <<<"$contents" || { echo "$(basename "$deb") lacks $f"; exit 1; }
done
# Built for a vendor ID: its udev rule gives the seat's user access, nobody else.
if grep -q "^KAVRIX_USB_VID:STRING=." "$build/CMakeCache.txt"; then
  for f in ./lib/udev/rules.d/70-kavrix.rules ./etc/kavrix/usb.conf; do
    grep -q -- "$f" <<<"$contents" || { echo "$(basename "$deb") lacks $f"; exit 1; }
  done
  dpkg-deb -I "$deb" conffiles | grep -qx /etc/kavrix/usb.conf || { echo "usb.conf is no conffile"; exit 1; }
  rule=$(grep -v '^#' "$root/lib/udev/rules.d/70-kavrix.rules")
  grep -q 'TAG+="uaccess"' <<<"$rule" && ! grep -q MODE <<<"$rule" || { echo "udev rule: $rule"; exit 1; }
  echo "udev rule: $rule"
fi
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Package Version Depends | tr '\n' ' ')"
