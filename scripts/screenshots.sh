#!/usr/bin/env bash
# Renders the Drelling and PELMORFind windows offscreen, over the stand-in's
# default simulated cards, to docs/drelling.png and docs/pelmorfind.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-pci}"
. "$root/scripts/lib/configure.sh"
kavrix_configure "$build" -DKAVRIX_ONLY_PCI=ON
cmake --build "$build" -j2 --target drelling_screenshot pelmorfind_screenshot >/dev/null
mkdir -p "$root/docs"
export QT_QPA_PLATFORM=offscreen
unset PELMOR_SIM_CARDS
"$build/pci-bin/drelling_screenshot" "$root/docs/drelling.png"
"$build/pci-bin/pelmorfind_screenshot" "$root/docs/pelmorfind.png"
echo "screenshots: $root/docs/drelling.png $root/docs/pelmorfind.png"
