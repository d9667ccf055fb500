#!/usr/bin/env bash
# The reports and `check` along a chain of inheriting classes (n classes,
# each inheriting the one before, with one attribute and one method calling
# the inherited one) and `attrs` on one class with n attributes, at doubling
# sizes: the best of three runs by wall clock and the peak memory. Each
# doubling should cost about twice (chain: about four times, as the class
# table itself grows as classes x inherited names). Timings are never part
# of the test suite.
#   bench/reports/class_chain.sh [chain sizes...] [-- attrs sizes...]
set -euo pipefail
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../best_of.sh
source "$root/bench/best_of.sh"

chain=() wide=() into=chain
for a in "$@"; do
  if [ "$a" = "--" ]; then into=wide; elif [ $into = chain ]; then chain+=("$a"); else wide+=("$a"); fi
done
[ ${#chain[@]} -gt 0 ] || [ $# -gt 0 ] || chain=(200 400 800 1600)
[ ${#wide[@]} -gt 0 ] || [ $# -gt 0 ] || wide=(2000 4000 8000 16000)

printf '%-8s %-6s %7s %8s %9s %6s\n' command shape n seconds peak_MiB status
for n in "${chain[@]}"; do
  python3 "$root/bench/reports/class_chain.py" chain "$n" "$work/chain.zuze"
  for command in usable poison check graph census shadows migrate; do
    read -r t m status < <(best_of 3 "$vesk" "$command" "$work/chain.zuze")
    printf '%-8s %-6s %7d %8.2f %9.1f %6d\n' "$command" chain "$n" "$t" "$(awk "BEGIN{print $m/1024}")" "$status"
  done
done
for n in "${wide[@]}"; do
  python3 "$root/bench/reports/class_chain.py" wide "$n" "$work/wide.zuze"
  read -r t m status < <(best_of 3 "$vesk" attrs "$work/wide.zuze")
  printf '%-8s %-6s %7d %8.2f %9.1f %6d\n' attrs wide "$n" "$t" "$(awk "BEGIN{print $m/1024}")" "$status"
done
