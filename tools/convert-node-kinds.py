#!/usr/bin/env python3
"""Turns node-kind tests by name into tests by number.

  tools/convert-node-kinds.py [--check]

Rewrites every `is_type(NODE, "name")` in compiler/, front/, driver/ and
reports/ whose name is a node name of the grammar (grammar/parser.c) into
`is_kind(NODE, NodeKind::Name)`, and keeps the list of kinds in
front/node_kinds.h (between its BEGIN/END lines) the union of the kinds it
held and the kinds the sources use. Safe to run again after a merge: it only
touches what is still written by name. With --check it changes nothing and
exits 1 when something is left to convert.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["compiler", "front", "driver", "reports"]
HEADER = os.path.join(ROOT, "front", "node_kinds.h")
PUNCTUATION = {
    "(": "OpenParen", ")": "CloseParen", "{": "OpenBrace", "}": "CloseBrace", "[": "OpenBracket",
    "]": "CloseBracket", "+": "Plus", "-": "Minus", "*": "Star", "/": "Slash", "=": "Equals", "<": "Less",
    ">": "Greater", ":": "Colon", ",": "Comma", ".": "Dot", "?": "Question", "!": "Bang", "%": "Percent",
    "ERROR": "Error",
}


def grammar_names():
    text = open(os.path.join(ROOT, "grammar", "parser.c")).read()
    block = text[text.index("ts_symbol_names[] = {"):]
    block = block[:block.index("};")]
    names = set()
    for m in re.finditer(r'\] = "((?:[^"\\]|\\.)*)"', block):
        if "\\" not in m.group(1):
            names.add(m.group(1))
    names.add("ERROR")
    return names


def constant_of(name):
    if name in PUNCTUATION:
        return PUNCTUATION[name]
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        parts = [p for p in name.split("_") if p]
        return "".join(p[0].upper() + p[1:] for p in parts) + ("Token" if name.startswith("_") else "")
    return None


def find_call_end(text, start):
    """Index of the ')' closing the call whose '(' is at start."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def convert(text, names, used):
    out = []
    pos = 0
    changed = False
    for m in re.finditer(r"\bis_type\(", text):
        if m.start() < pos:
            continue
        open_at = m.end() - 1
        close = find_call_end(text, open_at)
        if close < 0:
            continue
        inner = text[open_at + 1:close]
        lit = re.search(r',\s*"((?:[^"\\]|\\.)*)"\s*$', inner)
        if not lit:
            continue
        name = lit.group(1)
        const = constant_of(name)
        if name not in names or const is None:
            continue
        node = inner[:lit.start()]
        out.append(text[pos:m.start()])
        out.append(f"is_kind({node}, NodeKind::{const})")
        used[const] = name
        pos = close + 1
        changed = True
    out.append(text[pos:])
    return "".join(out), changed


def main():
    check = "--check" in sys.argv
    names = grammar_names()
    header = open(HEADER).read()
    begin = header.index("/* BEGIN KINDS */ \\\n") + len("/* BEGIN KINDS */ \\\n")
    end = header.index("  /* END KINDS */\n")
    used = {}
    for m in re.finditer(r'X\((\w+), "((?:[^"\\]|\\.)*)"\)', header[begin:end]):
        used[m.group(1)] = m.group(2)
    pending = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")) or f in ("node_kinds.h", "node_util.h"):
                    continue
                path = os.path.join(dirpath, f)
                text = open(path).read()
                new, changed = convert(text, names, used)
                if changed:
                    pending.append(os.path.relpath(path, ROOT))
                    if not check:
                        open(path, "w").write(new)
    lines = "".join(f'  X({c}, "{n}") \\\n' for c, n in sorted(used.items()))
    new_header = header[:begin] + lines + header[end:]
    if new_header != header:
        pending.append("front/node_kinds.h")
        if not check:
            open(HEADER, "w").write(new_header)
    for p in pending:
        print(("left to convert: " if check else "converted: ") + p)
    return 1 if check and pending else 0


if __name__ == "__main__":
    sys.exit(main())
