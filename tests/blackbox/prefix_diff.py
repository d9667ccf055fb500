#!/usr/bin/env python3
"""The onto road through a prefix against the onto road in memory.

  prefix_diff.py VESK FOLDER...

Every program of the given folders whose main file loads other files runs
twice with VESK_ONTO=1 (the files the main file loads compile first as a kept
library, the program on top of it): once on top of the library's builder as
compiled, once with VESK_ONTO_THROUGH_PREFIX=1, where the library's builder is
written as a prefix, read back into a fresh builder, and the program compiles
on top of that one (the switch also checks that two writes of one builder, and
the write of the builder read back, give the same bytes). Both the `dis`
listing and the run must give the same standard output, standard error and
exit code, byte for byte.

The programs are the fixtures of tests/programs (SOURCE.zuze or SOURCE.vesk)
and every case of the case files (tests/cases) whose files hold a load
statement (but for the cases whose settings name a child vesk, `$VESK`:
their programs drive that child); a case's main file is the first .zuze or
.vesk file its command line names, else its first file. With --as-library, every program fixture
(SOURCE.zuze or SOURCE.vesk with SOURCE.out, SOURCE.exit or SOURCE.py) is
the library instead: a main file of the same dialect beside it loads it, so
that the whole fixture compiles as the kept library and its top level runs
from the program on top.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as runner  # noqa: E402
import sample  # noqa: E402

LOAD = re.compile(r"^\s*load\s", re.M | re.I)
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")


def program_units(folder):
    """(label, files {relative path: text} or a source folder, main, stdin)."""
    units = []
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(root, name)
            stem, ext = os.path.splitext(name)
            if ext in (".zuze", ".vesk"):
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8", "surrogateescape")
                if LOAD.search(text):
                    stdin = runner.read_optional(os.path.join(root, stem + ".in")) or ""
                    units.append((path, root, name, stdin))
            elif ext == ".case":
                for label, data in runner.read_case_texts(path):
                    headers, sections = runner.parse_case(path, data)
                    if any("$VESK" in value for value in headers["env"]):
                        # The program drives a child vesk that the case's
                        # settings name; without them (they are not passed
                        # here) it runs nothing, or waits for what never comes.
                        continue
                    files = {arg: text for kind, arg, text in sections if kind == "file"}
                    if not any(LOAD.search(t) for t in files.values()):
                        continue
                    mains = [a for a in headers["args"] if a.endswith((".zuze", ".vesk")) and a in files]
                    candidates = [f for f in files if f.endswith((".zuze", ".vesk"))]
                    main = mains[0] if mains else (candidates[0] if candidates else None)
                    if main is None:
                        continue
                    stdin = "".join(text for kind, _, text in sections if kind == "stdin")
                    units.append((path + (f" [{label}]" if label else ""), files, main, stdin))
    return units


WRAPPER_STEM = "onto_main_of_the_prefix_diff"


def library_units(folder):
    """Every program fixture as a library that a main file beside it loads."""
    units = []
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            stem, ext = os.path.splitext(name)
            if ext not in (".zuze", ".vesk"):
                continue
            base = os.path.join(root, stem)
            if not any(os.path.exists(base + e) for e in (".out", ".exit", ".py")):
                continue
            stdin = runner.read_optional(base + ".in") or ""
            main = WRAPPER_STEM + ext
            units.append((base + ext + " [as library]", (root, main, f'load "{name}"\n'), main, stdin))
    return units


def run_unit(vesk, files, main, stdin, command, through_prefix):
    with tempfile.TemporaryDirectory(prefix="vesk-prefix-") as scratch:
        work = os.path.join(scratch, "work")
        if isinstance(files, str):
            shutil.copytree(files, work)
        elif isinstance(files, tuple):
            folder, wrapper, text = files
            shutil.copytree(folder, work)
            with open(os.path.join(work, wrapper), "w") as f:
                f.write(text)
        else:
            os.makedirs(work)
            for rel, text in files.items():
                target = os.path.join(work, rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(text.encode("utf-8", "surrogateescape"))
        env = runner.base_env(scratch)
        env["VESK_ONTO"] = "1"
        # Bounds an endless program; a third of the run's own time-out, so a
        # slow build (the sanitizers, two loaded cores) gets its share.
        env["VESK_WATCHDOG"] = str(runner.TIMEOUT_SECONDS // 3)
        if through_prefix:
            env["VESK_ONTO_THROUGH_PREFIX"] = "1"
        args = [main] if command == "exec" else [command, main]
        result = runner.run(vesk, args, env, stdin, work)
        if result is None:
            return None
        # Messages that name a file may name the scratch folder.
        return tuple(r.replace(scratch, "$TMP") if isinstance(r, str) else r for r in result)


def check(vesk, unit):
    label, files, main, stdin = unit
    failures = []
    for command in ("dis", "exec"):
        plain = run_unit(vesk, files, main, stdin, command, False)
        through = run_unit(vesk, files, main, stdin, command, True)
        if plain is None or through is None:
            failures.append(f"{label} [{command}]: timed out")
            continue
        if any(mark in through[2] for mark in SANITIZER_MARKS):
            failures.append(f"{label} [{command}]: sanitizer report\n{through[2]}")
        elif plain != through:
            failures.append(f"{label} [{command}]: differs through the prefix\n--- in memory: exit {plain[0]}\n"
                            f"{plain[1]}{plain[2]}--- through the prefix: exit {through[0]}\n{through[1]}{through[2]}")
    return failures


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    vesk = os.path.abspath(sys.argv[1])
    units = []
    folders = sys.argv[2:]
    as_library = "--as-library" in folders
    for folder in folders:
        if folder != "--as-library":
            units.extend(library_units(folder) if as_library else program_units(folder))
    units = sample.sweep(units, "programs")
    workers = max(1, min(4, (len(os.sched_getaffinity(0)) or 2) // 2))
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for found in pool.map(lambda u: check(vesk, u), units):
            failures.extend(found)
    for f in failures:
        print("FAIL " + f)
    print(f"{len(units)} programs, dis and exec, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
