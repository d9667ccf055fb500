"""Writes a generated Ziri unit for the checker's benchmark: a main file that
loads the others, together about the asked number of lines.

    python3 gen.py OUT_FOLDER [lines] [files]

Each file holds top-level statements first, then plain functions (typed and
untyped parameters, loops, try/catch/done, strings, lists, eval of literal
text, globals, anchors), then classes with attributes, methods and parents.
A few lines in each hundred break a rule on purpose, as real code does.
"""
import os
import random
import sys

out = sys.argv[1]
target_lines = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
file_count = int(sys.argv[3]) if len(sys.argv) > 3 else 4
random.seed(31)
os.makedirs(out, exist_ok=True)

HINTS = ["number", "string", "list", "int", "object"]


def plain_function(f, n):
    """A plain function numbered n of file f, and its line count."""
    kind = n % 8
    name = f"f{f}_{n}"
    prev = f"f{f}_{n - 1}" if n > 0 else None
    lines = []
    if kind == 0:
        lines += [
            f"# Sums the first nCount multiples of {n}",
            f"func {name}(number nCount)",
            "\tnTotal = 0",
            "\tfor i = 1 to nCount",
            f"\t\tnTotal += i * {n % 13 + 1}",
            "\t\tif nTotal > 100000",
            "\t\t\texit",
            "\t\tok",
            "\tnext",
            "\treturn nTotal",
            "end",
        ]
    elif kind == 1:
        lines += [
            f"func {name}(aItems, string cSep)",
            "\tcOut = \"\"",
            "\tfor cItem in aItems",
            "\t\tif len(cOut) > 0",
            "\t\t\tcOut += cSep",
            "\t\tok",
            "\t\tcOut += \"\" + cItem",
            "\tnext",
            "\tfor i = 1 to len(aItems)",
            "\t\tsee aItems[i]",
            "\tnext",
            "\treturn cOut",
            "end",
        ]
    elif kind == 2:
        lines += [
            f"func {name}(nA, nB)",
            "\ttry",
            "\t\tnC = nA / nB",
            f"\t\tsee \"quotient \" + nC + nl",
            "\tcatch",
            "\t\tsee \"division failed: \" + cCatchError + nl",
            "\tdone",
            "\ttry",
            "\t\tnD = nA % nB",
            "\tcatch",
            "\tdone",
            "\treturn nA + nB",
            "end",
        ]
    elif kind == 3:
        call = f"{prev}(nX)" if prev and (n - 1) % 8 == 0 else "nX"
        lines += [
            f"#vesk: default nY = {n % 5}",
            f"func {name}(nX, nY)",
            "\tnWait = nX",
            "\twhile nWait > 0",
            "\t\tnWait -= nY + 1",
            "\tend",
            f"\tnR = {call}",
            "\treturn nR + nWait",
            "end",
        ]
    elif kind == 4:
        lines += [
            f"func {name}()",
            f"\tnOld = $gLevel",
            f"\t$gLevel = {n}",
            f"\teval(\"nLocal = {n} * 2\")",
            f"\tcCode = \"see \" + {n}",
            "\teval(cCode)",
            f"\t$gLevel = nOld",
            "\treturn $gLevel",
            "end",
        ]
    elif kind == 5:
        lines += [
            "#vesk: cache",
            f"func {name}(nValue)",
            "\taSquares = [1, 4, 9, 16, 25]",
            "\tnFound = 0",
            "\tfor nSq in aSquares",
            "\t\tif nSq = nValue",
            "\t\t\tnFound = nSq",
            "\t\tok",
            "\tnext",
            "\treturn nFound",
            "end",
        ]
    elif kind == 6:
        hint = HINTS[n % len(HINTS)]
        lines += [
            f"{'number' if n % 3 else 'string'} func {name}({hint} vIn, nCount)",
            "\tif nCount = 0",
            "\t\treturn 0",
            "\tok",
            "\tvIn = " + ('"text"' if n % 4 == 0 else "5"),
            "\tnDone = nCount - nMissing",
            "\treturn \"done\"",
            "end",
        ]
    else:
        first = f"f{f}_{n - 7}" if n >= 7 else None
        lines += [
            f"func {name}(aList)",
            "\tadd(aList, \"last\")",
            "\tnSize = len(aList)",
        ]
        if first:
            lines += [f"\tnSum = {first}(nSize)", f"\tnBad = {first}(nSize, 2)"]
        lines += [
            "\toBox = new Box" + str(f) + "_" + str(n % 10),
            "\toBox.put(nSize)",
            "\tdo",
            "\t\tnSize -= 1",
            "\tagain nSize > 0",
            "\treturn oBox.get()",
            "end",
        ]
    lines.append("")
    return lines


def class_block(f, n):
    """A class numbered n of file f: a parent (every tenth class has none)."""
    name = f"Box{f}_{n}"
    parent = f" from Box{f}_{n - 1}" if n % 10 else ""
    lines = [
        f"class {name}{parent}",
        f"\tnContent = {n}",
        f"\tcLabel = \"box {n}\"",
        "\taHistory = []",
        "",
        "\tfunc init nStart",
        "\t\tnContent = nStart",
        "\t\treturn self",
        "",
        "\tfunc put nValue",
        "\t\tadd(aHistory, nContent)",
        "\t\tnContent = nValue",
        "\t\tthis.log(\"put\")",
        "",
        "\tfunc get",
        "\t\treturn nContent",
        "",
        "\tfunc log cWhat",
        "\t\tfor i = 1 to len(aHistory)",
        "\t\t\tsee cLabel + \": \" + cWhat + \" \" + aHistory[i] + nl",
        "\t\tnext",
        "",
        "\tfunc add nValue",
        "\t\tnContent += nValue",
        "\t\treturn nContent",
        "",
    ]
    if n % 10:
        lines += [
            "\tfunc describe",
            f"\t\toOther = new Box{f}_{n - 1}",
            "\t\toOther.put(nContent)",
            "\t\treturn cLabel + \" holds \" + oOther.get()",
            "",
        ]
    lines.append("")
    return lines


per_file = target_lines // file_count
total = 0
for f in range(file_count):
    path = os.path.join(out, "main.zuze" if f == 0 else f"part{f}.zuze")
    head = []
    if f == 0:
        head += [f"load \"part{k}.zuze\"" for k in range(1, file_count)]
        head += ["", "$gLevel = 0", "$gNames = [\"ann\", \"bob\", \"cy\"]"]
        head += [f"see f{k}_{8 * k}({k}) + nl" for k in range(1, file_count)]
        head += [f"oFirst = new Box{k}_0(1)" for k in range(1, file_count)]
    head += [f"see \"file {f}\" + nl", ""]
    functions, classes = [], []
    n = 0
    calls = []
    body_budget = per_file - len(head)
    # Roughly a third of each file is classes.
    while len(functions) < body_budget * 2 // 3:
        functions += plain_function(f, n)
        if n % 8 == 0:
            calls.append(f"see f{f}_{n}({n % 20 + 1}) + nl")
        n += 1
    c = 0
    while len(functions) + len(classes) + len(calls) < body_budget:
        classes += class_block(f, c)
        c += 1
    text = head + calls + [""] + functions + classes
    with open(path, "w") as out_file:
        out_file.write("\n".join(text) + "\n")
    total += len(text)
print(total)
