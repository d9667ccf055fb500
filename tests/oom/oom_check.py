#!/usr/bin/env python3
"""Out-of-memory injection over the compile and run of small programs.

usage: oom_check.py VESK PROGRAM [PROGRAM ...]

Each program (Ziri .zuze or Vantra .vesk, with PROGRAM.out beside it) is first run as it is, with
VESK_COUNT_ALLOC set: it must print its .out and exit 0, and vesk reports how
many allocations it made (K). Then it is run once for each N in 1..K with
VESK_FAIL_ALLOC=N, which makes the Nth allocation and every later one fail.
Every such run must end cleanly: "error: OutOfMemory" on standard error with
exit status 1, or the run time's "oom" panic (which aborts), or, for a
failure inside eval, eval's own error report ("Error (E1) : eval: could not
compile", "... eval: out of memory" or "... eval could not initialise") with
exit status 1. A crash
by any other signal, a hang, another status, or a sanitizer report fails the
test.

The two programs with the fewest allocations are checked at every N; the
others at every Nth step of a stride that keeps them under MAX_RUNS runs each
(plus the first and last EDGE N, where start-up and shutdown paths lie).
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run as runner  # noqa: E402

MAX_RUNS = 2000
# Under the sanitizers a run costs many times more: every program is checked
# along a shorter stride (the release build covers every N of the two
# smallest).
SANITIZED = os.environ.get("VESK_TEST_SANITIZED") == "1"
EDGE = 50
if SANITIZED:
    MAX_RUNS = 120
    EDGE = 20
TIMEOUT = 60
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer")


def environment(scratch, **extra):
    env = runner.base_env(scratch)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def run(vesk, program, scratch, **extra):
    try:
        done = subprocess.run([vesk, program], cwd=os.path.dirname(program), env=environment(scratch, **extra),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b"(timed out)"
    return done.returncode, done.stdout, done.stderr


EVAL_REPORT = re.compile(r"Error \(E1\) : eval(: could not compile|: out of memory| could not initialise)")


def verdict(status, out, err):
    """None when a failed run ended cleanly, else what was wrong."""
    text = err.decode("utf-8", "replace")
    if status is None:
        return "hung"
    for mark in SANITIZER_MARKS:
        if mark in text:
            return "sanitizer report"
    if status == 1 and "error: OutOfMemory" in text:
        return None
    if status == -signal.SIGABRT and re.search(r"panic: oom\b", text):
        return None
    if status == 1 and EVAL_REPORT.search(out.decode("utf-8", "replace")):
        return None
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


def check_one(job):
    vesk, program, scratch, n = job
    status, out, err = run(vesk, program, scratch, VESK_FAIL_ALLOC=n)
    problem = verdict(status, out, err)
    return n, problem, (out[-1000:] + err[-3000:]).decode("utf-8", "replace")


def chosen_ns(total, every):
    if every or total <= MAX_RUNS:
        return list(range(1, total + 1))
    stride = -(-total // MAX_RUNS)
    ns = set(range(1, total + 1, stride))
    ns.update(range(1, min(total, EDGE) + 1))
    ns.update(range(max(1, total - EDGE + 1), total + 1))
    return sorted(ns)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    vesk = os.path.abspath(sys.argv[1])
    programs = [os.path.abspath(p) for p in sys.argv[2:]]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        totals = {}
        for program in programs:
            with open(os.path.splitext(program)[0] + ".out", "rb") as f:
                expected = f.read()
            status, out, err = run(vesk, program, scratch, VESK_COUNT_ALLOC=1)
            counted = re.search(rb"allocations: (\d+)", err)
            if status != 0 or out != expected or counted is None:
                failures.append(f"{program}: the run without failures gave status {status}\n"
                                f"stdout: {out!r}\nstderr: {err.decode('utf-8', 'replace')}")
                continue
            totals[program] = int(counted.group(1))
        smallest = sorted(totals, key=totals.get)[:2]
        jobs = []
        for program, total in totals.items():
            ns = chosen_ns(total, program in smallest and not SANITIZED)
            print(f"{os.path.basename(program)}: {total} allocations, {len(ns)} runs", flush=True)
            jobs += [(vesk, program, scratch, n) for n in ns]
        workers = min(8, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for (_, program, _, _), (n, problem, err) in zip(jobs, pool.map(check_one, jobs)):
                if problem is not None:
                    failures.append(f"{os.path.basename(program)} with VESK_FAIL_ALLOC={n}: {problem}\n{err}")
    for failure in failures[:20]:
        print(failure, flush=True)
    if len(failures) > 20:
        print(f"... and {len(failures) - 20} more", flush=True)
    passed = len(jobs) - len([f for f in failures if "VESK_FAIL_ALLOC" in f]) if totals else 0
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
