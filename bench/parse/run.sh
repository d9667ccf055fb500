#!/usr/bin/env bash
# Parse speed: generates a Ziri file of at least 5 MB (never committed) and
# reports how fast the grammar parses it on one core, in MB/s (goal: 20).
#   bench/parse/run.sh [megabytes] [rounds]
# Builds with tools/build first; the file and the bench program live in
# build/bench-parse/.
set -euo pipefail
# Every run compiles: a compiled image from the cache would time the image.
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
megabytes=${1:-6}
rounds=${2:-5}
bash "$root/tools/build" >/dev/null
out="$root/build/bench-parse"
mkdir -p "$out"

python3 - "$out/big.zuze" "$megabytes" <<'PY'
import sys, random
path, megabytes = sys.argv[1], float(sys.argv[2])
random.seed(7)
blocks = [
    "# Utility {n}\nfunc helper{n} a, b\n\tif a > b\n\t\treturn a - b * {n}\n\telse\n\t\treturn b - a\n\tok\nend\n",
    "func loop{n}(count)\n\ttotal = 0\n\tfor i = 1 to count step 2\n\t\ttotal += i * {n} % 7\n\tnext\n\tsee \"total: \" + total + nl\n\treturn total\n",
    "class Point{n} from Base\n\tx = {n} y = 0\n\tfunc move dx, dy\n\t\tx += dx\n\t\ty += dy\n\tfunc show\n\t\tsee 'Point ' + x + ',' + y\nendclass\n",
    "func lists{n}\n\titems = [1, 2, 3, :key = 'v', [4, 5]]\n\tforeach item in items { see item }\n\tmap = [\"a\" = 1, \"b\" = 2]\n\tsee map[\"a\"] + len(items)\n\t/* block\n\t   comment */\n\treturn items[1]\n",
    "func control{n} x\n\tswitch x\n\ton 1 see 'one'\n\ton 2, 3 see 'few'\n\tother see 'many'\n\toff\n\twhile x > 0 { x-- }\n\ttry\n\t\tcall f{n}(x)\n\tcatch (e)\n\t\tsee e\n\tdone\n",
    "func objects{n}\n\tp = new Point{n}(1, 2)\n\tp.move(3, 4)\n\tp { x = 5 }\n\tq = func a { return a * 2 }\n\tsee q(p.x) and not p.y = 0 or -p.x < 10\n\n",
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

bin="$out/parse_bench"
c++ -O2 -std=c++20 -I"$root" -I"$root/deps/tree-sitter/vendor/tree-sitter/lib/include" \
  "$root/bench/parse/parse_bench.cpp" -o "$bin" \
  "$root/build/front/libvesk_front.a" "$root/build/grammar/libvesk_grammar.a" "$root/build/platform/libvesk_platform.a" \
  "$root/build/libtree-sitter.a" -lmimalloc
echo "file: $(wc -c <"$out/big.zuze") bytes"
echo "states: $(grep -m1 '#define STATE_COUNT' "$root/grammar/parser.c" | awk '{print $3}'), parser.c: $(wc -c <"$root/grammar/parser.c") bytes"
MIMALLOC_LARGE_OS_PAGES=1 "$bin" "$out/big.zuze" "$rounds"
