#!/usr/bin/env bash
# Set up, build and run every test: the library and its tools against the simulator,
# the PCI card tools offscreen, the library's suites through the real libusb over
# umockdev, then the Windows cross-build, its export check and its test suites under wine
# (on the simulated host and through the Win32 backend), the PCI tools as 32-bit Windows
# programs under wine, and the 64-bit ARM build with its suites under qemu-user. Each phase prints its time and what the compiler cache did;
# the run ends with one table of every phase.
#
#   scripts/test.sh            the full run (what CI runs)
#   scripts/test.sh --quick    the host build and the suites of what a change touches
#                              (scripts/quick.sh; see there)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--quick" ]; then
  shift
  exec bash scripts/quick.sh "$@"
fi

. scripts/lib/phases.sh
. scripts/lib/configure.sh
mkdir -p build
export KAVRIX_PHASE_LOG="$PWD/build/phases.tsv"
: >"$KAVRIX_PHASE_LOG"
trap phase_table EXIT
jobs=$kavrix_jobs

phase_begin "setup"
bash scripts/setup.sh
phase_end

phase_begin "Linux build"
kavrix_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
phase_end

phase_begin "Linux tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" -LE umockdev)
phase_end

# The library's suites again through Debian's libusb itself, its devices emulated at the
# kernel's boundary by umockdev. A test that fails there runs once more before it counts:
# every usbfs request passes umockdev's single request channel (a round trip of about 16
# messages between threads), so on a loaded machine a few rows that hold a call to a time
# limit (an end within 100 ms, a reader lapped within 150 ms) now and then miss it there
# alone; each passes run again, and the same rows have no retry on the simulated host.
phase_begin "Linux suites through the real libusb (umockdev)"
(cd build && ctest --output-on-failure -j"$jobs" -L umockdev --repeat until-pass:2)
phase_end

# Both kinds of stream at once for a minute, every sample checked (scripts/soak.sh runs
# it for any number of minutes; its program was built with the Linux build). The soak
# keeps time with its streams (20 kHz in, 100 kHz out) and uses under a tenth of a
# processor (0.75 s in 11 s measured), so it runs beside the phases from here to the
# ThreadSanitizer run, after the umockdev rows, which are the most sensitive to load; its
# output is printed, and its result counted, after those phases. The table's soak phase
# is the time waited for it after them, not its whole minute.
soak_log=build/soak.log
bash scripts/soak.sh 1 build >"$soak_log" 2>&1 &
soak_pid=$!
trap 'kill "$soak_pid" 2>/dev/null || true; phase_table' EXIT

# The Python package's suites, on the simulator through the library just built (the
# examples, Python ones included, ran above as the ctest label `examples`).
phase_begin "Python package tests"
KAVRIX_LIBRARY="$PWD/build/library/libkavrix.so" KAVRIX_BACKEND=sim \
  timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider bindings/python/tests
phase_end

# The API reference: doxygen takes a second; an undocumented function fails the run.
phase_begin "API reference"
bash scripts/docs.sh build/docs
phase_end

# The benchmarks, each run once and briefly, so that they keep building and running.
# Their targets are judged by scripts/bench.sh, not here: this machine is busy with the
# build. The run fails only when a benchmark fails or does not run.
phase_begin "benchmark smoke"
build/bench/kavrix_bench --benchmark_min_time=0.001 \
  --benchmark_out=build/bench/smoke.json --benchmark_out_format=json >/dev/null
python3 scripts/bench_table.py --smoke build/bench/smoke.json
phase_end

# Instruction and system-call counts of the hot paths under callgrind and strace, beside
# their baselines in bench/: a figure grown by more than 5% fails the run.
phase_begin "instruction counts"
bash scripts/bench.sh --instructions
phase_end

# The sanitizer builds: -O1 with line tables only, as the sanitizers' own guides advise;
# their test programs compile about three times faster than with -O2 -g, and reports
# still name file and line.
sanitizer_opt="-O1 -g1 -DNDEBUG"

# The suites whose workers run beside the application's threads, again under
# ThreadSanitizer. The command-line tool's tests are left out there: they run the tool
# as a child process against wall-clock limits, and one of them drives a ring reader
# that is lapped on purpose, a race the library detects after the fact and reports. The
# ring suite's own lapped reader is left out for that same race: the ring is lossy by
# design, a reader converts straight from it while the writer may be overwriting the
# samples, and the read then answers ERROR_BUFFER_OVERFLOW instead of the values.
phase_begin "ThreadSanitizer build and tests"
kavrix_configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_TSAN=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_opt" \
  -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF -DKAVRIX_BUILD_PANEL=OFF -DKAVRIX_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j"$jobs" --target stream_tests analog_in_tests analog_out_tests faults_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" -L 'stream|analog_in|analog_out|faults' -E 'ToolTest\.|RingTest\.AReaderLappedByTheWriterIsTold')
phase_end

phase_begin "soak of one minute (what was left of it after the phases beside it)"
soak_status=0
wait "$soak_pid" || soak_status=$?
trap phase_table EXIT
cat "$soak_log"
if [ "$soak_status" -ne 0 ]; then
  echo "test.sh: the soak failed (exit $soak_status)" >&2
  exit "$soak_status"
fi
phase_end

# Every library suite again under AddressSanitizer and UndefinedBehaviorSanitizer, leaks
# included (any finding ends the test that made it). Only the library and the test
# programs are built. Left out: the command-line tool's tests (they run the tool as a
# child process against wall-clock limits: timing, not memory, is what they test) and
# the libusb suite (it preloads a stand-in for libusb, and a sanitizer's runtime must
# come first in the process); the sanitizer build does not define that suite at all.
# Neither sanitizer build makes the tool: only the left-out tool tests run it.
phase_begin "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
kavrix_configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_opt" \
  -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF -DKAVRIX_BUILD_PANEL=OFF -DKAVRIX_BUILD_EXAMPLES=OFF
cmake --build build-asan -j"$jobs" --target core_tests identity_tests digital_tests \
  stream_tests analog_in_tests analog_out_tests internal_tests lifetime_tests faults_tests
(cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --output-on-failure -j"$jobs" -L '^(core|identity|digital|stream|analog_in|analog_out|internal|lifetime|faults)$' \
  -E 'ToolTest\.')
phase_end

# Every fuzzer for 20 s from its seed corpus, after its regression inputs, in its own
# clang build (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer); the
# script times its build and its runs as phases of their own.
bash scripts/fuzz.sh all 20

# The Windows DLL, its export check, its load check and the suites under wine (the
# script times each of its phases).
bash scripts/cross-windows.sh

# The PCI card tools as 32-bit Windows programs: their build, the registry export and
# both windows driven under wine's 32-bit side on a virtual screen (the script times its
# phases).
bash scripts/cross-windows-pci.sh

# The 64-bit ARM build, its arm64 package, and the core, identity, digital, stream, A/D
# and D/A suites under qemu-user (the script times its phases).
bash scripts/cross-arm64.sh
