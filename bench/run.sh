#!/usr/bin/env bash
# vesk beside Lua 5.4 and Python 3 on the benchmark suite (bench/suite.zuze,
# bench/lua/suite.lua, bench/python/suite.py: the same algorithms) and on the
# workloads (bench/workloads.zuze, bench/lua/workloads.lua,
# bench/python/workloads.py: the same work).
#   bench/run.sh
# 1. installs lua5.4 and hyperfine when missing (apt-get) and builds vesk;
# 2. checks that the three print the same checksums (vesk through `vesk run`
#    for the suite and one `vesk time` call per workload) and stops before any
#    timing when they differ;
# 3. times each benchmark in-process, best of three calls of the function
#    alone (vesk through `vesk bench` and `vesk time`), and prints the times
#    with the ratios vesk/lua and vesk/python (below 1: vesk is faster), then
#    the geometric mean of each ratio over all of them;
# 4. times the start-up of vesk on a one-line program with hyperfine, beside
#    the start-up of lua5.4 and python3.
# Timings are never part of the test suite.
set -euo pipefail
# Every run compiles: a compiled image from the cache would time the image.
export VESK_NOCACHE=1
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"

missing=()
command -v lua5.4 >/dev/null || missing+=(lua5.4)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
bash "$root/tools/build" >/dev/null
vesk="$root/build/vesk"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The workloads: function and argument; the label is the name in lower case.
workloads=(
  "Recursion 33"
  "Particles 10000"
  "Closures 1200"
  "Strings 25000"
  "Tables 350"
  "Interpreter 400000"
)

# Same checksums first.
if ! "$vesk" run "$bench/suite.zuze" >"$work/vesk.out" 2>"$work/vesk.err"; then
  echo "vesk run failed:" >&2
  cat "$work/vesk.err" >&2
  exit 1
fi
if ! grep -qx "SUITE OK" "$work/vesk.err"; then
  echo "vesk run did not finish the suite:" >&2
  cat "$work/vesk.err" >&2
  exit 1
fi
grep '^CHECK ' "$work/vesk.err" >"$work/vesk.check"
lua5.4 "$bench/lua/suite.lua" >"$work/lua.check"
python3 "$bench/python/suite.py" >"$work/python.check"
for other in lua python; do
  if ! diff -u "$work/vesk.check" "$work/$other.check" >"$work/diff"; then
    echo "checksums differ between vesk and $other:" >&2
    cat "$work/diff" >&2
    exit 1
  fi
done
echo "checksums agree: $(tr '\n' ' ' <"$work/vesk.check")"
for row in "${workloads[@]}"; do
  read -r name n <<<"$row"
  if ! "$vesk" time "$bench/workloads.zuze" "$name" "$n" 1 >/dev/null 2>"$work/vesk.err"; then
    echo "vesk time $name $n failed:" >&2
    cat "$work/vesk.err" >&2
    exit 1
  fi
  grep '^CHECK ' "$work/vesk.err" >"$work/vesk.check" || true
  lua5.4 "$bench/lua/workloads.lua" "$name" "$n" >"$work/lua.check"
  python3 "$bench/python/workloads.py" "$name" "$n" >"$work/python.check"
  for other in lua python; do
    if ! diff -u "$work/vesk.check" "$work/$other.check" >"$work/diff"; then
      echo "checksums differ between vesk and $other:" >&2
      cat "$work/diff" "$work/vesk.err" >&2
      exit 1
    fi
  done
  echo "checksums agree: $(cat "$work/vesk.check")"
done
echo

# Times, best of three in-process calls.
"$vesk" bench "$bench/suite.zuze" 2>&1 >/dev/null | grep '^TIME ' >"$work/vesk.time"
lua5.4 "$bench/lua/suite.lua" --time | grep '^TIME ' >"$work/lua.time"
python3 "$bench/python/suite.py" --time | grep '^TIME ' >"$work/python.time"
for row in "${workloads[@]}"; do
  read -r name n <<<"$row"
  "$vesk" time "$bench/workloads.zuze" "$name" "$n" 3 2>&1 >/dev/null | grep '^TIME ' >>"$work/vesk.time"
  lua5.4 "$bench/lua/workloads.lua" "$name" "$n" --time | grep '^TIME ' >>"$work/lua.time"
  python3 "$bench/python/workloads.py" "$name" "$n" --time | grep '^TIME ' >>"$work/python.time"
done
python3 - "$work" "${workloads[@]}" <<'PY'
import math
import sys
work = sys.argv[1]
labels = ["sieve", "matmul", "fib", "mergesort", "binsearch"]
labels += [row.split()[0].lower() for row in sys.argv[2:]]
def times(name):
    with open(f"{work}/{name}.time") as f:
        return {line.split()[1].lower(): float(line.split()[2]) for line in f if line.strip()}
vesk, lua, python = times("vesk"), times("lua"), times("python")
print(f"{'benchmark':<12} {'vesk ms':>9} {'lua ms':>9} {'python ms':>10} {'vesk/lua':>9} {'vesk/python':>12}")
def ratio(a, b):
    return a / b if a > 0 and b > 0 else None
def shown(r):
    return f"{r:.2f}" if r is not None else "-"
def geomean(rs):
    rs = [r for r in rs if r is not None]
    return shown(math.exp(sum(math.log(r) for r in rs) / len(rs)) if rs else None)
to_lua, to_python = [], []
for label in labels:
    v, l, p = vesk[label], lua[label], python[label]
    to_lua.append(ratio(v, l))
    to_python.append(ratio(v, p))
    print(f"{label:<12} {v:>9.2f} {l:>9.2f} {p:>10.2f} {shown(to_lua[-1]):>9} {shown(to_python[-1]):>12}")
print(f"{'geomean':<12} {'':>9} {'':>9} {'':>10} {geomean(to_lua):>9} {geomean(to_python):>12}")
PY
echo

# Start-up on a one-line program.
echo 'see "hello" + nl' >"$work/one.zuze"
echo 'print("hello")' >"$work/one.lua"
echo 'print("hello")' >"$work/one.py"
hyperfine -N --warmup 5 --runs 50 --style none --export-json "$work/startup.json" \
  -n vesk "$vesk $work/one.zuze" -n lua5.4 "lua5.4 $work/one.lua" -n python3 "python3 $work/one.py" >/dev/null
python3 - "$work/startup.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    results = json.load(f)["results"]
print("start-up on a one-line program (hyperfine, 50 runs):")
for r in results:
    print(f"  {r['command']:<8} {r['mean'] * 1000:7.2f} ms ± {r['stddev'] * 1000:.2f}")
PY
