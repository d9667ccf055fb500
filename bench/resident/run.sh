#!/usr/bin/env bash
# The resident soak: one process admits a small file and releases it again,
# over and over, through the admission builtins (admitfile, releasefile);
# its peak memory must not grow with the number of cycles.
#   bench/resident/run.sh [cycles...]      (default: 1000 10000)
# For each count: the wall time, the time per cycle and the peak resident
# memory (/usr/bin/time), once as it runs normally (the program's arena is
# compacted when it passes its threshold, 16 MiB at least) and once with
# VESK_RESIDENT_BLOB=1 (compacted after every admission, which leaves only
# what is not in the arena to grow). Each run must end with the summary
# "resident: N+1 admitted, 0 refused, N released".
# Then the admission of a generated 1,000-line file (bench/resident/gen.py):
# the time of one admission and release, from a resident program that admits
# and releases it 50 times less one that does it 0 times, beside a plain
# `vesk big.zuze` (compile and run, no cache), best of three each.
# Timings are never part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cycles=("$@")
[ ${#cycles[@]} -gt 0 ] || cycles=(1000 10000)
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESK_NOCACHE=1
python3 "$root/bench/resident/gen.py" "$work" "${cycles[@]}"
cd "$work"

# one run: prints "seconds peak_kib" and checks the summary line
soak() {
  local n=$1
  shift
  env "$@" /usr/bin/time -f "%e %M" -o "$work/time" "$vesk" resident "soak-$n.zuze" >"$work/out" 2>"$work/err" ||
    { cat "$work/out" "$work/err" >&2; return 1; }
  grep -q "^resident: $((n + 1)) admitted, 0 refused, $n released," "$work/out" ||
    { echo "soak-$n: unexpected summary: $(tail -1 "$work/out")" >&2; return 1; }
  cat "$work/time"
}

printf '%-10s %8s %9s %11s %9s\n' mode cycles seconds ms/cycle peak_MiB
for mode in threshold blob; do
  for n in "${cycles[@]}"; do
    if [ "$mode" = blob ]; then read -r t m < <(soak "$n" VESK_RESIDENT_BLOB=1); else read -r t m < <(soak "$n"); fi
    awk -v mode="$mode" -v n="$n" -v t="$t" -v m="$m" \
      'BEGIN{printf "%-10s %8d %9.2f %11.3f %9.1f\n", mode, n, t, 1000*t/n, m/1024}'
  done
done

# best of three: prints the seconds of the command given
best() {
  local best_t=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r t <"$work/time"
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
  done
  echo "$best_t"
}
t0=$(best "$vesk" resident big-0.zuze)
t50=$(best "$vesk" resident big-50.zuze)
tc=$(best "$vesk" big.zuze)
awk -v t0="$t0" -v t50="$t50" -v tc="$tc" 'BEGIN{
  printf "1,000-line file: admission and release %.1f ms each (resident, 50 in one process); plain vesk compile and run %.1f ms\n",
    1000*(t50-t0)/50, 1000*tc}'
