#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints one table: every figure beside its
# reference measured in the same run (this machine's memcpy bandwidth, the USB 2.0
# high-speed limit, the simulator's own cost per request) and whether it meets its
# target. Exits 1 when a target is missed.
#   BENCH_BUILD_DIR   build folder (default build)
#   BENCH_MIN_TIME    seconds each benchmark runs at least (default 0.5)
#   BENCH_REPETITIONS repetitions of each benchmark, the median is judged (default 3)
#
# scripts/bench.sh --instructions [--update]: instead, the hot paths' instruction counts
# (valgrind's callgrind) and system calls (strace) per operation beside their baselines
# in bench/instruction_baselines.json; exits 1 when one grew by more than 5%. These do
# not move with the machine's load, so CI runs them. --update rewrites the baselines (a
# change that must cost more does so in its own commit, saying why).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/configure.sh

build=${BENCH_BUILD_DIR:-build}
bash scripts/setup.sh
kavrix_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_BUILD_BENCH=ON

if [ "${1:-}" = --instructions ]; then
  shift
  for tool in valgrind strace; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is not installed" >&2; exit 2; }
  done
  cmake --build "$build" -j"$kavrix_jobs" --target kavrix_instructions >/dev/null
  exec python3 bench/instructions/counts.py "$build/bench/kavrix_instructions" bench/instruction_baselines.json "$@"
fi

cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target kavrix_bench >/dev/null

out="$build/bench/results.json"
"$build/bench/kavrix_bench" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 scripts/bench_table.py "$out"
