#!/usr/bin/env python3
"""Writes the resident soak's programs into a folder.

  gen.py DIR CYCLES...

DIR/small.zuze: a small file that defines a function and calls it from its
top level (releasable: no class, no anonymous function).
DIR/soak-N.zuze for each N of CYCLES: a resident program that admits
small.zuze and releases it again, N times, through the admission builtins.
DIR/big.zuze: 1,000 lines, 100 functions of ten lines and a top level that
calls the first and the last.
DIR/big-K.zuze for K in 0 and 50: a resident program that admits big.zuze
and releases it K times (0 gives the cost of everything around the loop).
"""
import os
import sys

out = sys.argv[1]
cycles = [int(c) for c in sys.argv[2:]]

with open(os.path.join(out, "small.zuze"), "w") as f:
    f.write("soak_held = soak_twice(20)\nfunc soak_twice x\n  return x * 2 + 1\n")

def loop(path, name, count):
    with open(path, "w") as f:
        f.write(f"for i = 1 to {count}\n  admitfile(\"{name}\")\n  releasefile(\"{name}\")\nnext\n")

for n in cycles:
    loop(os.path.join(out, f"soak-{n}.zuze"), "small.zuze", n)

funcs = 100
with open(os.path.join(out, "big.zuze"), "w") as f:
    f.write(f"big_result = big_f1(2) + big_f{funcs}(3)\n")
    for n in range(1, funcs + 1):
        # ten lines apiece, the last one without its blank line: 1,000 in all
        f.write(f"func big_f{n} x\n  y = x * {n}\n  if y > 100\n    y = y - 100\n  ok\n"
                f"  for i = 1 to 3\n    y = y + i\n  next\n  return y\n" + ("\n" if n < funcs else ""))
for k in (0, 50):
    loop(os.path.join(out, f"big-{k}.zuze"), "big.zuze", k)
