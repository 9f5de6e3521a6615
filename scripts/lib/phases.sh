# Phase timing for the scripts: source it, then wrap each phase in phase_begin NAME /
# phase_end. Each phase prints its time and what the compiler cache did in it (hits and
# misses; only calls that compiled count). When KAVRIX_PHASE_LOG names a file, every
# phase is also written there, one "seconds<TAB>hits<TAB>misses<TAB>name" line, so that
# scripts/test.sh can end with one table of its own phases and those of the scripts it
# runs; phase_table prints that table.

phase_script=${phase_script:-$(basename "$0")}

phase_cache_counts() {
  if command -v ccache >/dev/null 2>&1; then
    ccache --print-stats 2>/dev/null |
      awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
           $1 == "cache_miss" { m += $2 }
           END { print h + 0, m + 0 }'
  else
    echo "0 0"
  fi
}

phase_begin() {
  phase_name=$1
  phase_t0=$SECONDS
  read -r phase_h0 phase_m0 < <(phase_cache_counts)
}

phase_end() {
  local secs=$((SECONDS - phase_t0)) h m
  read -r h m < <(phase_cache_counts)
  h=$((h - phase_h0))
  m=$((m - phase_m0))
  if [ $((h + m)) -gt 0 ]; then
    echo "$phase_script: $phase_name took $secs s (compiler cache: $h hits, $m misses)"
  else
    echo "$phase_script: $phase_name took $secs s"
  fi
  if [ -n "${KAVRIX_PHASE_LOG:-}" ]; then
    printf '%s\t%s\t%s\t%s\n' "$secs" "$h" "$m" "$phase_name" >>"$KAVRIX_PHASE_LOG"
  fi
}

# The table of every phase written to KAVRIX_PHASE_LOG, with the total.
phase_table() {
  [ -n "${KAVRIX_PHASE_LOG:-}" ] && [ -s "$KAVRIX_PHASE_LOG" ] || return 0
  awk -F '\t' '
    BEGIN { printf "\n%-62s %8s %14s\n", "phase", "seconds", "cache hit/miss" }
    { t += $1; printf "%-62s %8d %14s\n", $4, $1, ($2 + $3 > 0 ? $2 "/" $3 : "-") }
    END { printf "%-62s %8d\n", "total", t }' "$KAVRIX_PHASE_LOG"
}
