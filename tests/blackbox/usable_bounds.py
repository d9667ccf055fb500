#!/usr/bin/env python3
"""The counts of `usable` and `poison` stay within the unusable functions.

  usable_bounds.py VESK CASE_FOLDER...

Runs `vesk usable` and `vesk poison` on the program of every case (of
every .case file in the folders) that compiles, and checks that the roots
R, the functions poisoned through calls, and the running totals T of both
rankings never exceed the unusable functions X: "X - R" and "X - T" are
printed as counts and must never have had to stop at zero.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as runner  # noqa: E402


def numbers(pattern, text):
    return [tuple(int(g) for g in m.groups()) for m in re.finditer(pattern, text, re.M)]


def check(vesk, main, cwd, env, label, failures):
    def vesk_out(word):
        proc = subprocess.run([vesk, word, main], cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=runner.TIMEOUT_SECONDS)
        return proc.stdout.decode("utf-8", "replace")

    usable = vesk_out("usable")
    for u, p, x in numbers(r"^usable (\d+) \((\d+)%\)   unusable (\d+)$", usable):
        for r, q in numbers(r"^  of the unusable: (\d+) failed on their OWN body, (\d+) were poisoned", usable):
            if r > x or q != x - r:
                failures.append(f"{label}: usable: roots {r}, poisoned {q}, unusable {x}")
    poison = vesk_out("poison")
    unusable = numbers(r"^usable \d+ \(\d+%\)   unusable (\d+)   roots (\d+)$", poison)
    x, r = unusable[0] if unusable else (0, 0)
    if r > x:
        failures.append(f"{label}: poison: roots {r} > unusable {x}")
    constructs, _, roots = poison.partition("BY SINGLE ROOT")
    for (t,) in numbers(r"running (\d+)", constructs) + numbers(r"running (\d+)", roots):
        if t > x:
            failures.append(f"{label}: poison: running total {t} > unusable {x}")
    for t, x2, k, left in numbers(r"^(\d+) of the (\d+) unusable are freed by these (\d+) roots; (\d+) need more\.$",
                                  poison):
        if x2 != x or t > x or left != x - t:
            failures.append(f"{label}: poison: {t} of {x2} freed, {left} need more (unusable {x})")


def main():
    vesk = os.path.abspath(sys.argv[1])
    failures = []
    checked = 0
    for folder in sys.argv[2:]:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".case"):
                continue
            path = os.path.join(folder, name)
            for label, text in runner.read_case_texts(path):
                headers, sections = runner.parse_case(path, text)
                if headers["exit"] != "0" or len(headers["args"]) < 2:
                    continue
                with tempfile.TemporaryDirectory() as scratch:
                    for kind, arg, body in sections:
                        if kind == "file":
                            runner.write_case_file(scratch, arg, body)
                    check(vesk, headers["args"][1], scratch, runner.base_env(scratch), f"{name} [{label}]", failures)
                    checked += 1
    for f in failures:
        print("FAIL", f)
    if checked == 0:
        print("FAIL no program checked")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
