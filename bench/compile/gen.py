#!/usr/bin/env python3
"""Writes the compile-road benchmark programs for one size, in Ziri and Lua.

  gen.py DIR LINES

DIR/funcs-LINES.zuze and .lua: LINES/10 small functions (each multiplies,
tests, loops three times and returns; ten lines apiece) and a top level that
calls the first and the last. DIR/flat-LINES.zuze and .lua: LINES assignments
of numbers to a thousand globals, then one print. DIR/calls-LINES.zuze and
.lua: LINES/8 functions of eight lines, each calling the next one (names
resolved across the whole program), and a top level that calls the first.
"""
import os
import sys

out, lines = sys.argv[1], int(sys.argv[2])
funcs = lines // 10

with open(os.path.join(out, f"funcs-{lines}.zuze"), "w") as z, open(os.path.join(out, f"funcs-{lines}.lua"), "w") as l:
    z.write(f"? f1(2) + f{funcs}(3)\n")
    for n in range(1, funcs + 1):
        z.write(f"func f{n} x\n  y = x * {n}\n  if y > 100\n    y = y - 100\n  ok\n"
                f"  for i = 1 to 3\n    y = y + i\n  next\n  return y\n\n")
        l.write(f"function f{n}(x)\n  local y = x * {n}\n  if y > 100 then\n    y = y - 100\n  end\n"
                f"  for i = 1, 3 do\n    y = y + i\n  end\n  return y\nend\n")
    l.write(f"print(f1(2) + f{funcs}(3))\n")

with open(os.path.join(out, f"flat-{lines}.zuze"), "w") as z, open(os.path.join(out, f"flat-{lines}.lua"), "w") as l:
    for n in range(1, lines + 1):
        z.write(f"v{n % 1000} = {n}\n")
        l.write(f"v{n % 1000} = {n}\n")
    z.write("? v1 + v999\n")
    l.write("print(v1 + v999)\n")

calls = lines // 8
with open(os.path.join(out, f"calls-{lines}.zuze"), "w") as z, open(os.path.join(out, f"calls-{lines}.lua"), "w") as l:
    z.write("? g1(2)\n")
    for n in range(1, calls + 1):
        step = f"g{n + 1}(x + 1)" if n < calls else "x"
        z.write(f"func g{n} x\n  y = x * 2\n  if y > 100\n    return y\n  ok\n  return {step}\n\n\n")
        l.write(f"function g{n}(x)\n  local y = x * 2\n  if y > 100 then\n    return y\n  end\n  return {step}\nend\n\n")
    l.write("print(g1(2))\n")
