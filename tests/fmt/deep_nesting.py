#!/usr/bin/env python3
"""The formatter at its nesting limit, end to end through `vesk fmt`.

Every stage of the formatter allows 60,000 levels of nesting; the syntax
tree's levels are counted from the file's root (level 0). In
`x = [[...[1]...]]` with N brackets the statement is at level 1, the
assignment at 2, the outermost list at 3 and the innermost at N + 2, whose
bracket tokens are the deepest nodes, at N + 3; parentheses nest the same
way. So N = 59,997 reaches level 60,000 exactly and the text, canonical as
written, passes `--check`; one more bracket is past the limit and the file
fails with TooDeep. The files are written at test time.

    deep_nesting.py <vesk executable>
"""
import os
import subprocess
import sys
import tempfile

LIMIT = 60000
DEEPEST_OVER_COUNT = 3  # levels above the first bracket, plus its tokens

FORMS = [
    ("brackets", "[", "]"),
    ("parentheses", "(", ")"),
]


def text_of(opening, closing, count):
    return "x = " + opening * count + "1" + closing * count + "\n"


def run(vesk, folder, args):
    return subprocess.run([vesk, "fmt"] + args, cwd=folder, capture_output=True, stdin=subprocess.DEVNULL)


def main():
    vesk = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, opening, closing in FORMS:
            at_limit = LIMIT - DEEPEST_OVER_COUNT
            cases = [
                # (title, file, args, brackets, expected stdout, expected stderr, expected exit code)
                (f"{name} at the limit, --check", f"{name}_at.zuze", ["--check"], at_limit, b"", b"", 0),
                (f"{name} one past, printed", f"{name}_past.zuze", [], at_limit + 1, b"",
                 f"vesk fmt: {name}_past.zuze: TooDeep: nested deeper than 60,000 levels\n".encode(), 1),
            ]
            for title, file, args, count, stdout, stderr, code in cases:
                path = os.path.join(folder, file)
                with open(path, "w") as f:
                    f.write(text_of(opening, closing, count))
                result = run(vesk, folder, args + [file])
                if (result.stdout, result.stderr, result.returncode) != (stdout, stderr, code):
                    failures.append(f"{title}: exit {result.returncode}, stderr {result.stderr[:300]!r}, "
                                    f"stdout {len(result.stdout)} bytes (expected {len(stdout)})")
        # Past the limit under --check, and such a file never stops the files
        # after it.
        result = run(vesk, folder, ["--check", "brackets_past.zuze", "brackets_at.zuze"])
        expected = b"vesk fmt: brackets_past.zuze: TooDeep: nested deeper than 60,000 levels\n"
        if (result.stderr, result.returncode) != (expected, 1):
            failures.append(f"past then at the limit: exit {result.returncode}, stderr {result.stderr[:300]!r}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{2 * len(FORMS) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
