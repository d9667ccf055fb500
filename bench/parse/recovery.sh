#!/usr/bin/env bash
# Parse time of long runs of broken lines in one block, whose error recovery
# took work growing with the square of the run's length (a loop holding 8,000
# function headers: 6-11 s; 20,000: two minutes). The parse is now bounded
# and gives up past the bound; a file of bare definition words (valid) parses
# in linear time.
#   bench/parse/recovery.sh [lines...]     (default 2000 8000 20000)
# Prints, per input, the time of `vesk dump` (the parse and the outline) and
# whether it gave a tree or gave up. Builds with tools/build first; inputs
# live in build/bench-parse/recovery/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(2000 8000 20000)
bash "$root/tools/build" >/dev/null
out="$root/build/bench-parse/recovery"
mkdir -p "$out"

python3 - "$out" "${sizes[@]}" <<'PY'
import os, sys
folder, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
shapes = {
    "for-headers.zuze": ("for i = 1 to 3\n", "func f{k}\n", "next\n"),
    "for-headers.vesk": ("for i = 1 to 3\n", "\tfunc F{k}\n", "end\n"),
    "while-headers-parens.zuze": ("while x\n", "func f{k}()\n", "end\n"),
    "open-parameter-lists.zuze": ("", "func f{k}(x,\n", ""),
    "definition-words.zuze": ("", "func\n", ""),
}
for n in sizes:
    for name, (head, line, tail) in shapes.items():
        with open(os.path.join(folder, f"{n}-{name}"), "w") as f:
            f.write(head + "".join(line.replace("{k}", str(k)) for k in range(n)) + tail)
PY

for n in "${sizes[@]}"; do
  for file in "$out"/"$n"-*; do
    python3 - "$root/build/vesk" "$file" <<'PY'
import os, re, subprocess, sys, time
vesk, path = sys.argv[1], sys.argv[2]
start = time.time()
done = subprocess.run([vesk, "dump", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
took = time.time() - start
gave_up = re.search(rb"gave up at line (\d+)", done.stderr)
outcome = f"gave up at line {gave_up.group(1).decode()}" if gave_up else (
    "tree with errors" if b"tree contains errors" in done.stderr else "tree")
print(f"{os.path.basename(path):34} {took:7.2f} s  {outcome}")
PY
  done
done
