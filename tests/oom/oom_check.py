#!/usr/bin/env python3
"""Out-of-memory injection over the roads of small programs.

usage: oom_check.py [--env NAME=VALUE ...] VESK PROGRAM|SCENARIO.args ... [--kept MAIN.zuze]

Each program (Ziri .zuze or Vantra .vesk, with PROGRAM.out beside it) is
taken along three roads:

  run          compiled and run, nothing cached (VESK_NOCACHE)
  image write  compiled and run with a cache folder: its image is written
  image read   run from its image, which the cache folder holds

and MAIN.zuze, whose first statement loads a library, along two more:

  prefix write `vesk prefix` of that library
  prefix read  MAIN run on top of the library's prefix, which the cache
               folder holds (VESK_NOIMAGE)

Along each road the program is first run as it is, with VESK_COUNT_ALLOC
set: it must print its .out (the prefix command its summary) and take the
road (the image or prefix written, or used), and vesk reports how many
allocations it made (K). Then it is run once for each N in 1..K with
VESK_FAIL_ALLOC=N, which makes the Nth allocation and every later one fail.
Every such run must end cleanly: "error: OutOfMemory" on standard error with
exit status 1, or the run time's "oom" panic (which aborts), or, for a
failure inside eval, eval's own error report ("Error (E1) : eval: could not
compile", "... eval: out of memory" or "... eval could not initialise") with
exit status 1, or "could not write the prefix: OutOfMemory" from the prefix
command, or, when the failure only cost a cached file, the program's own
output and status 0. A crash by any other signal (std::terminate's abort
among them), a hang, another status, or a sanitizer report fails the test.
Every run that uses a cache folder gets a copy of its own.

A scenario SCENARIO.args gives instead the command line after `vesk` (one
line, split like a shell; it runs in the scenario's folder), such as a
`resident` command that admits and releases files; it takes one road. Its
runs end cleanly also when the system answers the out-of-memory failure as it
answers for an admission (its refusal, or the "not admitted" answer with
OutOfMemory) and the run then ends with status 0 or 1 (SCENARIO.exit gives
the status of the run without failures when it is not 0); in its expected
output the numbers of the admitted, released and summary lines (counts and
milliseconds) are not compared. --env sets a variable for every run
(VESK_RESIDENT_CHECK, VESK_RESIDENT_BLOB).

The release build checks every N of every road. Under the sanitizers, where
a run costs many times more, a run of the suite checks a sample of each
road's N: every Kth N from the run's offset (the commit's, see
tests/blackbox/sample.py), K at least SANITIZED_SHARE and large enough to
keep a road under MAX_RUNS runs, plus the first and last EDGE N, where
start-up and shutdown paths lie. The offset moves from commit to commit, so
every N is reached over time; VESK_TEST_FULL=1 (tools/test --full) checks
every N there too, as a change to allocation or clean-up paths should.
"""
import concurrent.futures
import itertools
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run as runner  # noqa: E402
import sample  # noqa: E402

SANITIZED = sample.SANITIZED
SANITIZED_SHARE = 8
MAX_RUNS = 60
EDGE = 8
TIMEOUT = 60
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer")
PREFIX_SUMMARY = re.compile(rb"prefix: \d+ file\(s\), \d+ function\(s\), \d+ class\(es\), [0-9.]+ MB\n   \S+\n")


# Variables every run gets (--env).
EXTRA_ENV = {}

# The lines of a resident command whose numbers (sizes, milliseconds) are
# not what a scenario checks.
COUNTED_LINE = re.compile(rb"^(admitted |released |resident: |refused  |         -- program unchanged: )")

# What a resident run prints when an admission fails for memory: the
# refusal with the error's name, or the answer the running program raises.
ADMISSION_OUT_OF_MEMORY = re.compile(r"(refused  [^\n]*: OutOfMemory|Error : not (admitted|started)(: [^\n]*OutOfMemory|\n|$))")


def without_counts(out):
    lines = out.split(b"\n")
    return b"\n".join(re.sub(rb"\d+", b"#", line) if COUNTED_LINE.match(line) else line for line in lines)


def expected_status(program):
    """0, or what PROGRAM.exit beside it says (a resident run that refuses
    something ends with 1)."""
    path = os.path.splitext(program)[0] + ".exit"
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8") as f:
        return int(f.read().strip())


def scenario_args(program):
    with open(program, encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.strip() and not line.startswith("#")]
    return shlex.split(lines[0])


class Road:
    """One road of one program: the command line, the settings, and the cache
    folder each run starts from (None: caching off)."""

    def __init__(self, name, program, args, expected, env=None, cache=None, taken=None, scenario=False):
        self.name, self.program, self.args, self.expected = name, program, args, expected
        self.scenario = scenario
        self.status = expected_status(program) if scenario else 0
        self.env = env or {}
        self.cache = cache  # "" an empty cache folder, else a folder to copy
        self.taken = taken  # (environment to add, test of stderr and cache folder) for the first run

    def label(self):
        return f"{os.path.basename(self.program)} ({self.name})"

    def output_ok(self, out):
        if self.scenario:
            return without_counts(out) == without_counts(self.expected)
        return PREFIX_SUMMARY.fullmatch(out) is not None if self.expected is None else out == self.expected


def run(road, scratch, job, **extra):
    env = runner.base_env(scratch)
    env.update(EXTRA_ENV)
    env.update(road.env)
    env.update({k: str(v) for k, v in extra.items()})
    cache = None
    if road.cache is not None:
        env.pop("VESK_NOCACHE", None)
        cache = os.path.join(scratch, "jobs", str(job), "cache")
        if road.cache:
            shutil.copytree(road.cache, cache)
            os.chmod(cache, 0o700)
        env["VESK_CACHE"] = cache
    try:
        done = subprocess.run([road.vesk] + road.args, cwd=os.path.dirname(road.program), env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        result = done.returncode, done.stdout, done.stderr, cache
    except subprocess.TimeoutExpired:
        result = None, b"", b"(timed out)", cache
    return result


EVAL_REPORT = re.compile(r"Error \(E1\) : eval(: could not compile|: out of memory| could not initialise)")


def verdict(road, status, out, err):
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
    if status == 1 and "could not write the prefix: OutOfMemory" in text:
        return None
    if status == 0 and road.output_ok(out):
        return None
    if road.scenario and status in (0, 1) and ADMISSION_OUT_OF_MEMORY.search(out.decode("utf-8", "replace")):
        return None
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


job_numbers = itertools.count()


def check_one(job):
    road, scratch, n = job
    number = next(job_numbers)
    status, out, err, cache = run(road, scratch, number, VESK_FAIL_ALLOC=n)
    if cache is not None:
        shutil.rmtree(os.path.dirname(cache), ignore_errors=True)
    problem = verdict(road, status, out, err)
    return n, problem, (out[-1000:] + err[-3000:]).decode("utf-8", "replace")


def chosen_ns(total):
    if not SANITIZED:
        return list(range(1, total + 1))
    return sample.every_kth(total, max(SANITIZED_SHARE, -(-total // MAX_RUNS)), EDGE)


def cached_files(folder, suffix):
    if not folder or not os.path.isdir(folder):
        return []
    return [n for n in os.listdir(folder) if n.endswith(suffix)]


def prepare(vesk, scratch, name, program, args, env):
    """A cache folder that holds what `args` leaves there (an image, a prefix)."""
    cache = os.path.join(scratch, "prepared", name)
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    e = runner.base_env(scratch)
    e.pop("VESK_NOCACHE")
    e.update(env)
    e["VESK_CACHE"] = cache
    subprocess.run([vesk] + args, cwd=os.path.dirname(program), env=e, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=TIMEOUT)
    return cache


def first_load(program):
    with open(program, encoding="utf-8") as f:
        found = re.match(r'load\s+"([^"]+)"', f.read())
    return found.group(1) if found else None


def roads_of(vesk, scratch, programs, kept):
    roads = []
    for i, program in enumerate(programs):
        with open(os.path.splitext(program)[0] + ".out", "rb") as f:
            expected = f.read()
        if program.endswith(".args"):
            roads.append(Road("resident", program, scenario_args(program), expected, scenario=True))
            continue
        roads.append(Road("run", program, [program], expected))
        roads.append(Road("image write", program, [program], expected, cache="",
                          taken=({}, lambda err, cache: len(cached_files(cache, ".veski")) == 1)))
        image = prepare(vesk, scratch, f"image-{i}", program, [program], {})
        roads.append(Road("image read", program, [program], expected, cache=image,
                          taken=({"VESK_IMAGE": "1"}, lambda err, cache: b"image: used" in err)))
    if kept:
        with open(os.path.splitext(kept)[0] + ".out", "rb") as f:
            expected = f.read()
        library = first_load(kept)
        roads.append(Road("prefix write", os.path.join(os.path.dirname(kept), library), ["prefix", library], None,
                          cache="", taken=({}, lambda err, cache: len(cached_files(cache, ".veskp")) == 1)))
        prefix = prepare(vesk, scratch, "prefix", kept, ["prefix", library], {})
        roads.append(Road("prefix read", kept, [kept], expected, env={"VESK_NOIMAGE": "1"}, cache=prefix,
                          taken=({"VESK_PATH": "1"}, lambda err, cache: b"path: kept library" in err)))
    for road in roads:
        road.vesk = vesk
    return roads


def main():
    args = sys.argv[1:]
    while len(args) >= 2 and args[0] == "--env":
        name, _, value = args[1].partition("=")
        EXTRA_ENV[name] = value
        args = args[2:]
    kept = None
    if "--kept" in args:
        at = args.index("--kept")
        kept = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2:
        raise SystemExit(__doc__)
    vesk = os.path.abspath(args[0])
    programs = [os.path.abspath(p) for p in args[1:]]
    failures = []
    jobs = []
    with tempfile.TemporaryDirectory() as scratch:
        roads = roads_of(vesk, scratch, programs, kept)
        totals = {}
        for road in roads:
            extra, taken = road.taken or ({}, None)
            status, out, err, cache = run(road, scratch, next(job_numbers), VESK_COUNT_ALLOC=1, **extra)
            counted = re.search(rb"allocations: (\d+)", err)
            took = taken is None or taken(err, cache)
            if status != road.status or not road.output_ok(out) or counted is None or not took:
                failures.append(f"{road.label()}: the run without failures gave status {status}"
                                f"{'' if took else ' and did not take its road'}\n"
                                f"stdout: {out!r}\nstderr: {err.decode('utf-8', 'replace')}")
                continue
            totals[road] = int(counted.group(1))
        if SANITIZED and not sample.FULL:
            print(f"sample: every Kth N along each road (K at least {SANITIZED_SHARE}, at most {MAX_RUNS} runs "
                  f"a road) from the commit's offset; tools/test --full takes every N", flush=True)
        for road, total in totals.items():
            ns = chosen_ns(total)
            print(f"{road.label()}: {total} allocations, {len(ns)} runs", flush=True)
            jobs += [(road, scratch, n) for n in ns]
        workers = min(8, len(os.sched_getaffinity(0)) or 2)
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for (road, _, _), (n, problem, err) in zip(jobs, pool.map(check_one, jobs)):
                if problem is not None:
                    failures.append(f"{road.label()} with VESK_FAIL_ALLOC={n}: {problem}\n{err}")
    for failure in failures[:20]:
        print(failure, flush=True)
    if len(failures) > 20:
        print(f"... and {len(failures) - 20} more", flush=True)
    passed = len(jobs) - len([f for f in failures if "VESK_FAIL_ALLOC" in f])
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
