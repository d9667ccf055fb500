#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer (plus ASan and UBSan) and runs it
# for a bounded time.
#   tests/fuzz/run.sh [seconds] [build folder] [target]
#     default: 60 s, build-fuzz/, parse_dump
#   targets: parse_dump (parse and dump any bytes), lowering (the whole
#   lowering of any bytes as a Ziri and as a Vantra file)
# New crashes are written as crash-* files into the build folder; the corpus
# grows in <build folder>/corpus-<target> (seeded from the grammar corpus'
# sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out=${2:-$root/build-fuzz}
target=${3:-parse_dump}
corpus="$out/corpus-$target"
[ "$target" = parse_dump ] && corpus="$out/corpus"
mkdir -p "$out/obj" "$corpus"
cc=${CC_FUZZ:-clang}
cxx=${CXX_FUZZ:-clang++}
ts="$root/deps/tree-sitter/vendor/tree-sitter/lib"
flags=(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
includes=(-I"$root" -I"$ts/include" -I"$out/ts-include")
mkdir -p "$out/ts-include/tree_sitter"
cp -u "$ts/src/parser.h" "$ts/src/alloc.h" "$ts/src/array.h" "$out/ts-include/tree_sitter/" 2>/dev/null || true

sources=("$ts/src/lib.c" "$root"/grammar/*.c "$root"/front/*.cpp "$root"/platform/*.cpp)
case "$target" in
  parse_dump) sources+=("$root"/reports/*.cpp) ;;
  lowering) sources+=("$root"/front/vantra/*.cpp) ;;
  *) echo "run.sh: unknown target $target" >&2; exit 2 ;;
esac
sources+=("$root/tests/fuzz/${target}_fuzzer.cpp")
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "${src#$root/}" | tr '/' '_').o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    case "$src" in
      *.c) "$cc" "${flags[@]}" -std=gnu11 -w "${includes[@]}" -I"$ts/src" -c "$src" -o "$obj" ;;
      *) "$cxx" "${flags[@]}" -std=c++20 "${includes[@]}" -c "$src" -o "$obj" ;;
    esac
  fi
done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -lmimalloc -lpthread -ldl -o "$out/${target}_fuzzer"

# Seed the corpus with the sources of the grammar corpus cases.
python3 - "$root/tests/grammar/corpus" "$corpus" <<'PY'
import os, sys, hashlib
src, dst = sys.argv[1], sys.argv[2]
for name in os.listdir(src):
    text = open(os.path.join(src, name), encoding="utf-8", errors="surrogateescape").read()
    for block in text.split("=" * 80)[2::2]:
        source = block.split("-" * 80)[0].strip("\n").encode("utf-8", "surrogateescape")
        with open(os.path.join(dst, hashlib.sha1(source).hexdigest()), "wb") as f:
            f.write(source)
PY
if [ "$target" = lowering ]; then
  cp "$root"/tests/programs/lifts/*.zuze "$root"/tests/programs/lifts/*.vesk "$corpus"/ 2>/dev/null || true
fi
cd "$out"
exec "./${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
