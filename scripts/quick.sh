#!/usr/bin/env bash
# The quick loop, for a change in progress: builds the host configuration (build/, the
# same folder the full run uses, so a warm folder builds only what changed), runs the
# ctest suites of the labels the change touches, and checks the format of the changed
# lines only. For the whole proof (sanitizers, fuzzers, soak, Windows), run
# scripts/test.sh before the change lands.
#
#   scripts/quick.sh [BASE]     (also: scripts/test.sh --quick [BASE])
#
# The change is what differs from BASE (a git revision) in the working tree, untracked
# files included; without BASE, the working tree against HEAD, or the last commit when
# the tree is clean. KAVRIX_QUICK_ALL=1 runs every host suite instead.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
. scripts/lib/configure.sh

base=${1:-HEAD}
changed=$( (git diff --name-only "$base"; git ls-files --others --exclude-standard) | sort -u)
if [ -z "$changed" ] && [ -z "${1:-}" ]; then
  base=HEAD~1
  changed=$(git diff --name-only "$base" | sort -u)
fi
echo "quick: changed against $base:"
printf '  %s\n' $changed

# The ctest labels each folder's change can break. The library's folders reach the suites
# of their family and the fault table; core, the platform seam, the simulator and the
# public headers reach every library suite.
library_all="core identity digital stream analog_in analog_out internal lifetime faults libusb cycles"
labels=""
tool=0
python=0
everything=0
for f in $changed; do
  case "$f" in
    library/analog_in/*) labels+=" analog_in faults cycles" ;;
    library/analog_out/*) labels+=" analog_out faults cycles" ;;
    library/digital/*) labels+=" digital stream faults cycles" ;;
    library/*|sim/*|include/*) labels+=" $library_all"; tool=1; python=1 ;;
    tests/support/*) labels+=" $library_all" ;;
    tests/pci/*|pci-driver/*|pci-sample/*|pci-find/*) labels+=" pci" ;;
    tests/*/*) d=${f#tests/}; labels+=" ${d%%/*}" ;;
    tools/kavrix/*) labels+=" tool"; tool=1 ;;
    tools/panel/*) labels+=" panel" ;;
    examples/*) labels+=" examples" ;;
    bindings/python/*) python=1 ;;
    packaging/*) labels+=" package" ;;
    CMakeLists.txt|*/CMakeLists.txt|cmake/*|*.cmake) everything=1 ;;
  esac
done
[ "${KAVRIX_QUICK_ALL:-0}" = 1 ] && everything=1

phase_begin "host build"
kavrix_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$kavrix_jobs"
phase_end

status=0
phase_begin "suites"
if [ "$everything" = 1 ]; then
  echo "quick: build files changed: every host suite"
  (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$kavrix_jobs") || status=1
  python=1
else
  labels=$(tr ' ' '\n' <<<"$labels" | sed '/^$/d' | sort -u | tr '\n' '|')
  labels=${labels%|}
  if [ -n "$labels" ]; then
    echo "quick: ctest labels ^($labels)$"
    (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$kavrix_jobs" -L "^($labels)$") || status=1
  fi
  if [ "$tool" = 1 ]; then
    # The tool's tests live beside the suites of the families they drive.
    echo "quick: the tool's tests"
    (cd build && ctest --output-on-failure -j"$kavrix_jobs" -R 'ToolTest\.') || status=1
  fi
fi
if [ "$python" = 1 ]; then
  echo "quick: the Python package's suites"
  KAVRIX_LIBRARY="$PWD/build/library/libkavrix.so" KAVRIX_BACKEND=sim \
    timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider bindings/python/tests || status=1
fi
phase_end

# The changed lines of C and C++ files only, against the code's own style (.clang-format);
# the rest of a file is left as it is.
phase_begin "format of the changed lines"
if command -v clang-format-diff >/dev/null; then
  format_diff=$( (git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.c'
    for f in $(git ls-files --others --exclude-standard -- '*.cpp' '*.h' '*.c'); do
      git diff -U0 --no-color --no-index /dev/null "$f" || true
    done) | clang-format-diff -p1 2>/dev/null || true)
  if [ -n "$format_diff" ]; then
    echo "$format_diff"
    echo "quick: the changed lines above differ from the code's style (.clang-format)"
    status=1
  fi
else
  echo "quick: clang-format-diff not installed; format not checked"
fi
phase_end

[ "$status" = 0 ] && echo "quick: passed" || echo "quick: FAILED"
exit "$status"
