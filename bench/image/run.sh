#!/usr/bin/env bash
# Start-up from a compiled image, beside compiling the same program and
# beside Lua 5.4 loading it.
#   bench/image/run.sh [lines]      (default: 200000)
# The program is bench/compile/gen.py's "funcs" program of that many lines
# (small functions of ten lines, a top level that calls two of them), written
# into a temporary folder with its Lua twin. Three figures, each the best of
# five runs of the whole process: vesk compiling it (VESK_NOIMAGE=1, so no
# image is read or written), vesk starting from its image (written by one
# run before), and lua5.4 running the Lua twin; then the ratios. All three
# must print the same line first. Targets: the image start at least 20 times
# faster than the compile, and no slower than Lua. Timings are never part of
# the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lines=${1:-200000}
if ! command -v lua5.4 >/dev/null; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq lua5.4 >/dev/null
fi
[ -n "${VESK:-}" ] || bash "$root/tools/build" >/dev/null
vesk=${VESK:-$root/build/vesk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/cache"
export VESK_CACHE="$work/cache"
unset VESK_NOCACHE VESK_NOIMAGE
python3 "$root/bench/compile/gen.py" "$work" "$lines"
cd "$work"
src="funcs-$lines.zuze"

# best of five: prints the seconds of the command given
measure() {
  local best=""
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r t <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

expected=$(lua5.4 "funcs-$lines.lua")
[ "$("$vesk" "$src")" = "$expected" ] || { echo "vesk and lua disagree" >&2; exit 1; }   # writes the image
out=$(VESK_IMAGE=1 "$vesk" "$src" 2>"$work/notes")
grep -q "image: used" "$work/notes" || { echo "the image was not used:" >&2; cat "$work/notes" >&2; exit 1; }
[ "$out" = "$expected" ] || { echo "the image run printed something else" >&2; exit 1; }
image_bytes=$(stat -c %s "$work"/cache/*.veski)

compile=$(VESK_NOIMAGE=1 measure "$vesk" "$src")
image=$(measure "$vesk" "$src")
lua=$(measure lua5.4 "funcs-$lines.lua")
awk -v n="$lines" -v c="$compile" -v i="$image" -v l="$lua" -v b="$image_bytes" 'BEGIN{
  printf "funcs-%d: image %.1f MiB\n", n, b/1048576
  printf "  compile %.3f s   image start %.3f s   lua5.4 %.3f s\n", c, i, l
  printf "  compile / image %.1fx (target >= 20)   image / lua %.2f (target <= 1)\n", (i>0?c/i:0), (l>0?i/l:0)}'
