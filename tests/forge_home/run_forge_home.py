#!/usr/bin/env python3
"""Runs the forge home's programs directly, the way vesk runs them.

  run_forge_home.py VESK HOME

1. `vesk forge.vesk <declaration> <folder>` with HOME as the working
   folder, for a table of declarations: one answer line each, status 0, and
   the court file written only on success.
2. `vesk <folder>/<Name>_court.vesk diagnose <literal file>`, with HOME as
   the working folder, for a table of literals: exactly one JSON object,
   whose diagnostics equal those of the same rules written here.
3. A program that loads a court and judge_lib.vesk: the court stays quiet
   (also under the argument "diagnose"), and VeskLang, Judge, VeskOfGiven
   and VeskOfAnswer behave as the forge home's README says.
"""
import json
import os
import subprocess
import sys
import tempfile

FAILURES = []


def fail(what):
    FAILURES.append(what)


def run(vesk, args, cwd):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cwd, "LANG": "C.UTF-8",
           "VESK_NOCACHE": "1", "VESK_CACHE": os.path.join(cwd, "cache")}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    proc = subprocess.run([vesk] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "surrogateescape"), proc.stderr.decode(
        "utf-8", "surrogateescape")


# Declarations: (file name, text, expected answer). The answer is either
# ("forged", name) or (line, reason).
DECLARATIONS = [
    ("money.vesk", '# amounts\nDEFINE LANGUAGE Money\nVERSION "1.0"\nCHARACTERS "0123456789."\nLONGEST 8\n',
     ("forged", "Money")),
    ("code.vesk", "-- any text\n\n  DEFINE LANGUAGE Code   # no rules\n", ("forged", "Code")),
    ("crlf.vesk", 'DEFINE LANGUAGE Hex2\r\nCHARACTERS `0123456789abcdef"\'`\r\n\r\nLONGEST 4 # at most\r\n',
     ("forged", "Hex2")),
    ("empty_version.vesk", 'DEFINE LANGUAGE Any\nVERSION ""\n', ("forged", "Any")),
    ("long32.vesk", "DEFINE LANGUAGE A" + "b" * 31 + "\n", ("forged", "A" + "b" * 31)),
    ("long33.vesk", "DEFINE LANGUAGE A" + "b" * 32 + "\n", (1, "a language's name is at most 32 characters long")),
    ("lower.vesk", "DEFINE LANGUAGE money\n", (1, "a language's name begins with a capital letter")),
    ("underscore.vesk", "# x\nDEFINE LANGUAGE Mo_ney\n", (2, "a language's name is made of letters and digits")),
    ("no_name.vesk", "DEFINE LANGUAGE\n", (1, "a declaration begins with DEFINE LANGUAGE and the language's name")),
    ("two_spaces.vesk", "DEFINE  LANGUAGE Money\n",
     (1, "a declaration begins with DEFINE LANGUAGE and the language's name")),
    ("in_comment.vesk", "# DEFINE LANGUAGE Other\nDEFINE LANGUAGE Money\n",
     (1, "DEFINE LANGUAGE stands first in the declaration, outside comments")),
    ("after_name.vesk", "DEFINE LANGUAGE Money extra\n", (1, "nothing but a comment follows the language's name")),
    ("two.vesk", "DEFINE LANGUAGE Money\nDEFINE LANGUAGE Other\n", (2, "a declaration defines one language")),
    ("unknown.vesk", 'DEFINE LANGUAGE Money\nVERSION "1"\n\nCOLOURS "red"\n',
     (4, "unknown clause COLOURS (VERSION, CHARACTERS or LONGEST)")),
    ("no_word.vesk", "DEFINE LANGUAGE Money\n  = 3\n",
     (2, "a clause begins with its word: VERSION, CHARACTERS or LONGEST")),
    ("twice.vesk", 'DEFINE LANGUAGE Money\nVERSION "1"\n-- again\nVERSION "2"\n',
     (4, "VERSION is said once in a declaration")),
    ("version_quotes.vesk", "DEFINE LANGUAGE Money\nVERSION '1'\n", (2, "the version stands between double quotes")),
    ("version_control.vesk", 'DEFINE LANGUAGE Money\nVERSION "1\t2"\n',
     (2, "VERSION holds printable ASCII characters only")),
    ("version_commented.vesk", '# VERSION "0"\nDEFINE LANGUAGE Money\nVERSION "1"\n',
     (1, "the first VERSION of the declaration, comments included, is its version clause")),
    ("unquoted.vesk", "DEFINE LANGUAGE Money\nCHARACTERS abc\n", (2, "the value stands between quotes")),
    ("unclosed.vesk", 'DEFINE LANGUAGE Money\nCHARACTERS "abc\n', (2, "the value's closing quote is missing")),
    ("after_value.vesk", 'DEFINE LANGUAGE Money\nCHARACTERS "abc" more\n',
     (2, "nothing but a comment follows the value")),
    ("no_characters.vesk", 'DEFINE LANGUAGE Money\nCHARACTERS ""\n', (2, "CHARACTERS names at least one character")),
    ("characters_control.vesk", 'DEFINE LANGUAGE Money\nCHARACTERS "a\x7f"\n',
     (2, "CHARACTERS holds printable ASCII characters only")),
    ("zero.vesk", "DEFINE LANGUAGE Money\nLONGEST 0\n", (2, "LONGEST is a whole number from 1 to 999999999")),
    ("too_big.vesk", "DEFINE LANGUAGE Money\nLONGEST 1000000000\n",
     (2, "LONGEST is a whole number from 1 to 999999999")),
    ("not_number.vesk", "DEFINE LANGUAGE Money\nLONGEST 12x\n", (2, "LONGEST is followed by a whole number")),
    ("empty.vesk", "", (1, "a declaration begins with DEFINE LANGUAGE and the language's name")),
]

# The rules of each forged language: (allowed characters or None, longest or 0).
RULES = {"Money": ("0123456789.", 8), "Code": (None, 0), "Hex2": ("0123456789abcdef\"'", 4)}

LITERALS = ["", "12.50", "1\"2", "1\\2", "1\t", "1\r", "12345678", "123456789", "12a", "1,5", "a\"b", "x\\y", "12\n34", "tab\there",
            "\xe9t\xe9", "abcdef12", "''", "1234567890abc"]


def expected_diagnostics(name, literal):
    characters, longest = RULES[name]
    found = []
    data = literal.encode("latin-1")
    if longest and len(data) > longest:
        found.append({"severity": "error", "code": "too-long",
                      "message": f"a {name} literal holds at most {longest} characters; this one holds {len(data)}"})
    if characters is not None:
        for at, byte in enumerate(data, 1):
            if chr(byte) not in characters:
                shown = f'the character "{chr(byte)}"' if 32 <= byte <= 126 else f"the byte {byte}"
                found.append({"severity": "error", "code": "bad-character",
                              "message": f"{name} does not allow {shown} (at {at})"})
                break
    return found


def check_forge(vesk, home, scratch):
    forged = {}
    for file_name, text, answer in DECLARATIONS:
        folder = os.path.join(scratch, "forged", file_name)
        os.makedirs(folder)
        declaration = os.path.join(scratch, file_name)
        with open(declaration, "wb") as f:
            f.write(text.encode("latin-1"))
        code, out, err = run(vesk, ["forge.vesk", declaration, folder], home)
        if answer[0] == "forged":
            court = os.path.join(folder, answer[1] + "_court.vesk")
            want = f"forged {answer[1]}: court written to {court}\n"
        else:
            court = None
            want = f"{file_name} (line {answer[0]}): {answer[1]}\n"
        if (code, out, err) != (0, want, ""):
            fail(f"forge on {file_name}: expected status 0 and {want!r}, got {code} {out!r} {err!r}")
        written = sorted(os.listdir(folder))
        if written != ([os.path.basename(court)] if court else []):
            fail(f"forge on {file_name}: wrote {written}")
        if court and os.path.exists(court):
            forged[answer[1]] = court
    # A declaration that cannot be read, and a forge given no folder.
    code, out, err = run(vesk, ["forge.vesk", os.path.join(scratch, "missing.vesk"), scratch], home)
    if (code, out) != (0, "missing.vesk (line 1): the declaration cannot be read\n"):
        fail(f"forge on a missing declaration: {code} {out!r} {err!r}")
    code, out, err = run(vesk, ["forge.vesk", os.path.join(scratch, "money.vesk")], home)
    if (code, out) != (0, "forge.vesk (line 1): the forge takes a declaration and a folder\n"):
        fail(f"forge without a folder: {code} {out!r} {err!r}")
    return forged


def check_courts(vesk, home, scratch, forged):
    literal_file = os.path.join(scratch, "literal.txt")
    for name, court in sorted(forged.items()):
        if name not in RULES:
            continue
        for literal in LITERALS:
            with open(literal_file, "wb") as f:
                f.write(literal.encode("latin-1") + b"\n")
            code, out, err = run(vesk, [court, "diagnose", literal_file], home)
            label = f"court of {name} on {literal!r}"
            if code != 0 or err:
                fail(f"{label}: status {code}, stderr {err!r}")
                continue
            if not out.endswith("}\n") or out.count("\n") != 1:
                fail(f"{label}: not one line: {out!r}")
            try:
                answer = json.loads(out)
            except ValueError:
                fail(f"{label}: not JSON: {out!r}")
                continue
            want = {"diagnostics": expected_diagnostics(name, literal)}
            if answer != want:
                fail(f"{label}: expected {want}, got {answer}")
    # Only the one trailing line feed is dropped.
    with open(literal_file, "wb") as f:
        f.write(b"12\n\n")
    code, out, err = run(vesk, [forged["Money"], "diagnose", literal_file], home)
    if code != 0 or json.loads(out) != {"diagnostics": expected_diagnostics("Money", "12\n")}:
        fail(f"court on a literal ending in two line feeds: {code} {out!r} {err!r}")


PROGRAM = """load "{home}/judge_lib.vesk"
load "{court}"
VeskLanguageLoaded("Money", "1.0")
VeskLanguageLoaded("Money", "2.0")
print VeskLang("Money").Judge("12.50")
print VeskLang("Money").tVersion
print VeskOfAnswer("7", "Money", "Seven")
VeskOfGiven("8", "Money", "tEight")
print "texts pass"
{tail}
print "not reached"
"""

JUDGED = [
    ('print VeskLang("Euro").Judge("1")', "the language Euro is not loaded", "vesklang"),
    ('VeskOfGiven(8, "Money", "nEight")',
     "the parameter nEight is of Money and is given a value that is not a text", "veskofgiven"),
    ('VeskOfGiven([], "Money", "vItems")',
     "the parameter vItems is of Money and is given a value that is not a text", "veskofgiven"),
    ('print VeskOfAnswer(0, "Money", "Nothing")',
     "the function Nothing answers of Money and returns a value that is not a text", "veskofanswer"),
    ('print VeskOfAnswer(["k": 1], "Money", "Table")',
     "the function Table answers of Money and returns a value that is not a text", "veskofanswer"),
]


def check_judge_library(vesk, home, scratch, court):
    main = os.path.join(scratch, "main.vesk")
    for tail, message, function in JUDGED:
        with open(main, "w") as f:
            f.write(PROGRAM.format(home=home, court=court, tail=tail))
        for args in (["main.vesk"], ["main.vesk", "diagnose", "main.vesk"]):
            code, out, err = run(vesk, args, scratch)
            head = "12.50\n2.0\n7\ntexts pass\n\nLine "
            if code != 1 or not out.startswith(head) or f" {message} \nIn raise() In function {function}()" not in out \
                    or "not reached" in out:
                fail(f"judge library with {tail!r} {args}: {code} {out!r} {err!r}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vesk = os.path.abspath(sys.argv[1])
    home = os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="vesk-forge-home-") as scratch:
        forged = check_forge(vesk, home, scratch)
        check_courts(vesk, home, scratch, forged)
        if "Money" in forged:
            check_judge_library(vesk, home, scratch, forged["Money"])
    for f in FAILURES:
        print("FAIL " + f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
