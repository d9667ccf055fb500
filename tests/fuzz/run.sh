#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer (plus ASan and UBSan) and runs it
# for a bounded time.
#   tests/fuzz/run.sh [seconds] [build folder] [target]
#   default: 60 s, build-fuzz/, parse_dump
# Targets: parse_dump (parse any bytes, dump and walk the tree),
# rewrite_blocks (the Vantra block rewriter on any bytes) and lowering (the
# whole lowering of any bytes as a Ziri and as a Vantra file) and image (any
# bytes read as a compiled image) and prefix (any bytes read as a kept
# library's prefix file), both seeded with images and prefixes of the program
# fixtures when VESK_SEED_EXE names a vesk executable, and closed_index (any
# bytes as up to four files of a unit, through the checker's closed-world
# index and per-file collectors; seeded from the Ziri program fixtures) and
# check (any bytes as a program's main file through the check command's
# steps, both reports written to memory; seeded from every program fixture)
# and fmt (any bytes as a Ziri and as a Vantra file through the formatter;
# what it prints must format to itself and compile to the same instructions,
# and so must a short input with a comment or a line break put into some of
# its gaps between tokens, which must also keep its comments and refused
# statements; seeded from the program fixtures)
# and court (any bytes as a Vantra file through the court's scan over three
# declared languages, judged by a fake court child whose answer is the part
# of the input after its first zero byte; and any bytes as a court's answer).
# New crashes are written as crash-* files into the build folder; the corpus
# grows in <build folder>/corpus (parse_dump, seeded from the grammar corpus'
# sources), <build folder>/corpus-rewrite_blocks (seeded from the Vantra
# program fixtures) or <build folder>/corpus-lowering (seeded from both). The
# targets share the objects in <build folder>/obj.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
targets_all=(parse_dump rewrite_blocks lowering image prefix closed_index check fmt court)
# run.sh --build <build folder> [target...]: only builds the fuzzers (every
# one when none is named), their objects compiled in parallel; the tests
# build them all once this way before any of them runs.
build_only=0
if [ "${1:-}" = "--build" ]; then
  build_only=1
  out=${2:?run.sh --build <build folder> [target...]}
  shift 2
  build_targets=("$@")
  [ ${#build_targets[@]} -gt 0 ] || build_targets=("${targets_all[@]}")
else
  seconds=${1:-60}
  out=${2:-$root/build-fuzz}
  target=${3:-parse_dump}
  build_targets=("$target")
fi
corpus_of() {
  case "$1" in
    parse_dump) echo corpus ;;
    rewrite_blocks|lowering|image|prefix|closed_index|check|fmt|court) echo "corpus-$1" ;;
    *) echo "run.sh: unknown target $1" >&2; exit 2 ;;
  esac
}
for t in "${build_targets[@]}"; do corpus_of "$t" >/dev/null; done
mkdir -p "$out/obj"
. "$root/tools/ccache.sh" "$root"
cc="$launcher ${CC_FUZZ:-clang}"
cxx="$launcher ${CXX_FUZZ:-clang++}"
link=${CXX_FUZZ:-clang++}
ts="$root/deps/tree-sitter/vendor/tree-sitter/lib"
# Line tables are all a crash's stack needs (file and line); full debug
# information doubles the objects and costs compile time.
flags=(-gline-tables-only -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
includes=(-I"$root" -I"$ts/include" -I"$out/ts-include" -I/usr/include/wyhash)
mkdir -p "$out/ts-include/tree_sitter"
cp -u "$ts/src/parser.h" "$ts/src/alloc.h" "$ts/src/array.h" "$out/ts-include/tree_sitter/" 2>/dev/null || true

sources_of() {  # sources_of <target>: sets the array sources
  local target=$1 src
  sources=("$ts/src/lib.c" "$root"/grammar/*.c "$root"/front/*.cpp "$root/reports/dump.cpp"
           "$root"/platform/*.cpp "$root/tests/fuzz/${target}_fuzzer.cpp")
  if [ "$target" = rewrite_blocks ]; then
    sources+=("$root/front/vantra/block_rewriter.cpp" "$root/front/vantra/word_list.cpp"
              "$root/front/vantra/file_records.cpp")
  elif [ "$target" = lowering ]; then
    sources+=("$root"/front/vantra/*.cpp)
  elif [ "$target" = court ]; then
    # The court's scan and answer reader; the image folder gives it the atomic
    # file writer.
    sources+=("$root"/forge/court*.cpp "$root"/front/vantra/*.cpp "$root/compiler/text_map.cpp" "$root/vm/opcodes.cpp")
    # The forge keeps the lock the court's maps share.
    [ -f "$root/forge/forge.cpp" ] && sources+=("$root"/forge/forge.cpp "$root"/forge/forge_child.cpp "$root"/forge/forge_folder.cpp)
    for src in "$root"/image/*.cpp; do
      case "$src" in */prefix_*) ;; *) sources+=("$src") ;; esac
    done
  elif [ "$target" = fmt ]; then
    # The formatter, and the compiler its output is compiled with.
    sources+=("$root"/fmt/*.cpp "$root"/front/vantra/*.cpp "$root"/compiler/*.cpp "$root"/compiler/*/*.cpp
              "$root/runtime/builtins/builtin_table.cpp" "$root/runtime/natives_registry.cpp"
              "$root/vm/disassemble.cpp" "$root/vm/opcodes.cpp" "$root/tests/fuzz/fmt_checks.cpp")
  elif [ "$target" = closed_index ]; then
    sources+=("$root"/check/*.cpp "$root/compiler/strict/literal_kinds.cpp" "$root"/front/vantra/*.cpp
              "$root/compiler/builtin_names.cpp"
              "$root/runtime/builtins/builtin_table.cpp" "$root/runtime/natives_registry.cpp")
  elif [ "$target" = check ]; then
    sources+=("$root"/check/*.cpp "$root"/compiler/*.cpp "$root"/compiler/*/*.cpp "$root"/front/vantra/*.cpp
              "$root/reports/check_facts.cpp" "$root/reports/check_text.cpp" "$root/driver/check_settings.cpp"
              "$root/runtime/builtins/builtin_table.cpp" "$root/runtime/natives_registry.cpp")
  fi
  if [ "$target" = image ]; then
    # The image reader needs only its own folder, the platform and the opcode
    # list.
    sources=("$root"/platform/*.cpp "$root/vm/opcodes.cpp" "$root/tests/fuzz/image_fuzzer.cpp")
    for src in "$root"/image/*.cpp; do
      case "$src" in */prefix_*) ;; *) sources+=("$src") ;; esac
    done
  elif [ "$target" = prefix ]; then
    # The prefix reader needs the image folder's encoding, the compiler's text
    # map and the opcode list (the writer and the compile are not linked in).
    sources=("$root"/platform/*.cpp "$root/vm/opcodes.cpp" "$root/compiler/text_map.cpp" "$root/image/prefix_reader.cpp"
             "$root/tests/fuzz/prefix_fuzzer.cpp")
    for src in "$root"/image/*.cpp; do
      case "$src" in */prefix_*) ;; *) sources+=("$src") ;; esac
    done
  fi
}

# The objects are shared by the targets and kept between runs in <build
# folder>/obj; ninja builds them from a file written here on every run, so a
# new source joins, a changed source or header (from the compiler's own list
# of what each object read) or a changed flag rebuilds exactly what it
# touches, and the stale objects compile on every core given.
# (No subshell per source: a fork costs milliseconds on a busy machine.)
esc() { escaped=${1// /\$ }; escaped=${escaped//:/\$:}; }
# One writer and one ninja at a time in the folder (the runs may start
# together).
exec 9>"$out/fuzz.lock"
flock 9
{
  echo "# Written by tests/fuzz/run.sh on every run."
  echo "cflags = ${flags[*]} -std=gnu11 -w ${includes[*]} -I$ts/src"
  echo "cxxflags = ${flags[*]} -std=c++20 ${includes[*]}"
  echo "rule cc"
  echo "  command = $cc \$cflags -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule cxx"
  echo "  command = $cxx \$cxxflags -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule link"
  echo "  command = $link -fsanitize=fuzzer,address,undefined \$in \$libs -o \$out"
  declare -A seen=()
  for t in "${targets_all[@]}"; do
    sources_of "$t"
    objs=()
    for src in "${sources[@]}"; do
      obj=${src#"$root"/}
      obj="obj/${obj//\//_}.o"
      esc "$obj"
      objs+=("$escaped")
      if [ -z "${seen[$obj]:-}" ]; then
        seen[$obj]=1
        rule=cxx
        case "$src" in *.c) rule=cc ;; esac
        line="build $escaped: $rule"
        esc "$src"
        echo "$line $escaped"
      fi
    done
    libs="-lmimalloc -lpthread -ldl"
    [ "$t" = check ] && libs+=" -lcrypto"
    echo "build ${t}_fuzzer: link ${objs[*]}"
    echo "  libs = $libs"
  done
} >"$out/fuzz.ninja"
ninja_targets=()
for t in "${build_targets[@]}"; do ninja_targets+=("${t}_fuzzer"); done
ninja -C "$out" -f fuzz.ninja -j"$(nproc)" "${ninja_targets[@]}" | grep -v '^\[' || true
test "${PIPESTATUS[0]}" -eq 0
exec 9>&-
[ "$build_only" = 1 ] && exit 0
corpus=$(corpus_of "$target")
mkdir -p "$out/$corpus"

if [ "$target" = rewrite_blocks ]; then
  find "$root/tests/programs" -name '*.vesk' -size -4k -exec cp -t "$out/$corpus" {} +
  cd "$out"
  # The per-file records keep every entry ever put, so each run ends with
  # more blocks than it began with and the leak check would run after every
  # input; the fuzzer counts the rewriter's own blocks itself.
  exec ./rewrite_blocks_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=0 -print_final_stats=1 "$corpus"
fi

# Seeds of the image and prefix targets are written by the executable that
# VESK_SEED_EXE names, so they always have this build's format (a seed of an
# older format stops at the first section that changed, and the fuzzer never
# reaches the checks behind it). They are named by their contents: adding
# them again to a grown corpus adds nothing twice.
add_seeds() {  # add_seeds <veski|veskp> <command word or ""> <files...>
  local suffix=$1 word=$2
  shift 2
  [ -n "${VESK_SEED_EXE:-}" ] && [ -x "$VESK_SEED_EXE" ] || return 0
  local seeds
  seeds=$(mktemp -d)
  mkdir -p "$seeds/cache" && chmod 700 "$seeds/cache"
  for program in "$@"; do
    # The tests' environment turns caching off; the seeds need it on.
    (cd "$(dirname "$program")" &&
       env -u VESK_NOCACHE -u VESK_NOIMAGE VESK_CACHE="$seeds/cache" timeout 10 "$VESK_SEED_EXE" $word \
         "$(basename "$program")" </dev/null >/dev/null 2>&1) || true
  done
  for seed in "$seeds"/cache/*."$suffix"; do
    [ -f "$seed" ] && cp "$seed" "$out/$corpus/seed-$(sha1sum "$seed" | cut -c1-16)"
  done
  rm -rf "$seeds"
}

if [ "$target" = image ]; then
  add_seeds veski "" "$root"/tests/programs/classes/*.zuze "$root"/tests/programs/control/*.zuze
  cd "$out"
  exec ./image_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 "$corpus"
fi

if [ "$target" = prefix ]; then
  # Seeds: the program fixtures with classes, and a small library that loads
  # another, each kept as a library.
  add_seeds veskp prefix "$root"/tests/programs/classes/*.zuze "$root"/tests/oom/kept/lib.zuze
  cd "$out"
  exec ./prefix_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 "$corpus"
fi

if [ "$target" = closed_index ]; then
  find "$root/tests/programs/control" "$root/tests/programs/classes" -name '*.zuze' -size -4k \
    -exec cp -t "$out/$corpus" {} +
  cd "$out"
  exec ./closed_index_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus"
fi

if [ "$target" = fmt ]; then
  # Seeds: the small program fixtures of both languages, named by their
  # contents (fixtures in different folders share names).
  find "$root/tests/programs" \( -name '*.zuze' -o -name '*.vesk' \) -size -4k -print0 |
    while IFS= read -r -d '' program; do
      cp "$program" "$out/$corpus/seed-$(sha1sum "$program" | cut -c1-16)"
    done
  cd "$out"
  # As for rewrite_blocks: the per-file records of a Vantra file outlive
  # each input. An input is formatted and compiled several times over (the
  # formatter's own check, then this target's checks and a mutation of it):
  # on two loaded cores a large seed takes seconds, so a hang is only what
  # runs past two minutes.
  exec ./fmt_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=120 -rss_limit_mb=2048 \
    -detect_leaks=0 -print_final_stats=1 "$corpus"
fi

if [ "$target" = court ]; then
  # Seeds: Vantra fixtures, and small texts with literals, annotations and an
  # answer after a zero byte.
  find "$root/tests/programs" -name '*.vesk' -size -4k -print0 |
    while IFS= read -r -d '' program; do
      cp "$program" "$out/$corpus/seed-$(sha1sum "$program" | cut -c1-16)"
    done
  printf 'def F(a of Money) of L\nx = Money"1" + L`2`\n# Money"3"\ny = Money.Judge(4)\n\0{"diagnostics":[{"severity":"error","code":"C","message":"m"}]}' \
    >"$out/$corpus/seed-literals"
  printf 'x = a of Money\ndef G(b of Euro)\nz = Money"a\nb\0[]' >"$out/$corpus/seed-refusals"
  cd "$out"
  # The `of` records of the front end are process-wide and outlive each
  # input.
  exec ./court_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=0 -print_final_stats=1 "$corpus"
fi

if [ "$target" = check ]; then
  # Each program fixture with its option byte: a Ziri file with --closed
  # (2), a Vantra file with --closed (3). Named by their contents.
  find "$root/tests/programs" \( -name '*.zuze' -o -name '*.vesk' \) -size -4k -print0 |
    while IFS= read -r -d '' program; do
      seed=$(mktemp)
      case "$program" in *.vesk) printf '\003' ;; *) printf '\002' ;; esac >"$seed"
      cat "$program" >>"$seed"
      mv "$seed" "$out/$corpus/seed-$(sha1sum "$seed" | cut -c1-16)"
    done
  cd "$out"
  # As for rewrite_blocks: the per-file records outlive each input. The
  # loader's notes on standard error are dropped (the fuzzer's own output
  # and the sanitizers' reports stay).
  exec ./check_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=0 -close_fd_mask=2 -print_final_stats=1 "$corpus"
fi

# Seed the corpus with the sources of the grammar corpus cases.
python3 - "$root/tests/grammar/corpus" "$out/$corpus" <<'PY'
import os, sys, hashlib
src, dst = sys.argv[1], sys.argv[2]
for name in os.listdir(src):
    text = open(os.path.join(src, name), encoding="utf-8", errors="surrogateescape").read()
    for block in text.split("=" * 80)[2::2]:
        source = block.split("-" * 80)[0].strip("\n").encode("utf-8", "surrogateescape")
        with open(os.path.join(dst, hashlib.sha1(source).hexdigest()), "wb") as f:
            f.write(source)
PY
cd "$out"
if [ "$target" = lowering ]; then
  find "$root/tests/programs/lifts" "$root/tests/programs/strict" -name '*.vesk' -size -4k -exec cp -t "$corpus" {} +
  find "$root/tests/programs/lifts" "$root/tests/programs/control" -name '*.zuze' -size -4k -exec cp -t "$corpus" {} +
  # As for rewrite_blocks: the per-file records outlive each input.
  exec ./lowering_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=0 -print_final_stats=1 "$corpus"
fi
exec ./parse_dump_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
