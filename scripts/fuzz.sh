#!/usr/bin/env bash
# Runs one libFuzzer target (or every one: "all") for SECONDS each, from its committed
# seed corpus (fuzz/corpus/TARGET), after replaying the inputs that once made it fail
# (fuzz/regressions/TARGET). New inputs go to a scratch corpus, not the committed one; a
# crash leaves its input in build-fuzz/crashes/ and fails the run.
#   scripts/fuzz.sh TARGET SECONDS     TARGET: hex dac_cal adc_cal bench replies all
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/phases.sh
. scripts/lib/configure.sh

targets=(hex dac_cal adc_cal bench replies)
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
if [ "$target" = all ]; then
  selected=("${targets[@]}")
else
  selected=("$target")
fi

# Optimised lightly and without debug information: the build is most of the run's time.
phase_begin "fuzzers: clang build"
CC=clang CXX=clang++ kavrix_configure build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" -DKAVRIX_FUZZ=ON \
  -DKAVRIX_BUILD_TESTS=OFF -DKAVRIX_BUILD_PCI=OFF -DKAVRIX_BUILD_BENCH=OFF -DKAVRIX_BUILD_PANEL=OFF -DKAVRIX_BUILD_EXAMPLES=OFF
build_targets=()
for t in "${selected[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build build-fuzz -j"$kavrix_jobs" --target "${build_targets[@]}"
phase_end

phase_begin "fuzzers: ${#selected[@]} run(s) of $seconds s"

mkdir -p build-fuzz/crashes
export KAVRIX_SIM_LOG=0
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# One target: its regressions replayed, then SECONDS of fuzzing; everything it prints goes
# to build-fuzz/TARGET.log, and build-fuzz/TARGET.status holds its exit status.
fuzz_one() {
  local t=$1 bin=build-fuzz/fuzz/fuzz_$1 log=build-fuzz/$1.log status=0
  : >"$log"
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    echo "fuzz.sh: $t: replaying fuzz/regressions/$t" >>"$log"
    "$bin" fuzz/regressions/$t/* >>"$log" 2>&1 || status=$?
  fi
  if [ "$status" = 0 ]; then
    mkdir -p "build-fuzz/corpus/$t"
    "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/"$t"- "build-fuzz/corpus/$t" "fuzz/corpus/$t" >>"$log" 2>&1 || status=$?
  fi
  echo "$status" >"build-fuzz/$t.status"
}

# A fuzzer is one process on one processor: as many run at once as there are processors,
# each for its full time, so the run takes a fraction of one after another.
for t in "${selected[@]}"; do
  rm -f "build-fuzz/$t.status"
  echo "fuzz.sh: $t for $seconds s"
  fuzz_one "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$kavrix_jobs" ]; do wait -n || true; done
done
wait

failed=0
for t in "${selected[@]}"; do
  log=build-fuzz/$t.log
  if [ "$(cat "build-fuzz/$t.status" 2>/dev/null || echo 1)" != 0 ]; then
    cat "$log"
    echo "fuzz.sh: $t failed; its input is in build-fuzz/crashes/"
    failed=1
    continue
  fi
  echo "fuzz.sh: $t:"
  grep -E '^(fuzz.sh: .*replaying|#[0-9]+.*DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
done
[ "$failed" = 0 ] || exit 1
phase_end
