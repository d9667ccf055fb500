#!/usr/bin/env bash
# The longer check (not part of ctest): compiles the javascript and python reference
# grammars with vesk-grammarc and compares trees with the upstream parsers on real code:
# the JavaScript files of the installed npm and the Python standard library. Prints the
# files whose trees differ and the share of identical trees (target: at least 99%).
#   check-real.sh [--build DIR] [--limit N] [javascript|python ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build"
limit=0
langs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) langs+=("$1"); shift ;;
  esac
done
[ ${#langs[@]} -gt 0 ] || langs=(javascript python)
cmake --build "$build" --target vesk-grammarc vesk-grammarc-treediff >/dev/null

list=$(mktemp)
trap 'rm -f "$list"' EXIT
for lang in "${langs[@]}"; do
  case "$lang" in
    javascript)
      npm_root=$(npm root -g 2>/dev/null || echo /usr/lib/node_modules)
      find "$npm_root" -name '*.js' -size -400k -type f | sort > "$list" ;;
    python)
      stdlib=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
      find "$stdlib" -name '*.py' -size -400k -type f -not -path '*/site-packages/*' | sort > "$list" ;;
    *) echo "check-real: unknown language $lang" >&2; exit 2 ;;
  esac
  [ "$limit" -gt 0 ] && { head -n "$limit" "$list" > "$list.cut"; mv "$list.cut" "$list"; }
  echo "== $lang: $(wc -l < "$list") files" >&2
  # Batches keep each command line short.
  out=$(xargs -a "$list" -d '\n' -n 500 bash "$root/tools/grammarc/difftest/run.sh" --build "$build" "$lang")
  echo "$out" | grep '^DIFF' || true
  echo "$out" | awk '/^files/ {
      for (i = 1; i <= NF; i++) {
        if ($i == "identical") id += $(i + 1);
        if ($i == "differ") df += $(i + 1);
        if ($i == "errors") er += $(i + 1);
        if ($i == "agrees") ag += $(i + 1);
      }
    }
    END {
      valid = id + df;
      printf "'"$lang"': %d valid files, %d identical (%.2f%%), %d differ; %d with errors, has_error agrees on %d\n",
             valid, id, valid ? 100 * id / valid : 100, df, er, ag
    }'
done
