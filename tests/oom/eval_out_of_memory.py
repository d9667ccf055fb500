#!/usr/bin/env python3
"""Eval's own error when the memory for its cache key or for the list of the
caller's locals cannot be had.

usage: eval_out_of_memory.py VESK PROGRAM.zuze

PROGRAM.out holds what it prints when nothing fails, PROGRAM.oom what it
prints when the eval under test runs out of memory (status 1).

PROGRAM prints "before" right before the eval() call under test, which runs
in a function with locals and whose text is long enough that its cache key
needs memory of its own. With VESK_FAIL_ALLOC=N (the Nth allocation and every
later one fail) the first N at which "before" is printed is the first
allocation after it: the cache key's. A bisection over N finds it (about
log2 of the allocation count runs); that run must stop with
"Error (E1) : eval: out of memory" at the eval's line (PROGRAM.oom). With
VESK_EVAL_NOCACHE set no key is built and the first allocation after
"before" is the locals list's: the same error.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run as runner  # noqa: E402

TIMEOUT = 60


def run(vesk, program, scratch, **extra):
    env = runner.base_env(scratch)
    env.update({k: str(v) for k, v in extra.items()})
    done = subprocess.run([vesk, os.path.basename(program)], cwd=os.path.dirname(program), env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check(vesk, program, scratch, label, extra):
    status, out, err = run(vesk, program, scratch, VESK_COUNT_ALLOC=1, **extra)
    with open(os.path.splitext(program)[0] + ".out", encoding="utf-8") as f:
        expected = f.read()
    with open(os.path.splitext(program)[0] + ".oom", encoding="utf-8") as f:
        expected_oom = f.read()
    counted = re.search(r"allocations: (\d+)", err)
    if status != 0 or out != expected or counted is None:
        return f"{label}: the run without failures gave status {status}, stdout {out!r}"
    low, high = 1, int(counted.group(1))
    while low < high:
        n = (low + high) // 2
        if "before" in run(vesk, program, scratch, VESK_FAIL_ALLOC=n, **extra)[1]:
            high = n
        else:
            low = n + 1
    status, out, err = run(vesk, program, scratch, VESK_FAIL_ALLOC=low, **extra)
    if status != 1 or out != expected_oom:
        return f"{label}: VESK_FAIL_ALLOC={low} gave status {status}, stdout {out[-300:]!r}, stderr {err[-300:]!r}"
    print(f"{label}: allocation {low} fails with eval's out-of-memory error")
    return None


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    vesk = os.path.abspath(sys.argv[1])
    program = os.path.abspath(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for label, extra in (("cache key", {}), ("locals list", {"VESK_EVAL_NOCACHE": 1})):
            problem = check(vesk, program, scratch, label, extra)
            if problem:
                failures.append(problem)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
