#!/usr/bin/env bash
# `vesk graph` end to end on a generated Ziri program of about 50,000 lines
# in four files (bench/reports/gen_program.py; never committed): load,
# parse, the compile without link and the listing, best of five runs by
# wall clock, with peak memory, in lines per second. Timings are never part
# of the test suite.
#   bench/reports/graph.sh [lines] [files]
set -euo pipefail
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
lines=${1:-50000}
files=${2:-4}
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total=$(python3 "$root/bench/reports/gen_program.py" "$work/unit" "$lines" "$files")

best_t="" best_m=""
for _ in 1 2 3 4 5; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$vesk" graph "$work/unit/main.zuze" >"$work/out" 2>"$work/err"
  read -r t m <"$work/time"
  if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
  if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
done

printf '%-8s %7s %8s %9s %12s\n' command lines seconds peak_MiB lines/s
printf '%-8s %7d %8.2f %9.1f %12.0f\n' graph "$total" "$best_t" "$(awk "BEGIN{print $best_m/1024}")" \
  "$(awk "BEGIN{print ($best_t > 0) ? $total/$best_t : 0}")"
echo "listing: $(wc -l <"$work/out") lines; $(tail -n 1 "$work/err")"
