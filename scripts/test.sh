#!/usr/bin/env bash
# Set up, build and run every test: the library and its tools against the simulator,
# the PCI card tools offscreen, then the Windows cross-build, its export check and its
# test suites under wine. Each phase prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_start=$SECONDS
phase() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

bash scripts/setup.sh
phase "setup"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
phase "Linux build"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
phase "Linux tests"

# The Python package's suites, on the simulator through the library just built (the
# examples, Python ones included, ran above as the ctest label `examples`).
KAVRIX_LIBRARY="$PWD/build/library/libkavrix.so" KAVRIX_BACKEND=sim \
  timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider bindings/python/tests
phase "Python package tests"

# The API reference: doxygen takes a second; an undocumented function fails the run.
bash scripts/docs.sh build/docs
phase "API reference"

# The benchmarks, each run once and briefly, so that they keep building and running.
# Their targets are judged by scripts/bench.sh, not here: this machine is busy with the
# build. The run fails only when a benchmark fails or does not run.
build/bench/kavrix_bench --benchmark_min_time=0.001 \
  --benchmark_out=build/bench/smoke.json --benchmark_out_format=json >/dev/null
python3 scripts/bench_table.py --smoke build/bench/smoke.json
phase "benchmark smoke"

# The sanitizer builds: -O1 with line tables only, as the sanitizers' own guides advise;
# their test programs compile about three times faster than with -O2 -g, and reports
# still name file and line.
sanitizer_opt="-O1 -g1 -DNDEBUG"

# The suites whose workers run beside the application's threads, again under
# ThreadSanitizer. The command-line tool's tests are left out there: they run the tool
# as a child process against wall-clock limits, and one of them drives a ring reader
# that is lapped on purpose, a race the library detects after the fact and reports.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_TSAN=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_opt" \
  -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target stream_tests analog_in_tests analog_out_tests faults_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" -L 'stream|analog_in|analog_out|faults' -E 'ToolTest\.')
phase "ThreadSanitizer build and tests"

# Every library suite again under AddressSanitizer and UndefinedBehaviorSanitizer, leaks
# included (any finding ends the test that made it). Only the library and the test
# programs are built. Left out: the command-line tool's tests (they run the tool as a
# child process against wall-clock limits: timing, not memory, is what they test) and
# the libusb suite (it preloads a stand-in for libusb, and a sanitizer's runtime must
# come first in the process); the sanitizer build does not define that suite at all.
# Neither sanitizer build makes the tool: only the left-out tool tests run it.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_opt" \
  -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target core_tests identity_tests digital_tests \
  stream_tests analog_in_tests analog_out_tests internal_tests lifetime_tests faults_tests
(cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --output-on-failure -j"$jobs" -L '^(core|identity|digital|stream|analog_in|analog_out|internal|lifetime|faults)$' \
  -E 'ToolTest\.')
phase "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"

# Both kinds of stream at once for a minute, every sample checked (scripts/soak.sh runs
# it for any number of minutes).
bash scripts/soak.sh 1 build
phase "soak of one minute"

# Every fuzzer for 20 s from its seed corpus, after its regression inputs, in its own
# clang build (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer).
bash scripts/fuzz.sh all 20
phase "fuzzers: clang build and 20 s each"

# The Windows DLL, its export check, its load check and the suites under wine (the
# script prints the time of each of its phases).
bash scripts/cross-windows.sh
phase "Windows build and run under wine"
