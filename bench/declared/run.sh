#!/usr/bin/env bash
# Loading a program that writes 1,000 distinct literals of a declared
# language, with the forge home of the source tree.
#   bench/declared/run.sh [literals]      (default: 1000)
# Three figures, each the best of three runs of the whole process, with no
# compiled image (VESK_NOIMAGE=1) so that every run loads and judges:
#   cold: a fresh cache folder: one forge child, then one court child per
#         literal;
#   warm: the same cache folder again: the forged court is reused (no forge
#         child), every literal still goes to its court (the verdicts are
#         kept per process);
#   memo: the same literals written again in a second file of the program:
#         their verdicts come from the process's memo, no court child runs.
# Each is printed whole and per literal; "memo" per literal is the time the
# second file adds. Timings are never part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-1000}
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESK_HOME="$root/forge/home" VESK_NOIMAGE=1
unset VESK_NOCACHE

cat >"$work/money.vesk" <<'DECL'
DEFINE LANGUAGE Money
VERSION "1.0"
CHARACTERS "0123456789."
LONGEST 12
DECL
# n distinct literals, their lengths summed, so that every literal runs.
literals() {
  echo 'load "money.vesk"'
  echo 'nTotal = 0'
  for ((i = 1; i <= count; i++)); do echo "nTotal += Len(Money\"$i.$((i % 100))\")"; done
}
literals >"$work/once.vesk"
echo 'print nTotal' >>"$work/once.vesk"
{ literals; echo 'load "again.vesk"'; echo 'print nTotal'; } >"$work/twice.vesk"
{ echo 'load "money.vesk"'; literals | tail -n +3 | sed 's/^nTotal += /$nTotal += /'; } >"$work/again.vesk"
sed -i '2s/^nTotal = 0$/$nTotal = 0/; s/^nTotal += /$nTotal += /; s/^print nTotal$/print $nTotal/' "$work/twice.vesk"
cd "$work"

expected=$(python3 -c "print(sum(len(f'{i}.{i % 100}') for i in range(1, $count + 1)))")
expected_twice=$((expected * 2))

# best of three: prints the seconds of the command given; $1 is a command
# run before each (the cache's state).
measure() {
  local before=$1 best=""
  shift
  for _ in 1 2 3; do
    eval "$before"
    /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err" >&2; return 1; }
    read -r t <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

fresh='rm -rf "$work/cache" "$work/forged"; mkdir -m 700 "$work/cache"; export VESK_CACHE="$work/cache"'
kept='export VESK_CACHE="$work/cache"'
eval "$fresh"
[ "$("$vesk" once.vesk)" = "$expected" ] || { echo "once.vesk printed something else than $expected" >&2; exit 1; }
[ "$("$vesk" twice.vesk)" = "$expected_twice" ] || { echo "twice.vesk printed something else than $expected_twice" >&2; exit 1; }

cold=$(measure "$fresh" "$vesk" once.vesk)
warm=$(measure "$kept" "$vesk" once.vesk)
twice=$(measure "$kept" "$vesk" twice.vesk)
awk -v n="$count" -v c="$cold" -v w="$warm" -v t="$twice" 'BEGIN{
  printf "%d distinct literals of a declared language\n", n
  printf "  cold %.3f s (%.2f ms a literal)   warm %.3f s (%.2f ms a literal)\n", c, 1000*c/n, w, 1000*w/n
  printf "  memo: the same literals once more add %.3f s (%.3f ms a literal)\n", t-w, 1000*(t-w)/n}'
