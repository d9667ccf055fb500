#!/usr/bin/env python3
"""The formatter over every source file of the repository.

  fmt_fixtures.py MODE VESK ROOT

ROOT is the repository. The inputs are every .zuze and .vesk file under
ROOT/tests/programs, ROOT/examples, ROOT/bench, ROOT/forge/home and ROOT/tests/fmt/goldens
(the formatter's golden pairs NAME.zuze and NAME.canonical.zuze, both taken
as inputs). MODE is one of:

  idempotent   formatting the canonical text again gives the same bytes,
               and `fmt --check` on it exits 0
  tokens       the tokens of each input equal those of its canonical text,
               but for the changes the formatter makes on purpose (keyword
               case, `!` to `not`, closing words, parentheses and commas)
  same         every program fixture (a source with .out, .exit or a Python
               twin beside it) and every golden runs the same before and
               after `fmt --write` on a copy: stdout, stderr (line numbers
               masked) and exit code; every library of LIBRARIES compiles
               to the same instructions (`vesk dis`)

Files the formatter refuses are listed in REFUSED with the refusal's text;
the test fails when an unlisted file is refused or a listed one is accepted.
Program fixtures that run differently once formatted, for a known reason,
are listed in RUNS_DIFFERENTLY.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run as runner  # noqa: E402

GOLDENS = "tests/fmt/goldens"
FOLDERS = ("tests/programs", "examples", "bench", "forge/home", GOLDENS)

# Path relative to the repository -> the refusal `fmt` prints (after "vesk fmt: <file>: ").
# Every file here is one the compiler refuses too, for the same construct:
# a text with a parse error, and the dialect's layout and one-spelling
# refusals (a second spelling, a definition without its `end`, a word list
# for parameters, `null`), which the formatter cannot print in the one
# spelling without changing what the compiler reads; or one with a comment
# in a gap that no canonical text holds with the same reading (a comment
# that cuts a parameter list, stands for a class's parent, takes an
# operand's place in a loop's condition, or makes a statement with an
# anonymous function read again).
# Other programs the compiler accepts are not here: the unassignable
# targets that begin their lines with "(" or "[" print, below lines that no
# call or subscript can continue.
REFUSED = {
    "tests/programs/classes/comment_inside_parent_clause.zuze":
        "Unprintable: a comment inside a class's parent clause",
    "tests/programs/lambdas/comment_inside_one_line_body.zuze":
        "Unprintable: a comment inside an expression of a statement that holds an anonymous function",
    "tests/programs/language/comment_in_parameter_list.zuze":
        "Unprintable: a comment in a parameter list",
    "tests/programs/language/comment_inside_condition.zuze":
        "Unprintable: a comment before or inside a condition",
    "tests/programs/language/nameless_definition.zuze":
        "the parser reports an error in the file; nothing printed",
    "tests/programs/strict/block_closed_with_ok.vesk":
        "Unprintable: a block ends with `end`; written ok",
    "tests/programs/strict/broken_definition_without_statements.vesk":
        "Unprintable: a function is defined with `func`; written def",
    "tests/programs/strict/chain_dot_at_line_end.vesk":
        "Unprintable: a chain across lines continues with its dot at the start of the next line; written .",
    "tests/programs/strict/chain_dot_before_a_comment.vesk":
        "Unprintable: a chain across lines continues with its dot at the start of the next line; written .",
    "tests/programs/strict/class_parent_after_less_than.vesk":
        "Unprintable: one spelling: `from`; written <",
    "tests/programs/strict/double_slash_comment_on_definition.vesk":
        "Unprintable: one spelling: `#`; written // leaves",
    "tests/programs/strict/empty_parentheses.vesk":
        "Unprintable: a definition without parameters has no parentheses; written ()",
    "tests/programs/strict/function_defined_with_def.vesk":
        "Unprintable: a function is defined with `func`; written def",
    "tests/programs/strict/null_is_no_value.vesk":
        "Unprintable: null_",
    "tests/programs/strict/parameters_without_parentheses.vesk":
        "Unprintable: a definition's parameters stand in parentheses; written nValue",
    "tests/programs/strict/second_spellings_of_keywords.vesk":
        "Unprintable: one spelling: `and`; written &&",
    "tests/programs/vantra/function_with_word_list.vesk":
        "Unprintable: a definition's parameters stand in parentheses; written nValue",
    "tests/programs/vantra/layout_body_on_header_line.vesk":
        "Unprintable: a definition's body starts on the line after its header; written Twice",
    "tests/programs/vantra/layout_class_closed_on_header_line.vesk":
        "Unprintable: a definition's body starts on the line after its header; written Point",
    "tests/programs/vantra/layout_definition_without_end.vesk":
        "Unprintable: a definition ends with `end`, and this one has none; written Add",
    "tests/programs/vantra/layout_end_closes_nothing.vesk":
        "Unprintable: an `end` closes nothing here; written end",
    "tests/programs/vantra/layout_header_over_two_lines.vesk":
        "Unprintable: a definition's header is written on one line; written Add",
    "tests/programs/vantra/layout_method_in_record.vesk":
        "Unprintable: a record holds fields and no method; written Area",
    "tests/programs/vantra/layout_refused_definitions_only.vesk":
        "Unprintable: one spelling: `end`; written endfunc",
    "tests/programs/vantra/layout_refused_loaded_library.vesk":
        "Unprintable: a definition ends with `end`, and this one has none; written Volume",
    "tests/programs/vantra/layout_second_spelling_of_end.vesk":
        "Unprintable: one spelling: `end`; written endfunc",
}

# Program fixtures whose formatted copy runs differently, with the reason.
RUNS_DIFFERENTLY = {
    "tests/programs/language/nested_loop_reusing_variable.zuze":
        "its refusal message quotes the source line with its original indentation",
    "tests/fmt/goldens/package_with_function.zuze":
        "its refusal message quotes the refused statement's source, whose layout the canonical text changes",
}

# Words that close a block: the canonical text may add or drop them.
CLOSING_WORDS = {"end", "ok", "next", "done", "endif", "endfor", "endwhile", "endfunc", "endclass", "endswitch",
                 "endtry", "off", "endpackage", "endif"}
# Tokens the canonical text may add or drop.
OPTIONAL_TOKENS = {"(", ")", ","}
# The same word in the spelling the canonical text uses.
SPELLINGS = {"!": "not", "&&": "and", "||": "or"}
ZIRI_SPELLINGS = {"elseif": "but", "case": "on", "def": "func", "foreach": "for"}
VANTRA_SPELLINGS = {"?": "print"}
# `try within` and `try using` with an empty `finally`, the form the lift
# writes, print back as `within` and `using` blocks.
LIFTED_BLOCKS = {"within", "using"}

OPERATORS = sorted(["+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "==", "!=", "<=", ">=", "<<", ">>",
                    "&&", "||", "++", "--", "**", "..", "::", "->", "=>"], key=len, reverse=True)


def inputs(root):
    found = []
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith((".zuze", ".vesk")):
                    found.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(found)


def fmt(vesk, args, cwd):
    proc = subprocess.run([vesk, "fmt"] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=runner.base_env(cwd))
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "surrogateescape")


def canonical(vesk, root, rel):
    """(canonical bytes, None) or (None, refusal text)."""
    code, out, err = fmt(vesk, [rel], root)
    if code != 0:
        prefix = f"vesk fmt: {rel}: "
        return None, err[len(prefix):].rstrip("\n") if err.startswith(prefix) else err.rstrip("\n")
    return out, None


def check_refusals(results):
    """Failures for refusals that the list does not give, or listed files accepted."""
    failures = []
    for rel, (_, refusal) in results.items():
        listed = REFUSED.get(rel)
        if refusal is not None and listed != refusal:
            failures.append(f"{rel}: refused ({refusal}), listed as {listed!r}")
        if refusal is None and listed is not None:
            failures.append(f"{rel}: listed as refused ({listed}) but accepted")
    return failures


def check_idempotent(vesk, root, rel, text):
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-fmt-") as scratch:
        name = os.path.basename(rel)
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(text)
        code, again, err = fmt(vesk, [name], scratch)
        if code != 0:
            failures.append(f"{rel}: its canonical text is refused: {err}")
        elif again != text:
            failures.append(f"{rel}: formatting the canonical text changes it\n--- once:\n"
                            f"{text.decode('utf-8', 'replace')}--- twice:\n{again.decode('utf-8', 'replace')}")
        code, _, err = fmt(vesk, ["--check", name], scratch)
        if code != 0:
            failures.append(f"{rel}: --check on its canonical text exits {code}: {err}")
    return failures


def tokens(text):
    """Words (lower case), literals, operators and comment texts, in order."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace() or c == ";":  # ";" is a blank to the grammar, as a line break is
            i += 1
        elif c == "#" or text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append("comment:" + text[i + (1 if c == "#" else 2):j].strip())
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j
            out.append("comment:" + text[i + 2:j].strip())
            i = j + 2
        elif c in "\"'`":
            j = text.find(c, i + 1)
            j = n - 1 if j < 0 else j
            out.append("text:" + text[i + 1:j])
            i = j + 1
        elif c.isdigit():
            m = re.match(r"[0-9][0-9A-Za-z_.]*", text[i:])
            out.append(m.group(0).rstrip("."))
            i += len(out[-1])
        elif c.isalpha() or c == "_" or ord(c) > 127:
            m = re.match(r"[\w]+", text[i:])
            out.append(m.group(0).lower())
            i += len(m.group(0))
        else:
            op = next((o for o in OPERATORS if text.startswith(o, i)), c)
            out.append(op)
            i += len(op)
    return out


def comparable(toks, vantra):
    """The code tokens in order and the comment texts sorted: a comment may
    move to a line of its own."""
    spellings = dict(SPELLINGS, **(VANTRA_SPELLINGS if vantra else ZIRI_SPELLINGS))
    kept, comments = [], []
    lifted = 0
    for k, t in enumerate(toks):
        t = spellings.get(t, t)
        if t in OPTIONAL_TOKENS or t in CLOSING_WORDS:
            continue
        if t == "try" and k + 1 < len(toks) and toks[k + 1] in LIFTED_BLOCKS:
            lifted += 1
            continue
        if t == "finally" and lifted > 0 and k + 1 < len(toks) and toks[k + 1] in CLOSING_WORDS:
            lifted -= 1
            continue
        if t in ("--", "++"):
            # Two signs: the canonical text parts a line `--` below an
            # operand into `- -` where the compiler reads two signs.
            kept += [t[0], t[0]]
            continue
        (comments if t.startswith("comment:") else kept).append(t)
    return kept + sorted(comments)


def check_tokens(root, rel, text):
    vantra = rel.endswith(".vesk")
    with open(os.path.join(root, rel), "rb") as f:
        before = comparable(tokens(f.read().decode("utf-8", "surrogateescape")), vantra)
    after = comparable(tokens(text.decode("utf-8", "surrogateescape")), vantra)
    if before == after:
        return []
    at = next((k for k in range(min(len(before), len(after))) if before[k] != after[k]), min(len(before), len(after)))
    return [f"{rel}: tokens differ at {at}: input {before[at:at + 6]}, canonical {after[at:at + 6]}"]


# A line number in an error report, on either stream: "Line 3 Error ...",
# "Called from line 31", "file.zuze:3:".
LINE_NUMBERS = re.compile(r"\b([Ll]ine |:)\d+")


def masked(text):
    return LINE_NUMBERS.sub(r"\1N", text)


def is_program(root, rel):
    # A golden is a whole file: it compiles, or is refused, the same way
    # before and after.
    if os.path.dirname(rel) == GOLDENS:
        return True
    stem = os.path.join(root, os.path.splitext(rel)[0])
    return any(os.path.exists(stem + e) for e in (".out", ".exit", ".py"))


def run_program(vesk, work, name, stdin, extra):
    return runner.run(vesk, [name] + extra, runner.base_env(os.path.dirname(work)), stdin, work)


def check_same(vesk, root, rel):
    source = os.path.join(root, rel)
    stem = os.path.splitext(source)[0]
    stdin = runner.read_optional(stem + ".in") or ""
    extra = (runner.read_optional(stem + ".args") or "").splitlines()
    name = os.path.basename(rel)
    # Each run in a copy of its own: a program may leave files behind.
    with tempfile.TemporaryDirectory(prefix="vesk-fmt-same-") as scratch:
        first, second = os.path.join(scratch, "before"), os.path.join(scratch, "after")
        shutil.copytree(os.path.dirname(source), first)
        shutil.copytree(os.path.dirname(source), second)
        before = run_program(vesk, first, name, stdin, extra)
        code, _, err = fmt(vesk, ["--write", name], second)
        if code != 0:
            return [f"{rel}: fmt --write failed: {err}"]
        after = run_program(vesk, second, name, stdin, extra)
    if before is None or after is None:
        return [f"{rel}: a run did not finish"]
    differs = []
    if before[0] != after[0]:
        differs.append(f"exit code {before[0]} before, {after[0]} after")
    if masked(before[1]) != masked(after[1]):
        differs.append(f"stdout differs\n--- before:\n{before[1]}--- after:\n{after[1]}")
    if masked(before[2]) != masked(after[2]):
        differs.append(f"stderr differs\n--- before:\n{before[2]}--- after:\n{after[2]}")
    listed = RUNS_DIFFERENTLY.get(rel)
    if differs and listed is None:
        return [f"{rel}: " + "; ".join(differs)]
    if not differs and listed is not None:
        return [f"{rel}: listed as running differently ({listed}) but runs the same"]
    return []


# Libraries with no program beside them: compiled before and after `fmt
# --write`, their instructions (`vesk dis`) must be the same.
LIBRARIES = ("forge/home",)


def is_library(rel):
    return os.path.dirname(rel) in LIBRARIES


def check_same_instructions(vesk, root, rel):
    source = os.path.join(root, rel)
    name = os.path.basename(rel)
    with tempfile.TemporaryDirectory(prefix="vesk-fmt-same-") as scratch:
        first, second = os.path.join(scratch, "before"), os.path.join(scratch, "after")
        shutil.copytree(os.path.dirname(source), first)
        shutil.copytree(os.path.dirname(source), second)
        before = run_program(vesk, first, "dis", "", [name])
        code, _, err = fmt(vesk, ["--write", name], second)
        if code != 0:
            return [f"{rel}: fmt --write failed: {err}"]
        after = run_program(vesk, second, "dis", "", [name])
    if before is None or after is None:
        return [f"{rel}: a compile did not finish"]
    if before != after:
        return [f"{rel}: its instructions differ once formatted\n--- before:\n{before[1]}{before[2]}"
                f"--- after:\n{after[1]}{after[2]}"]
    return []


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("idempotent", "tokens", "same"):
        print(__doc__)
        return 2
    mode, vesk, root = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    files = inputs(root)
    workers = max(1, min(4, (len(os.sched_getaffinity(0)) or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        results = dict(zip(files, pool.map(lambda rel: canonical(vesk, root, rel), files)))
        failures = check_refusals(results)
        accepted = [rel for rel in files if results[rel][0] is not None]
        if mode == "idempotent":
            jobs = pool.map(lambda rel: check_idempotent(vesk, root, rel, results[rel][0]), accepted)
        elif mode == "tokens":
            jobs = pool.map(lambda rel: check_tokens(root, rel, results[rel][0]), accepted)
        else:
            programs = [rel for rel in accepted if is_program(root, rel)]
            libraries = [rel for rel in accepted if is_library(rel) and not is_program(root, rel)]
            jobs = list(pool.map(lambda rel: check_same(vesk, root, rel), programs))
            jobs += list(pool.map(lambda rel: check_same_instructions(vesk, root, rel), libraries))
        for found in jobs:
            failures.extend(found)
    for f in failures:
        print("FAIL " + f)
    print(f"{mode}: {len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
