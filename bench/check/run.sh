#!/usr/bin/env bash
# The checker's rules over a generated Ziri unit of about 50,000 lines (a
# main file loading three others; never committed): functions with typed and
# untyped parameters, classes with parents, attributes and methods, new,
# calls, loops, try/catch, strings, lists, eval, globals and anchors. Times,
# best of the rounds, the parse, the closed-world index and the rules
# (check_unit over each file), without and with --closed, and prints the
# lines checked per second and the findings (target: index and rules under
# 0.5 s for the 50,000 lines; reported, never enforced).
#   bench/check/run.sh [lines] [rounds] [heap: mimalloc or c]
# Builds with tools/build first (the program is build/check_bench); the unit
# lives in build/bench-check/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lines=${1:-50000}
rounds=${2:-5}
heap=${3:-mimalloc}
bash "$root/tools/build" >/dev/null
out="$root/build/bench-check"
rm -rf "$out/unit"
mkdir -p "$out/unit"
python3 "$root/bench/check/gen.py" "$out/unit" "$lines" 4 >/dev/null
files=("$out/unit/main.zuze" "$out/unit"/part*.zuze)
bin="$root/build/check_bench"
MIMALLOC_LARGE_OS_PAGES=1 "$bin" --heap="$heap" --rounds="$rounds" "${files[@]}"
echo
MIMALLOC_LARGE_OS_PAGES=1 "$bin" --closed --heap="$heap" --rounds="$rounds" "${files[@]}"
