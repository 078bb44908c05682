#!/usr/bin/env bash
# classify_url on the typical mix, for one or more builds of bench_url side by side: the median,
# lowest and highest ns per URL over RUNS alternating runs (the machine's load before and after),
# then instructions per classify_url under callgrind, which other load on the machine does not
# change. Usage: bench/url/figures.sh [RUNS] BENCH_URL...
set -euo pipefail
runs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  runs=$1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [RUNS] BENCH_URL..." >&2; exit 2; }

echo "load before: $(cat /proc/loadavg)"
declare -A times
for ((run = 1; run <= runs; ++run)); do
  for bench in "$@"; do
    ns=$("$bench" --benchmark_filter='typical_mix$' 2>/dev/null | awk '$1 == "BM_classify_url_typical_mix" {print $2}')
    times[$bench]+="$ns "
  done
done
echo "load after:  $(cat /proc/loadavg)"

for bench in "$@"; do
  echo "${times[$bench]}" | tr ' ' '\n' | grep . | sort -g |
    awk -v name="$bench" '{v[NR] = $1} END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: median %.1f ns, lowest %.1f, highest %.1f, over %d runs\n", name, m, v[1], v[NR], NR }'
done

# Instructions counted inside classify_url only, over the fixed number of calls of the
# benchmark that makes exactly one per iteration.
for bench in "$@"; do
  if ! "$bench" --benchmark_list_tests | grep -q 'typical_mix/iterations'; then
    echo "$bench: no fixed-count benchmark to count instructions over"
    continue
  fi
  out=$(mktemp)
  calls=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='zelk::classify_url*' \
    "$bench" --benchmark_filter='typical_mix/iterations' 2>/dev/null | awk '/^BM_classify_url_typical_mix/ {print $6}')
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  rm -f "$out"
  awk -v name="$bench" -v total="$total" -v calls="$calls" \
    'BEGIN { printf "%s: %.0f instructions per classify_url (%d calls)\n", name, total / calls, calls }'
done
