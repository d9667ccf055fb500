#!/usr/bin/env python3
"""The formatter at its nesting limit, end to end through `vesk fmt`.

Every stage of the formatter allows 60,000 levels of nesting; the syntax
tree's levels are counted from the file's root (level 0). In
`x = [[...[1]...]]` with N brackets the statement is at level 1, the
assignment at 2, the outermost list at 3 and the innermost at N + 2, whose
bracket tokens are the deepest nodes, at N + 3; parentheses nest the same
way. So N = 59,997 reaches level 60,000 exactly and the text, canonical as
written, passes `--check`; one more bracket is past the limit and the file
fails with TooDeep. Calls and member chains are measured the same way.

Statement forms (blocks, in both dialects, and anonymous functions) nest
one body in the next: each nesting adds its own levels (one for `if`, two
for a `switch` and its `on`, ...). Definitions do not nest (a Ziri `func`
inside a body begins the next function; a Vantra one inside a body reads
as an anonymous function), so anonymous functions stand for nested
function bodies. Their canonical text indents each body
by one TAB more, so a file nested 60,000 blocks deep prints some 3.6 GB of
TABs (and nothing of the kind can be read back: the formatter reads at most
256 MiB). So at the limit a file nests 200 blocks and reaches level
60,000 with brackets in its innermost statement: it passes `--check`, and
one bracket more is TooDeep, which checks that block levels and expression
levels add up the way the limit counts them. Past the limit, blocks alone
nest the file one level too deep and it fails with TooDeep. The files are
written at test time.

    deep_nesting.py <vesk executable>
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

LIMIT = 60000
TOO_DEEP = "TooDeep: nested deeper than 60,000 levels"

# (name, file text for a depth): the deepest node of the text at `depth`
# is at level `depth`; each text is canonical as written.
def bracketed(opening, closing):
    return lambda depth: "x = " + opening * (depth - 3) + "1" + closing * (depth - 3) + "\n"


def called(depth):
    # x = f(f(...f(A)...)): call k at level 2k + 1, its arguments at 2k + 2;
    # the argument A of the innermost call is 1 or (1), to land on `depth`.
    calls = (depth - 3) // 2
    argument = "1" if (depth - 3) % 2 == 0 else "(1)"
    return "x = " + "f(" * calls + argument + ")" * calls + "\n"


def members(depth):
    # x = a.b.b...b: the outermost member at level 3, the innermost at
    # N + 2, its identifiers at N + 3.
    return "x = a" + ".b" * (depth - 3) + "\n"


EXPRESSIONS = [
    ("brackets", bracketed("[", "]")),
    ("parentheses", bracketed("(", ")")),
    ("calls", called),
    ("members", members),
]
# The files of the expression forms: `fmt` checks its output on them.
EXPRESSION_FILES = tuple(f"{name}_" for name, _ in EXPRESSIONS)

# A statement form: its header lines (TABs past the form's own level, text),
# how many TABs its body is indented, its closing line, and how many syntax
# levels one nesting adds (from the statement to the statement in its body).
STATEMENTS = [
    ("if", ".zuze", [(0, "if x")], 1, "ok", 1),
    ("while", ".zuze", [(0, "while x")], 1, "end", 1),
    ("for", ".zuze", [(0, "for i = 1 to 2")], 1, "next", 1),
    ("switch", ".zuze", [(0, "switch x"), (1, "on 1")], 2, "off", 2),
    ("try_catch", ".zuze", [(0, "try"), (0, "catch")], 1, "done", 2),
    ("anonymous_function", ".zuze", [(0, "x = func() {")], 1, "}", 3),
    ("if", ".vesk", [(0, "if x")], 1, "end", 1),
    ("while", ".vesk", [(0, "while x")], 1, "end", 1),
    ("for", ".vesk", [(0, "for i = 1 to 2")], 1, "end", 1),
    ("switch", ".vesk", [(0, "switch x"), (1, "case 1")], 2, "end", 2),
    ("try_catch", ".vesk", [(0, "try"), (0, "catch")], 1, "end", 2),
    ("anonymous_function", ".vesk", [(0, "x = func {")], 1, "}", 3),
]
BLOCKS_AT_THE_LIMIT = 200


def nested(form, blocks, core, indented=True):
    """`blocks` nestings of the form around the statement `core`: canonical
    when indented, and without any indentation otherwise (a file 60,000
    blocks deep would hold gigabytes of TABs)."""
    _, _, header, indent, closing, _ = form
    tab = "\t" if indented else ""
    lines = []
    for k in range(blocks):
        lines += [tab * (k * indent + extra) + text for extra, text in header]
    lines.append(tab * (blocks * indent) + core)
    lines += [tab * (k * indent) + closing for k in reversed(range(blocks))]
    return "\n".join(lines) + "\n"


def statement_text(form, blocks, depth):
    """Nested blocks with `x = [[...1...]]` inside whose deepest node is at
    `depth`: the innermost statement is at level 1 + blocks * step, its
    brackets' tokens at that level + 2 + brackets."""
    step = form[5]
    brackets = depth - 3 - blocks * step
    assert brackets >= 0
    return nested(form, blocks, "x = " + "[" * brackets + "1" + "]" * brackets)


def blocks_past(form):
    """Blocks alone, around `x = 1`, nested one level past the limit (or the
    least that is past it)."""
    step = form[5]
    blocks = -(-(LIMIT + 1 - 3) // step)
    return nested(form, blocks, "x = 1", indented=False)


def run(vesk, folder, args, checked=True):
    # fmt compiles a file and its canonical text to check its output. The
    # block forms nest 200 function or block bodies around 60,000 brackets,
    # and the compiler walks each body's subtree once per enclosing body:
    # half a minute a file in the release build, many minutes under the
    # sanitizers. They test the formatter's own depth, so they run with the
    # check off; the expression forms, as deep, run with it on.
    env = dict(os.environ)
    if not checked:
        env["VESK_FMT_NO_VERIFY"] = "1"
    return subprocess.run([vesk, "fmt"] + args, cwd=folder, capture_output=True, stdin=subprocess.DEVNULL, env=env)


def main():
    vesk = sys.argv[1]
    cases = []
    # (title, file, text, args, expected stdout, expected stderr, expected exit code)
    for name, text_of in EXPRESSIONS:
        cases.append((f"{name} at the limit, --check", f"{name}_at.zuze", text_of(LIMIT), ["--check"], b"", b"", 0))
        cases.append((f"{name} one past, printed", f"{name}_past.zuze", text_of(LIMIT + 1), [], b"",
                      f"vesk fmt: {name}_past.zuze: {TOO_DEEP}\n".encode(), 1))
    for form in STATEMENTS:
        name, extension = form[0], form[1]
        title = f"{name} blocks ({extension})"
        file = f"{name}_{extension[1:]}"
        cases.append((f"{title} with brackets at the limit, --check", f"{file}_at{extension}",
                       statement_text(form, BLOCKS_AT_THE_LIMIT, LIMIT), ["--check"], b"", b"", 0))
        cases.append((f"{title} with brackets one past, --check", f"{file}_past{extension}",
                      statement_text(form, BLOCKS_AT_THE_LIMIT, LIMIT + 1), ["--check"], b"",
                      f"vesk fmt: {file}_past{extension}: {TOO_DEEP}\n".encode(), 1))
        cases.append((f"{title} alone past the limit, printed", f"{file}_only{extension}", blocks_past(form), [], b"",
                      f"vesk fmt: {file}_only{extension}: {TOO_DEEP}\n".encode(), 1))
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        def check(case):
            title, file, text, args, stdout, stderr, code = case
            with open(os.path.join(folder, file), "w") as f:
                f.write(text)
            result = run(vesk, folder, args + [file], checked=file.startswith(EXPRESSION_FILES))
            if (result.stdout, result.stderr, result.returncode) != (stdout, stderr, code):
                return [f"{title}: exit {result.returncode}, stderr {result.stderr[:300]!r}, "
                        f"stdout {len(result.stdout)} bytes (expected {len(stdout)})"]
            return []

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for found in pool.map(check, cases):
                failures.extend(found)
        # Past the limit under --check, and such a file never stops the files
        # after it.
        result = run(vesk, folder, ["--check", "brackets_past.zuze", "if_zuze_only.zuze", "brackets_at.zuze"])
        expected = (f"vesk fmt: brackets_past.zuze: {TOO_DEEP}\n"
                    f"vesk fmt: if_zuze_only.zuze: {TOO_DEEP}\n").encode()
        if (result.stderr, result.returncode) != (expected, 1):
            failures.append(f"past then at the limit: exit {result.returncode}, stderr {result.stderr[:300]!r}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(cases) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
