#!/usr/bin/env bash
# Parse time of broken input with long lines: 1,000 unmatched "{" (a thousand
# error recoveries) before a line of about 1 MB, and the same line alone.
#   bench/parse/hostile.sh [rounds]
# Prints, per input, the best parse time of parse_bench (processor time is the
# steady figure on a busy machine) and the time of `vesk dump --json` on it.
# Before recovery left string text out of its tokens, the inputs after braces
# took 10-15 s each; linear parsing keeps them near the time of the line alone.
# Builds with tools/build first; inputs live in build/bench-parse/hostile/.
set -euo pipefail
# Every run compiles: a compiled image from the cache would time the image.
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
bash "$root/tools/build" >/dev/null
out="$root/build/bench-parse"
mkdir -p "$out/hostile"

python3 - "$out/hostile" <<'PY'
import os, sys
folder = sys.argv[1]
mb = 1000000
lines = {
    "hash-comment": "# " + "x" * mb,
    "slash-comment": "// " + "abc " * (mb // 4),
    "block-comment": "/* " + "abc " * (mb // 4) + "*/",
    "string": 'see "' + "x" * mb + '"',
    "string-words": "see '" + "ab " * (mb // 3) + "'",
    "unclosed-string": 'see "' + "x" * mb,
    "long-word": "x" * mb,
    "words": " ".join(["ab"] * 200000),
    "contextual-words": " ".join(["from", "to", "in", "step"] * 50000),
}
for name, line in lines.items():
    with open(os.path.join(folder, f"alone-{name}.zuze"), "w") as f:
        f.write(line + "\n")
    with open(os.path.join(folder, f"braces-{name}.zuze"), "w") as f:
        f.write("{" * 1000 + "\n" + line + "\n")
PY

bin="$out/parse_bench"
c++ -O2 -std=c++20 -I"$root" -I"$root/deps/tree-sitter/vendor/tree-sitter/lib/include" \
  "$root/bench/parse/parse_bench.cpp" -o "$bin" \
  "$root/build/front/libvesk_front.a" "$root/build/grammar/libvesk_grammar.a" "$root/build/platform/libvesk_platform.a" \
  "$root/build/libtree-sitter.a" -lmimalloc
for file in "$out"/hostile/*.zuze; do
  name=$(basename "$file" .zuze)
  parse=$("$bin" "$file" "$rounds" | sed 's/^parse: //')
  dump=$(python3 -c 'import subprocess, sys, time
start = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.time() - start:.2f}")' "$root/build/vesk" dump --json "$file")
  printf '%-26s %s; dump --json %s s\n' "$name" "$parse" "$dump"
done
