#!/usr/bin/env bash
# Differential test of the grammar compiler against a reference grammar package:
# compiles the package's src/grammar.json with vesk-grammarc, builds both parsers as shared
# objects (each with the package's scanner), then parses FILES with both and compares.
#   run.sh [--build DIR] [--work DIR] LANG [treediff options] FILE...
# LANG is json, css, javascript or python (fetched by fetch.sh into deps/grammar-packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build"
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) break ;;
  esac
done
lang=$1; shift
pkg="$root/deps/grammar-packages/$lang"
bash "$root/tools/grammarc/difftest/fetch.sh" "$lang"
[ -n "$work" ] || work="$build/grammarc-difftest/$lang"
mkdir -p "$work"
cc=${CC:-cc}
scanner_obj=()
if [ -f "$pkg/src/scanner.c" ]; then
  if [ ! -f "$work/scanner.o" ] || [ "$pkg/src/scanner.c" -nt "$work/scanner.o" ]; then
    $cc -c -fPIC -O1 -w -I "$pkg/src" "$pkg/src/scanner.c" -o "$work/scanner.o"
  fi
  scanner_obj=("$work/scanner.o")
fi
if [ ! -f "$work/ref.so" ]; then
  $cc -c -fPIC -O1 -w -I "$pkg/src" "$pkg/src/parser.c" -o "$work/ref.o"
  $cc -shared "$work/ref.o" "${scanner_obj[@]}" -o "$work/ref.so"
fi
"$build/vesk-grammarc" -o "$work/ours.c" "$pkg/src/grammar.json"
if [ ! -f "$work/ours.so" ] || ! cmp -s "$work/ours.c" "$work/ours.built.c"; then
  $cc -c -fPIC -O1 -w -I "$build/ts-include" "$work/ours.c" -o "$work/ours.o"
  $cc -shared "$work/ours.o" "${scanner_obj[@]}" -o "$work/ours.so"
  cp "$work/ours.c" "$work/ours.built.c"
fi
exec "$build/vesk-grammarc-treediff" --lang "$lang" --ref "$work/ref.so" --ours "$work/ours.so" "$@"
