#!/usr/bin/env bash
# `vesk census` end to end on a generated Ziri unit of about 50,000 lines
# (bench/check/gen.py: a main file loading three others; never committed):
# the whole process (load, parse, the report compile, the statistics and
# the report proper), and once more with --natives --all, each the best of
# five runs by wall clock, with peak memory, in lines per second.
#   bench/reports/census.sh [lines]
# Timings are never part of the test suite.
set -euo pipefail
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
lines=${1:-50000}
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/check/gen.py" "$work/unit" "$lines" 4 >/dev/null
total=$(cat "$work/unit"/*.zuze | wc -l)

# shellcheck source=../best_of.sh
source "$root/bench/best_of.sh"

printf '%-24s %7s %8s %9s %12s %6s\n' command lines seconds peak_MiB lines/s status
for options in "" "--natives --all"; do
  # shellcheck disable=SC2086
  read -r t m status < <(best_of 5 "$vesk" census "$work/unit/main.zuze" $options)
  printf '%-24s %7d %8.2f %9.1f %12.0f %6d\n' "census${options:+ $options}" "$total" "$t" \
    "$(awk "BEGIN{print $m/1024}")" "$(awk "BEGIN{print ($t > 0) ? $total/$t : 0}")" "$status"
done
echo "output of the last run: $(wc -l <"$work/out") lines; its statistics:"
grep -E '^(files loaded|phases:|census phases:|built:)' "$work/out" || head -n 3 "$work/err"
