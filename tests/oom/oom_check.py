#!/usr/bin/env python3
"""Out-of-memory injection over the compile and run of small programs.

usage: oom_check.py [--env NAME=VALUE ...] VESK PROGRAM.zuze|SCENARIO.args ...

Each program (with PROGRAM.out beside it) is first run as it is, with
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

A scenario SCENARIO.args gives instead the command line after `vesk` (one
line, split like a shell; it runs in the scenario's folder), such as a
`resident` command that admits and releases files. Its runs end cleanly
also when the system answers the out-of-memory failure as it answers for an
admission (its refusal, or the "not admitted" answer with OutOfMemory) and
the run then ends with status 0 or 1 (SCENARIO.exit gives the status of the
run without failures when it is not 0); in its expected output the numbers of
the admitted, released and summary lines (counts and milliseconds) are not
compared. --env sets a variable for every run (VESK_RESIDENT_CHECK,
VESK_RESIDENT_BLOB).

The two programs with the fewest allocations are checked at every N; the
others at every Nth step of a stride that keeps them under MAX_RUNS runs each
(plus the first and last EDGE N, where start-up and shutdown paths lie).
"""
import concurrent.futures
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run as runner  # noqa: E402

MAX_RUNS = 1000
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


# Variables every run gets (--env).
EXTRA_ENV = {}


def environment(scratch, **extra):
    env = runner.base_env(scratch)
    env.update(EXTRA_ENV)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def is_scenario(program):
    return program.endswith(".args")


def command_line(vesk, program):
    if not is_scenario(program):
        return [vesk, program]
    with open(program, encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.strip() and not line.startswith("#")]
    return [vesk] + shlex.split(lines[0])


def expected_status(program):
    """0, or what PROGRAM.exit beside it says (a resident run that refuses
    something ends with 1)."""
    path = os.path.splitext(program)[0] + ".exit"
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8") as f:
        return int(f.read().strip())


def run(vesk, program, scratch, **extra):
    try:
        done = subprocess.run(command_line(vesk, program), cwd=os.path.dirname(program),
                              env=environment(scratch, **extra), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b"(timed out)"
    return done.returncode, done.stdout, done.stderr


# The lines of a resident command whose numbers (sizes, milliseconds) are
# not what a scenario checks.
COUNTED_LINE = re.compile(rb"^(admitted |released |resident: |refused  |         -- program unchanged: )")


def comparable(program, out):
    if not is_scenario(program):
        return out
    lines = out.split(b"\n")
    return b"\n".join(re.sub(rb"\d+", b"#", line) if COUNTED_LINE.match(line) else line for line in lines)


EVAL_REPORT = re.compile(r"Error \(E1\) : eval(: could not compile|: out of memory| could not initialise)")


# What a resident run prints when an admission fails for memory: the
# refusal with the error's name, or the answer the running program raises.
ADMISSION_OUT_OF_MEMORY = re.compile(r"(refused  [^\n]*: OutOfMemory|Error : not (admitted|started)(: [^\n]*OutOfMemory|\n|$))")


def verdict(status, out, err, scenario=False):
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
    if scenario and status in (0, 1) and ADMISSION_OUT_OF_MEMORY.search(out.decode("utf-8", "replace")):
        return None
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


def check_one(job):
    vesk, program, scratch, n = job
    status, out, err = run(vesk, program, scratch, VESK_FAIL_ALLOC=n)
    problem = verdict(status, out, err, is_scenario(program))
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
    args = sys.argv[1:]
    while len(args) >= 2 and args[0] == "--env":
        name, _, value = args[1].partition("=")
        EXTRA_ENV[name] = value
        args = args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    vesk = os.path.abspath(args[0])
    programs = [os.path.abspath(p) for p in args[1:]]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        totals = {}
        for program in programs:
            with open(os.path.splitext(program)[0] + ".out", "rb") as f:
                expected = f.read()
            status, out, err = run(vesk, program, scratch, VESK_COUNT_ALLOC=1)
            counted = re.search(rb"allocations: (\d+)", err)
            if (status != expected_status(program) or comparable(program, out) != comparable(program, expected) or
                    counted is None):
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
