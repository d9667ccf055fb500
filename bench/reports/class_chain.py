#!/usr/bin/env python3
"""Writes the Ziri programs of the class-table benchmark (never committed).

  class_chain.py chain N FILE   N classes, each inheriting the one before,
                                with one attribute and one method that calls
                                the inherited one
  class_chain.py wide N FILE    one class with N attributes
"""
import sys

shape, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = []
if shape == "chain":
    out.append(f"x = new C{n - 1}\nsee x.m{n - 1}()\n")
    for i in range(n):
        parent = f" from C{i - 1}" if i > 0 else ""
        body = f"return a{i}" if i == 0 else f"return m{i - 1}() + a{i}"
        out.append(f"class C{i}{parent}\n  a{i} = {i}\n  func m{i}\n    {body}\n")
else:
    out.append("x = new K\nclass K\n")
    out.extend(f"  a{i} = {i}\n" for i in range(n))
with open(path, "w") as f:
    f.write("".join(out))
