#!/usr/bin/env bash
# The check command end to end on the generated unit of gen.py (about
# 50,000 lines in four files; never committed): `vesk check` (the plain
# report) and `vesk check --facts` (the check-facts document), each the
# whole process (load, parse, index, check compile, rules, output), best of
# five runs by wall clock, with peak memory, in lines per second.
#   bench/check/command.sh [lines]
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

printf '%-14s %7s %8s %9s %12s\n' command lines seconds peak_MiB lines/s
for form in "check" "check --facts"; do
  # shellcheck disable=SC2086
  read -r t m _ < <(best_of 5 "$vesk" ${form%% *} "$work/unit/main.zuze" ${form#check})
  printf '%-14s %7d %8.2f %9.1f %12.0f\n' "$form" "$total" "$t" "$(awk "BEGIN{print $m/1024}")" \
    "$(awk "BEGIN{print ($t > 0) ? $total/$t : 0}")"
done
echo "output of the last run: $(wc -c <"$work/out") bytes; status line: $(tail -n 3 "$work/out" | head -n 1)"
