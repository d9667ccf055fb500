#!/usr/bin/env python3
"""`vesk dump --json` gives back a file's bytes, whatever they are.

    dump_every_byte.py VESK

Writes a file holding every byte value from 0 to 255 between two lines of a
program, dumps it, and rebuilds the file from the document: "head", the
nodes' texts and the texts between them (pre-order, children by parent),
then "tail". Each JSON string must decode to characters U+0000..U+00FF, one
per byte, and the document must be one line of plain ASCII.
"""
import json
import os
import subprocess
import sys
import tempfile


def to_bytes(text):
    for c in text:
        if ord(c) > 0xFF:
            raise ValueError(f"character U+{ord(c):04X} stands for no single byte")
    return text.encode("latin-1")


def rebuild(nodes, index, children):
    node = nodes[index]
    if "t" in node:
        return to_bytes(node["t"])
    gaps = node.get("g", {})
    kids = children[index]
    out = b""
    for j in range(len(kids) + 1):
        out += to_bytes(gaps.get(str(j), ""))
        if j < len(kids):
            out += rebuild(nodes, kids[j], children)
    return out


def main():
    vesk = os.path.abspath(sys.argv[1])
    source = b"see 1\n" + bytes(range(256)) + b"\nsee \"\xc3\xa9\"\n"
    with tempfile.TemporaryDirectory(prefix="vesk-dump-") as folder:
        path = os.path.join(folder, "all.zuze")
        with open(path, "wb") as f:
            f.write(source)
        ran = subprocess.run([vesk, "dump", "--json", "all.zuze"], cwd=folder, capture_output=True, timeout=120)
    if ran.returncode != 0:
        print(f"FAIL: status {ran.returncode}: {ran.stderr[:300]!r}")
        return 1
    doc = ran.stdout
    if not doc.endswith(b"\n") or b"\n" in doc[:-1] or any(b < 0x20 or b > 0x7E for b in doc[:-1]):
        print(f"FAIL: not one line of plain ASCII: {doc[:200]!r}")
        return 1
    document = json.loads(doc)
    nodes = document["nodes"]
    children = [[] for _ in nodes]
    for i in range(1, len(nodes)):
        children[nodes[i]["p"]].append(i)
    rebuilt = to_bytes(document["head"]) + rebuild(nodes, 0, children) + to_bytes(document["tail"])
    if rebuilt != source or document["bytes"] != len(source):
        print(f"FAIL: rebuilt {rebuilt!r}\n  expected {source!r}")
        return 1
    print(f"{len(source)} bytes rebuilt from {len(nodes)} nodes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
