#!/usr/bin/env python3
"""Checks one feature grammar of the grammar compiler end to end.

A feature folder holds grammar.js, an optional scanner.c and cases.txt:

    === case name
    input text (one or more lines)
    ---
    expected tree as an S-expression of named nodes (fields as `name:`)

The grammar is compiled with vesk-grammarc, built with the C compiler into a shared object
and every input is parsed with it through vesk-grammarc-treediff --sexp.

usage: run_feature.py BUILD_DIR FEATURE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile


def parse_cases(text):
    cases = []
    for block in re.split(r"^=== ", text, flags=re.M)[1:]:
        name, _, rest = block.partition("\n")
        source, sep, expected = rest.partition("\n---\n")
        if not sep:
            raise SystemExit(f"case '{name}' has no --- line")
        cases.append((name.strip(), source + "\n", " ".join(expected.split())))
    return cases


def main():
    build, feature = sys.argv[1], sys.argv[2]
    name = "feature_" + os.path.basename(feature.rstrip("/"))
    cc = os.environ.get("CC", "cc")
    with tempfile.TemporaryDirectory() as tmp:
        parser_c = os.path.join(tmp, "parser.c")
        subprocess.run([os.path.join(build, "vesk-grammarc"), "-o", parser_c,
                        os.path.join(feature, "grammar.js")], check=True)
        sources = [parser_c]
        if os.path.exists(os.path.join(feature, "scanner.c")):
            sources.append(os.path.join(feature, "scanner.c"))
        lib = os.path.join(tmp, "feature.so")
        subprocess.run([cc, "-shared", "-fPIC", "-O0", "-w", "-I", os.path.join(build, "ts-include"),
                        *sources, "-o", lib], check=True)
        with open(os.path.join(feature, "cases.txt"), encoding="utf-8") as f:
            cases = parse_cases(f.read())
        failures = 0
        for i, (case, source, expected) in enumerate(cases):
            path = os.path.join(tmp, f"input{i}")
            with open(path, "w", encoding="utf-8") as f:
                f.write(source)
            out = subprocess.run([os.path.join(build, "vesk-grammarc-treediff"), "--lang", name,
                                  "--sexp", lib, path], check=True, capture_output=True, text=True).stdout
            got = " ".join(out.split())
            if got != expected:
                failures += 1
                print(f"FAIL {case}\n  expected: {expected}\n  got:      {got}")
        print(f"{name}: {len(cases) - failures}/{len(cases)} cases pass")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
