#!/usr/bin/env python3
"""Differential runs of the program fixtures of one folder.

  kinds_diff.py VESK FOLDER

Every program fixture directly in FOLDER (SOURCE.zuze or SOURCE.vesk with
SOURCE.out, SOURCE.exit or a Python twin SOURCE.py) runs in several
variants:

  plain       as the suite runs it
  nokinds     VESK_NOKINDS=1: no local-kind analysis, every local mixed
  poison      VESK_POISON=1: freed run-time blocks are filled and never reused
  both        VESK_NOKINDS=1 and VESK_POISON=1

Each variant must give the expected standard output and exit code (from
SOURCE.out and SOURCE.exit, or from running the twin), the same standard
error as the plain run (the poisoning note left out), and no sanitizer
report. The kinds that the compiler proves only choose faster instruction
forms, so a program whose output changes without them, or with freed memory
poisoned, shows a kind that was wrong. Under a sanitizer build the same runs
check every variant for memory errors.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as runner  # noqa: E402
import sample  # noqa: E402

VARIANTS = (
    ("plain", {}),
    ("nokinds", {"VESK_NOKINDS": "1"}),
    ("poison", {"VESK_POISON": "1"}),
    ("both", {"VESK_NOKINDS": "1", "VESK_POISON": "1"}),
)
POISON_NOTE = "note: POISONING HEAP -- freed memory is 0xDD and never reused\n"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")


def fixtures(folder):
    found = []
    for name in sorted(os.listdir(folder)):
        stem, ext = os.path.splitext(name)
        if ext not in (".zuze", ".vesk"):
            continue
        base = os.path.join(folder, stem)
        if any(os.path.exists(base + e) for e in (".out", ".exit", ".py")):
            found.append(os.path.join(folder, name))
    return found


def run_in_copy(command, source, env_extra, stdin):
    with tempfile.TemporaryDirectory(prefix="vesk-kinds-") as scratch:
        work = os.path.join(scratch, "work")
        shutil.copytree(os.path.dirname(os.path.abspath(source)), work)
        env = runner.base_env(scratch)
        env.update(env_extra)
        return runner.run(command[0], command[1:], env, stdin, work)


def check(vesk, source):
    stem, _ = os.path.splitext(source)
    stdin = runner.read_optional(stem + ".in") or ""
    extra = (runner.read_optional(stem + ".args") or "").splitlines()
    if os.path.exists(stem + ".py"):
        result = run_in_copy([sys.executable, os.path.basename(stem) + ".py"], source, {}, stdin)
        if result is None:
            return [f"{source}: the Python twin timed out"]
        expected_exit, expected_out = str(result[0]), result[1]
    else:
        expected_out = runner.read_optional(stem + ".out") or ""
        expected_exit = (runner.read_optional(stem + ".exit") or "0").strip()
    failures = []
    plain_err = None
    for label, env_extra in VARIANTS:
        result = run_in_copy([vesk, os.path.basename(source)] + extra, source, env_extra, stdin)
        if result is None:
            failures.append(f"{source} [{label}]: timed out")
            continue
        code, out, err = result
        if any(mark in err for mark in SANITIZER_MARKS):
            failures.append(f"{source} [{label}]: sanitizer report\n{err}")
            continue
        if str(code) != expected_exit:
            failures.append(f"{source} [{label}]: exit code {code}, expected {expected_exit}\n--- stderr:\n{err}")
        if out != expected_out:
            failures.append(f"{source} [{label}]: stdout differs\n--- expected:\n{expected_out}--- actual:\n{out}")
        err = err.replace(POISON_NOTE, "", 1) if "VESK_POISON" in env_extra else err
        if plain_err is None:
            plain_err = err
        elif err != plain_err:
            failures.append(f"{source} [{label}]: stderr differs from the plain run\n--- plain:\n{plain_err}"
                            f"--- {label}:\n{err}")
    return failures


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vesk = os.path.abspath(sys.argv[1])
    programs = sample.sweep(fixtures(sys.argv[2]), "programs")
    workers = max(1, min(4, (len(os.sched_getaffinity(0)) or 2) // 2))
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for found in pool.map(lambda p: check(vesk, p), programs):
            failures.extend(found)
    for f in failures:
        print("FAIL " + f)
    print(f"{len(programs)} programs x {len(VARIANTS)} variants, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
