#!/usr/bin/env bash
# Fetches the reference grammar packages into deps/grammar-packages/<name>/ (git-ignored):
# each ships src/grammar.json, the src/parser.c made by the upstream generator and its
# scanner. Every tarball is checked against the registry's published integrity.
# Idempotent: a package already unpacked at the wanted version is left alone.
#   fetch.sh [NAME|package@version ...]   (default: the four reference grammars)
# NAME is json, css, javascript or python: the pinned version of that grammar.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
dest="$root/deps/grammar-packages"
declare -A pinned=([json]=tree-sitter-json@0.24.8 [css]=tree-sitter-css@0.25.0
                   [javascript]=tree-sitter-javascript@0.25.0 [python]=tree-sitter-python@0.25.0)
packages=()
for arg in "$@"; do packages+=("${pinned[$arg]:-$arg}"); done
if [ ${#packages[@]} -eq 0 ]; then
  packages=("${pinned[json]}" "${pinned[css]}" "${pinned[javascript]}" "${pinned[python]}")
fi
mkdir -p "$dest"
for spec in "${packages[@]}"; do
  pkg=${spec%@*}
  version=${spec##*@}
  short=${pkg#tree-sitter-}
  dir="$dest/$short"
  [ -f "$dir/.version-$version" ] && continue
  integrity=$(npm view "$spec" dist.integrity 2>/dev/null || true)
  if [ -z "$integrity" ]; then
    echo "fetch: cannot read the published integrity of $spec" >&2
    exit 1
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack "$spec" --silent >/dev/null 2>&1) || {
    echo "fetch: npm pack $spec failed" >&2; exit 1; }
  tarball=$(ls "$tmp"/*.tgz)
  algo=${integrity%%-*}
  want=${integrity#*-}
  got=$(openssl dgst -"$algo" -binary "$tarball" | base64 -w0)
  if [ "$got" != "$want" ]; then
    echo "fetch: $spec does not match its published integrity" >&2
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xzf "$tarball" -C "$dir" --strip-components=1
  if [ ! -f "$dir/src/grammar.json" ] || [ ! -f "$dir/src/parser.c" ]; then
    echo "fetch: $spec ships no src/grammar.json or src/parser.c" >&2
    exit 1
  fi
  touch "$dir/.version-$version"
  rm -rf "$tmp"
  trap - EXIT
done
