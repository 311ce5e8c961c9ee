#!/usr/bin/env bash
# Fuzzes every target in fuzz/ with libFuzzer for a while each and prints its
# figures: runs, runs per second, coverage, corpus size and whether it found
# a crash. New crash inputs are left in build/fuzz/crashes/<target>/; copy the
# ones worth keeping into fuzz/corpus/<target>/ so that every build replays them.
# Usage: bench/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

command -v clang++ >/dev/null || scripts/setup-deps
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

printf '%-18s %10s %10s %8s %8s %s\n' target runs runs/s cov corpus result
found=0
for t in "${targets[@]}"; do
  work="build/fuzz/work/$t" crashes="build/fuzz/crashes/$t"
  rm -rf "$work" && mkdir -p "$work" "$crashes"
  log="build/fuzz/$t.log"
  set +e
  "build/fuzz/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  set -e
  runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log")
  per=$(awk '/stat::average_exec_per_sec:/ {print $2}' "$log")
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | awk '{print $2}')
  corpus=$(find "$work" -type f | wc -l)
  result=clean
  if [[ $rc -ne 0 ]]; then result="CRASH (see $log, inputs in $crashes)"; found=1; fi
  printf '%-18s %10s %10s %8s %8s %s\n' "$t" "${runs:-?}" "${per:-?}" "${cov:-?}" "$corpus" "$result"
done
exit "$found"
