#!/usr/bin/env python3
"""Programs nested a million levels deep: a refusal, never a crash.

usage: deep_nesting.py <vesk> parentheses|brackets|ifs|document

For a shape, a file with one statement nested DEPTH levels between two that
print is run, listed with `dis` and dumped with `dump --json`. The run
prints the first line, refuses the deep statement with the usual stop and
ends with status 1; `dis` lists the stop; the dump holds one node object per
node, DEPTH of the nesting kind. `document` dumps a shallower file of each
shape and rebuilds the file byte for byte from the document.
"""
import json
import os
import subprocess
import sys
import tempfile

# The release build walks a million levels. The sanitizer build, whose runs
# are many times slower and whose stack frames are larger, shows the same
# recursion at a tenth of that.
DEPTH = 100_000 if os.environ.get("VESK_TEST_SANITIZED") == "1" else 1_000_000
CHECKED_DEPTH = 20_000

# shape: (source of a file nested n deep, node kind that nests, kinds per level)
SHAPES = {
    "parentheses": (lambda n: 'see "a"\nsee ' + "(" * n + "1" + ")" * n + '\nsee "b"\n', "parenthesized_expression"),
    "brackets": (lambda n: 'see "a"\nx = ' + "[" * n + "1" + "]" * n + '\nsee "b"\n', "list_literal"),
    "ifs": (lambda n: 'see "a"\n' + "if 1\n" * n + 'see "x"\n' + "ok\n" * n + 'see "b"\n', "if_statement"),
}

REFUSAL = "Vesk refused this statement"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(vesk, args, folder):
    done = subprocess.run([vesk] + args, cwd=folder, capture_output=True)
    if done.returncode < 0 or done.returncode >= 128:
        fail(f"{' '.join(args)} ended by a signal (status {done.returncode}): {done.stderr[-400:]!r}")
    return done


def check_shape(vesk, shape, folder):
    make, kind = SHAPES[shape]
    name = f"deep_{shape}.zuze"
    with open(os.path.join(folder, name), "w") as f:
        f.write(make(DEPTH))

    ran = run(vesk, [name], folder)
    out = ran.stdout.decode("utf-8", "replace")
    if ran.returncode != 1:
        fail(f"run: status {ran.returncode}, expected 1; stdout {out[:300]!r}")
    if not out.startswith("a") or REFUSAL not in out or out.rstrip().endswith("b"):
        fail(f"run: expected 'a', the refusal and nothing after it, got {out[:300]!r}")

    listed = run(vesk, ["dis", name], folder)
    text = listed.stdout.decode("utf-8", "replace")
    if listed.returncode != 0 or " trap " not in text:
        fail(f"dis: status {listed.returncode}, expected 0 and a trap; got {text[:300]!r}")

    dumped = run(vesk, ["dump", "--json", name], folder)
    doc = dumped.stdout
    if dumped.returncode != 0:
        fail(f"dump --json: status {dumped.returncode}")
    head = b'{"format":"vesk-dump/1","file":"' + name.encode() + b'","bytes":'
    if not doc.startswith(head) or not doc.endswith(b"]}\n"):
        fail(f"dump --json: not a whole document: {doc[:120]!r} ... {doc[-60:]!r}")
    nested = doc.count(b'{"k":"' + kind.encode() + b'"')
    if nested != DEPTH:
        fail(f"dump --json: {nested} {kind} nodes, expected {DEPTH}")
    print(f"{shape}: {DEPTH} levels refused, listed and dumped")


def rebuild(doc):
    """The file's bytes from a dump document, without recursion."""
    nodes = doc["nodes"]
    children = [[] for _ in nodes]
    for i, node in enumerate(nodes):
        if i == 0:
            if "p" in node:
                fail("the root has a parent")
            continue
        p = node.get("p")
        if p is None or not 0 <= p < i:
            fail(f"node {i} has parent {p}")
        children[p].append(i)
    parts = [doc["head"]]
    stack = [(0, 0)]
    while stack:
        index, j = stack.pop()
        node = nodes[index]
        kids = children[index]
        if not kids:
            parts.append(node.get("t", ""))
            continue
        gaps = node.get("g", {})
        parts.append(gaps.get(str(j), ""))
        if j < len(kids):
            stack.append((index, j + 1))
            stack.append((kids[j], 0))
    parts.append(doc["tail"])
    return "".join(parts)


def check_document(vesk, folder):
    for shape, (make, kind) in SHAPES.items():
        name = f"checked_{shape}.zuze"
        source = make(CHECKED_DEPTH)
        with open(os.path.join(folder, name), "w") as f:
            f.write(source)
        dumped = run(vesk, ["dump", "--json", name], folder)
        if dumped.returncode != 0:
            fail(f"{shape}: dump --json status {dumped.returncode}")
        doc = json.loads(dumped.stdout)
        if doc["bytes"] != len(source) or doc["error"] is not False:
            fail(f"{shape}: bytes {doc['bytes']} error {doc['error']}")
        if sum(1 for n in doc["nodes"] if n["k"] == kind) != CHECKED_DEPTH:
            fail(f"{shape}: wrong number of {kind} nodes")
        if rebuild(doc) != source:
            fail(f"{shape}: the document does not rebuild the file")
        print(f"{shape}: {CHECKED_DEPTH} levels dumped and rebuilt byte for byte")


def main():
    vesk, what = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        if what == "document":
            check_document(vesk, folder)
        else:
            check_shape(vesk, what, folder)


if __name__ == "__main__":
    main()
