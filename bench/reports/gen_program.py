#!/usr/bin/env python3
"""Writes a generated Ziri program of about LINES lines for the report
benchmarks (`graph`, `census`, ...).

  gen_program.py DIR [LINES] [FILES]

DIR/main.zuze loads FILES - 1 library files (lib1.zuze ...) and runs a short
top level. Every file holds plain functions that call one another (across
files too), functions holding anonymous functions, calls through `call` and
eval, and classes (every fourth with a parent) with attributes and methods
that call methods of other objects. Prints the number of lines written.
"""
import os
import sys

out = sys.argv[1]
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
files = max(1, int(sys.argv[3]) if len(sys.argv) > 3 else 4)
os.makedirs(out, exist_ok=True)


def group(n, texts):
    last = groups - 1
    nxt = n + 1 if n < last else 0
    texts.append(
        f"func step{n} x\n"
        f"  y = x * {n % 7 + 1}\n"
        f"  if y > 1000\n"
        f"    y = y - 1000\n"
        f"  ok\n"
        f"  for i = 1 to 3\n"
        f"    y = y + i\n"
        f"  next\n"
        f"  return y\n"
        f"\n"
        f"func chain{n} x\n"
        f"  if x > 3\n"
        f"    return x\n"
        f"  ok\n"
        f"  return chain{nxt}(x + 1) + step{n}(x)\n"
        f"\n"
        f"func mapper{n} items\n"
        f"  twice = func v {{ return step{n}(v) * 2 }}\n"
        f"  result = []\n"
        f"  for item in items\n"
        f"    result + call twice(item)\n"
        f"  next\n"
        f"  return result\n"
        f"\n"
        f"func late{n} name\n"
        f"  a = call name({n})\n"
        f"  b = eval(\"return {n} + 1\")\n"
        f"  return a + b\n"
        f"\n"
    )


def classes(n, texts):
    parent = f" from Shape{n - 1}" if n % 4 == 3 else ""
    texts.append(
        f"class Shape{n}{parent}\n"
        f"  width = {n}\n"
        f"  height = {n + 1}\n"
        f"  name = \"shape{n}\"\n"
        f"  func area\n"
        f"    return width * height\n"
        f"\n"
        f"  func grow by\n"
        f"    width = width + by\n"
        f"    height = height + by\n"
        f"    return this.area()\n"
        f"\n"
        f"  func describe other\n"
        f"    return name + \" \" + other.area() + \" \" + this.area()\n"
        f"\n"
        f"  func scaled k\n"
        f"    s = new Shape{n}\n"
        f"    s.grow(k)\n"
        f"    return s.area() + chain{n}(k)\n"
        f"\n"
        f"  func report\n"
        f"    see name + \": \" + this.area() + nl\n"
        f"    return 0\n"
        f"\n"
    )


# How many groups of definitions make the lines asked for.
groups = 1
sample = []
group(0, sample)
classes(1, sample)
groups = max(1, lines // "".join(sample).count("\n"))
per_file = (groups + files - 1) // files

written = 0
for f in range(files):
    name = "main.zuze" if f == 0 else f"lib{f}.zuze"
    texts = []
    if f == 0:
        for k in range(1, files):
            texts.append(f"load \"lib{k}.zuze\"\n")
        texts.append("see chain0(1) + nl\n")
        texts.append("see step0(2) + nl\n\n")
    first, last = f * per_file, min(groups, (f + 1) * per_file)
    # Ziri's flat layout: plain functions first, then the classes (a
    # function after a class would be its method).
    for n in range(first, last):
        group(n, texts)
    for n in range(first, last):
        classes(n, texts)
    text = "".join(texts)
    written += text.count("\n")
    with open(os.path.join(out, name), "w") as fh:
        fh.write(text)
print(written)
