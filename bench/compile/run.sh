#!/usr/bin/env bash
# The compile road (load, parse, compile, link) on large generated programs,
# beside Lua 5.4 on the same programs.
#   bench/compile/run.sh [sizes...]      (default: 50000 100000 200000 400000 lines)
# Three programs per size, written by gen.py into a temporary folder (never
# committed): "funcs" (small functions of ten lines), "flat" (one
# assignment a line) and "calls" (functions that each call the next). For each: vesk's wall time and peak memory for the whole
# run, the time the parse alone takes (parse_bench, built here from the same
# libraries) and its share of vesk's time, lua5.4's time and peak memory, and
# the peak memory per source byte. For the 200,000-line "funcs" program also
# `vesk dis` and `vesk dump --json`. Each figure is the best of three runs.
# Timings are never part of the test suite.
set -euo pipefail
# Every run compiles: a compiled image from the cache would time the image.
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50000 100000 200000 400000)
if ! command -v lua5.4 >/dev/null; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq lua5.4 >/dev/null
fi
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
build=$(dirname "$vesk")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

parse_bench="$work/parse_bench"
c++ -O2 -std=c++20 -I"$root" -I"$root/deps/tree-sitter/vendor/tree-sitter/lib/include" \
  "$root/bench/parse/parse_bench.cpp" -o "$parse_bench" \
  "$build/front/libvesk_front.a" "$build/grammar/libvesk_grammar.a" "$build/platform/libvesk_platform.a" \
  "$build/libtree-sitter.a" -lmimalloc

# best of three: prints "seconds peak_kib" of the command given
measure() {
  local best_t="" best_m=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r t m <"$work/time"
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
    if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
  done
  echo "$best_t $best_m"
}
parse_time() {  # parse alone, best processor time of three rounds
  "$parse_bench" "$1" 3 | sed -E 's/.*processor time ([0-9.]+) s.*/\1/'
}

printf '%-7s %7s %9s | %7s %8s %6s %7s | %6s %8s | %6s %6s\n' \
  program lines bytes vesk_s vesk_MiB B/byte parse% lua_s lua_MiB xtime xmem
for n in "${sizes[@]}"; do
  python3 "$root/bench/compile/gen.py" "$work" "$n"
  for kind in funcs flat calls; do
    src="$work/$kind-$n.zuze"
    bytes=$(wc -c <"$src")
    read -r vt vm < <(measure "$vesk" "$src")
    read -r lt lm < <(measure lua5.4 "$work/$kind-$n.lua")
    pt=$(parse_time "$src")
    awk -v k="$kind" -v n="$n" -v b="$bytes" -v vt="$vt" -v vm="$vm" -v lt="$lt" -v lm="$lm" -v pt="$pt" 'BEGIN{
      printf "%-7s %7d %9d | %7.2f %8.1f %6.1f %6.0f%% | %6.2f %8.1f | %6.1f %6.1f\n",
        k, n, b, vt, vm/1024, vm*1024/b, (vt>0?100*pt/vt:0), lt, lm/1024, (lt>0?vt/lt:0), (lm>0?vm/lm:0)}'
  done
  if [ "$n" = 200000 ]; then
    src="$work/funcs-$n.zuze"
    read -r dt dm < <(measure "$vesk" dis "$src")
    read -r jt jm < <(measure "$vesk" dump --json "$src")
    printf '  funcs-%s: vesk dis %.2f s %.1f MiB; vesk dump --json %.2f s %.1f MiB\n' "$n" "$dt" \
      "$(awk -v m="$dm" 'BEGIN{print m/1024}')" "$jt" "$(awk -v m="$jm" 'BEGIN{print m/1024}')"
  fi
done
