#!/usr/bin/env bash
# Builds the API reference (HTML) with doxygen into build/docs/html and fails when a
# function is left undocumented or a doc comment is wrong (a parameter it does not have,
# one it does not describe). Usage: scripts/docs.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

command -v doxygen >/dev/null || { echo "docs.sh: doxygen is missing (scripts/setup.sh installs it)" >&2; exit 2; }
out="${1:-build/docs}"
mkdir -p "$out"
warnings="$out/warnings.txt"
(cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $out") | doxygen - 2>"$warnings" >/dev/null

# Warnings about what the reference is for; doxygen's other chatter is shown, not fatal.
if grep -E "is not documented|parameters? .* not (documented|found)|documented parameter|argument .* not found" "$warnings"; then
  echo "docs.sh: the reference is incomplete (above)" >&2
  exit 1
fi
cat "$warnings" >&2
echo "docs.sh: $out/html/index.html"
