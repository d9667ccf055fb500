#!/usr/bin/env python3
"""Writes a Ziri file of many small classes for the formatter's benchmark.

    many_classes.py PATH MEGABYTES

Most classes are a line or a few: attributes, comments, methods, a
private section. The grammar nests every later class inside the one before
it, so a stage that walks a class's whole subtree once per class costs time
and memory that grow with the square of the class count.
"""
import random
import sys

BLOCKS = [
    "class Shape{n} from Base\n\twidth = {n}\n\theight = 2\n\t# the area of shape {n}\n"
    "\tfunc area\n\t\treturn width * height\n\tfunc grow by\n\t\twidth += by\n\t\treturn self\n",
    "class Counter{n}\n\tcount = 0\n\tfunc add step\n\t\tcount += step * {n}\n\t\tsee count + nl\n"
    "\tprivate\n\tlimit = {n}\n\tfunc reset\n\t\tcount = 0\n",
    "class Tiny{n}\n\tx = {n}\n",
    "class Pair{n} from Base\n\tleft = {n}  # first\n\tfunc sum\n\t\treturn left + {n}\n",
    "class Node{n} from Base\n\tvalue = \"{n}\"\n\tnext = null  # the following node\n"
    "\tfunc link other\n\t\tnext = other\n\t\tif other = null\n\t\t\treturn 0\n\t\tok\n\t\treturn 1\n",
]


def main():
    path, megabytes = sys.argv[1], float(sys.argv[2])
    random.seed(7)
    target = int(megabytes * 1e6)
    size = 0
    n = 0
    with open(path, "w") as f:
        f.write("class Base\n\tname = \"base\"\n")
        while size < target:
            text = random.choice(BLOCKS).replace("{n}", str(n))
            f.write(text)
            size += len(text)
            n += 1


if __name__ == "__main__":
    main()
