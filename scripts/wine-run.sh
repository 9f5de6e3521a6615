#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator of the Windows build's
# tests, and of its load check.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# WINEPREFIX must name the prefix (a folder in the build directory: its first use
# creates it). WINEDEBUG=-all keeps wine's own reports out of the tests' output. The test
# programs sit beside stand-ins of setupapi.dll and WinUSB.dll: wine's own are taken
# unless KAVRIX_WINE_DLL_OVERRIDES says otherwise (the suites' run through the Windows
# backend sets "setupapi,winusb=n").
set -euo pipefail
: "${WINEPREFIX:?wine-run: WINEPREFIX is not set}"
export WINEPREFIX WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;${KAVRIX_WINE_DLL_OVERRIDES:-setupapi,winusb=b}"

wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$candidate" >/dev/null; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine-run: wine not found (Debian: wine64)" >&2
  exit 127
fi
# The first start creates the prefix and reports on it; that report is not ours.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Made with wine's own DLLs only: stand-ins taken in place of them break the prefix.
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
