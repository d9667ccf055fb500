#!/usr/bin/env bash
# Lowering cost: generates a Vantra file of at least 5 MB (never committed)
# with definitions, within blocks, catch e, not a = b, maps and else, and
# compares the whole lowering of it (block rewrite, lifts and their
# re-parses) with one plain parse of its bytes (target: lowering at most 2x
# the plain parse; reported, never enforced).
#   bench/lowering/run.sh [megabytes] [rounds]
# Builds with tools/build first; the file and the bench program live in
# build/bench-lowering/.
set -euo pipefail
# Every run compiles: a compiled image from the cache would time the image.
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
megabytes=${1:-6}
rounds=${2:-3}
bash "$root/tools/build" >/dev/null
out="$root/build/bench-lowering"
mkdir -p "$out"

python3 - "$out/big.vesk" "$megabytes" <<'PY'
import sys, random
path, megabytes = sys.argv[1], float(sys.argv[2])
random.seed(11)
blocks = [
    "# Helper {n}\nfunc fHelper{n}(nA, nB)\n\tif not nA = nB\n\t\treturn nA - nB * {n}\n\telse\n\t\treturn nB - nA\n\tend\nend\n\n",
    "func fGuard{n}(nA)\n\twithin $nLevel = {n}\n\t\t? \"level \" + $nLevel\n\tend\n\ttry\n\t\t? fHelper{n}(nA, 2)\n\tcatch e\n\t\t? \"caught: \" + e\n\tend\n\treturn nA\nend\n\n",
    "func fAges{n}()\n\tmAges = [\"bob\": {n}, \"ann\": 2]\n\tnAge = mAges[\"bob\"] else 0\n\tif not nAge + 1 > {n}\n\t\t? \"young\"\n\tend\n\treturn nAge\nend\n\n",
    "func fLoop{n}(nCount)\n\tnTotal = 0\n\tfor nI = 1 to nCount\n\t\tnTotal += nI * {n} % 7\n\tend\n\twhile not nTotal = 0\n\t\tnTotal -= 1\n\tend\n\treturn nTotal\nend\n\n",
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

bin="$out/lowering_bench"
c++ -O2 -std=c++20 -I"$root" -I"$root/deps/tree-sitter/vendor/tree-sitter/lib/include" \
  "$root/bench/lowering/lowering_bench.cpp" -o "$bin" \
  "$root/build/front/libvesk_front.a" "$root/build/grammar/libvesk_grammar.a" "$root/build/platform/libvesk_platform.a" \
  "$root/build/libtree-sitter.a" -lmimalloc -lpthread
MIMALLOC_LARGE_OS_PAGES=1 "$bin" "$out/big.vesk" "$rounds"
