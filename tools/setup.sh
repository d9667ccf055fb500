#!/usr/bin/env bash
# Installs what building and testing vesk needs on a fresh Debian machine.
# Idempotent and quiet when everything is already present.
#   - Debian packages (apt-get update runs first, only when something is missing),
#     ccache among them: tools/build compiles through it when it is there
#   - the tree-sitter runtime sources (npm registry package tree-sitter@0.25.1),
#     checked against the registry's published integrity and unpacked under deps/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libmimalloc-dev libgtest-dev
          nlohmann-json3-dev libwyhash-dev libssl-dev python3 ccache)
# Node.js and npm may come from elsewhere than Debian: only their commands count.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq >&2
  log=$(mktemp)
  if ! DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; exit 1
  fi
  rm -f "$log"
fi

# tree-sitter runtime sources
ts_version=0.25.1
ts_dir="$root/deps/tree-sitter"
if [ ! -f "$ts_dir/.version-$ts_version" ]; then
  echo "setup: fetching tree-sitter@$ts_version" >&2
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/vesk-deps"
  mkdir -p "$cache"
  tarball="$cache/tree-sitter-$ts_version.tgz"
  integrity=$(npm view "tree-sitter@$ts_version" dist.integrity 2>/dev/null || true)
  if [ ! -f "$tarball" ]; then
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack "tree-sitter@$ts_version" --silent >/dev/null 2>&1)
    mv "$tmp"/tree-sitter-"$ts_version".tgz "$tarball"
    rm -rf "$tmp"
  fi
  if [ -n "$integrity" ]; then
    algo=${integrity%%-*}
    want=${integrity#*-}
    got=$(openssl dgst -"$algo" -binary "$tarball" | base64 -w0)
    if [ "$got" != "$want" ]; then
      echo "setup: tree-sitter@$ts_version does not match its published integrity" >&2
      rm -f "$tarball"
      exit 1
    fi
  else
    echo "setup: cannot read the published integrity of tree-sitter@$ts_version" >&2
    exit 1
  fi
  rm -rf "$ts_dir"
  mkdir -p "$ts_dir"
  tar -xzf "$tarball" -C "$ts_dir" --strip-components=1
  if [ ! -f "$ts_dir/vendor/tree-sitter/lib/src/lib.c" ]; then
    echo "setup: tree-sitter@$ts_version has no vendor/tree-sitter/lib/src/lib.c" >&2
    exit 1
  fi
  touch "$ts_dir/.version-$ts_version"
fi
