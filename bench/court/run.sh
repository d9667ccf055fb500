#!/usr/bin/env bash
# Cost of judging literals of a declared language while a file loads: a
# program that loads a declaration and a file of N distinct literals
# (default 1,000), checked with `vesk check` so that only the load and the
# compile are timed.
#   bench/court/run.sh [literals] [rounds]
# Three figures, each the best of `rounds` whole processes, and each per
# literal:
#   cold    a fresh cache folder: the forge runs, then one court per literal;
#   warm    the court folder already forged: no forge child, one court per
#           literal (verdicts are kept per process only);
#   memo    the same literals written twice, in two files: the second
#           file's literals come from the verdict memo (its figure is the
#           difference to "warm", per literal).
# The forge home is VESK_HOME, else forge/home of this tree. Timings are
# never part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
literals=${1:-1000}
rounds=${2:-3}
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
export VESK_HOME=${VESK_HOME:-$root/forge/home}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset VESK_NOCACHE

cat >money.vesk <<'EOF'
DEFINE LANGUAGE Money
VERSION "1"
EOF
python3 - "$literals" <<'PY'
import sys
n = int(sys.argv[1])
lines = ['load "money.vesk"', "func Values()", "\tvtAll = []"]
lines += ['\tAdd(vtAll, Money"%d.%02d")' % (k // 100, k % 100) for k in range(n)]
lines += ["\treturn vtAll", "end"]
open("literals.vesk", "w").write("\n".join(lines) + "\n")
open("again.vesk", "w").write("\n".join(lines).replace("func Values()", "func Again()") + "\n")
open("once.vesk", "w").write('load "literals.vesk"\nprint Len(Values())\n')
open("twice.vesk", "w").write('load "literals.vesk"\nload "again.vesk"\nprint Len(Values()) + Len(Again())\n')
PY

# best of the rounds: the seconds of one command (after `prepare`)
measure() {
  local prepare=$1 best=""
  shift
  for _ in $(seq "$rounds"); do
    $prepare
    /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r t <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}
fresh_cache() { rm -rf "$work/cache" && mkdir -m 700 "$work/cache"; }
keep_cache() { :; }
export VESK_CACHE="$work/cache"

cold=$(measure fresh_cache "$vesk" check once.vesk)
fresh_cache
"$vesk" check once.vesk >/dev/null 2>&1 || true   # forges the court
warm=$(measure keep_cache "$vesk" check once.vesk)
twice=$(measure keep_cache "$vesk" check twice.vesk)
awk -v n="$literals" -v cold="$cold" -v warm="$warm" -v twice="$twice" 'BEGIN {
  printf "literals: %d\n", n
  printf "cold: %.2f s, %.2f ms per literal\n", cold, cold * 1000 / n
  printf "warm: %.2f s, %.2f ms per literal\n", warm, warm * 1000 / n
  printf "memo: %.2f s for the second file, %.3f ms per literal\n", twice - warm, (twice - warm) * 1000 / n
}'
