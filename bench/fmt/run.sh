#!/usr/bin/env bash
# The formatter's speed: `vesk fmt --check` of a generated Ziri file of about
# 10 MB, beside a plain parse of the same bytes (parse_bench, built here
# from the same libraries, one round a process). Both are whole processes,
# timed by the wall clock, best of three; each prints MB/s, and the ratio is
# fmt's time over the parse's (goal: at most 2).
#   bench/fmt/run.sh [megabytes [class_megabytes]]   (defaults: 10 and 1)
# The file is made canonical first (by `vesk fmt`, not timed), so the check
# reads it, formats it whole and finds it canonical. It lives in a
# temporary folder and is never committed. It holds functions only. A
# second figure times `vesk fmt --check` of a file of many small classes
# (bench/fmt/many_classes.py, class_megabytes big): the grammar nests each
# class in the one before, so a stage that walks a class's whole subtree
# once per class shows there as time and memory growing with the square of
# the size.
# With PERF=1 the fmt run is also recorded with `perf record` and its top
# functions are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
megabytes=${1:-10}
class_megabytes=${2:-1}
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
build=$(dirname "$vesk")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../best_of.sh
source "$root/bench/best_of.sh"

python3 - "$work/raw.zuze" "$megabytes" <<'PY'
import random
import sys
path, megabytes = sys.argv[1], float(sys.argv[2])
random.seed(11)
blocks = [
    "# helper {n}\nfunc helper{n} a, b\n\tif a > b\n\t\treturn a - b * {n}\n\telse\n\t\treturn b - a\n\tok\n",
    "func loop{n} count\n\ttotal = 0\n\tfor i = 1 to count step 2\n\t\ttotal += i * {n} % 7\n\tnext\n"
    "\tsee \"total: \" + total + nl\n\treturn total\n",
    "func lists{n}\n\titems = [1, 2, 3, [4, 5 + {n}]]\n\tfor item in items\n\t\tsee item\n\tnext\n"
    "\treturn len(items) * (items[1] + {n})\n",
    "func control{n} x\n\twhile x > 0\n\t\tx -= 1\n\t\tif x % 3 = 0 and not x = 9 or -x < 10\n"
    "\t\t\tloop\n\t\tok\n\tend\n\treturn x\n",
]
size = 0
target = int(megabytes * 1e6)
with open(path, "w") as f:
    n = 0
    while size < target:
        text = random.choice(blocks).replace("{n}", str(n))
        f.write(text)
        size += len(text)
        n += 1
PY
# The canonical text of the generated file is the file timed.
"$vesk" fmt "$work/raw.zuze" >"$work/big.zuze"
bytes=$(wc -c <"$work/big.zuze")
python3 "$root/bench/fmt/many_classes.py" "$work/raw_classes.zuze" "$class_megabytes"
"$vesk" fmt "$work/raw_classes.zuze" >"$work/classes.zuze"
class_bytes=$(wc -c <"$work/classes.zuze")

parse_bench="$work/parse_bench"
c++ -O2 -std=c++20 -I"$root" -I"$root/deps/tree-sitter/vendor/tree-sitter/lib/include" \
  "$root/bench/parse/parse_bench.cpp" -o "$parse_bench" \
  "$build/front/libvesk_front.a" "$build/grammar/libvesk_grammar.a" "$build/platform/libvesk_platform.a" \
  "$build/libtree-sitter.a" -lmimalloc

read -r ft fm fs < <(best_of 3 "$vesk" fmt --check "$work/big.zuze")
if [ "$fs" != 0 ]; then
  echo "vesk fmt --check failed (exit $fs):" >&2
  head -c 2000 "$work/err" >&2
  exit 1
fi
read -r ct cm cs < <(best_of 3 "$vesk" fmt --check "$work/classes.zuze")
if [ "$cs" != 0 ]; then
  echo "vesk fmt --check of the class file failed (exit $cs):" >&2
  head -c 2000 "$work/err" >&2
  exit 1
fi
read -r pt pm ps < <(best_of 3 "$parse_bench" "$work/big.zuze" 1)
if [ "$ps" != 0 ]; then
  echo "parse_bench failed (exit $ps):" >&2
  head -c 2000 "$work/err" >&2
  exit 1
fi
echo "file: $bytes bytes of canonical Ziri"
awk -v b="$bytes" -v ft="$ft" -v fm="$fm" -v pt="$pt" -v pm="$pm" 'BEGIN{
  printf "%-16s %8s %8s %9s\n", "", "wall_s", "MB/s", "peak_MiB"
  printf "%-16s %8.2f %8.2f %9.1f\n", "vesk fmt --check", ft, (ft>0?b/1e6/ft:0), fm/1024
  printf "%-16s %8.2f %8.2f %9.1f\n", "parse", pt, (pt>0?b/1e6/pt:0), pm/1024
  printf "fmt / parse: %.2fx (goal: at most 2x)\n", (pt>0?ft/pt:0)}'
echo "file: $class_bytes bytes of canonical Ziri, many small classes"
awk -v b="$class_bytes" -v ct="$ct" -v cm="$cm" 'BEGIN{
  printf "%-16s %8s %8s %9s\n", "", "wall_s", "MB/s", "peak_MiB"
  printf "%-16s %8.2f %8.2f %9.1f\n", "vesk fmt --check", ct, (ct>0?b/1e6/ct:0), cm/1024}'

if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
  perf record -q -g -o "$work/perf.data" "$vesk" fmt --check "$work/big.zuze" >/dev/null 2>&1 || true
  perf report -i "$work/perf.data" --no-children --stdio --percent-limit 1.5 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -25
fi
