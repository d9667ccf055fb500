#!/usr/bin/env python3
"""Random sequences of resident operations, checked against a model.

usage: campaign.py VESK [--count N | --seconds S] [--seed SEED] [--modes M,M]
                        [--jobs J] [--keep DIR]

Each sequence is one `vesk resident` command over a few generated files.
The files' top levels admit code (at once and in the background), replace
functions, release the last admission, admit apps and classes, make
admissions the rules refuse, call what is admitted (directly and through
eval) and sometimes leave a background admission unfinished; the command
line releases some of the files again. A small model of the resident
program says what every step gives: which functions exist with which value,
which admission is the last releasable one, and what the summary counts.

Every sequence runs in each mode (plain; checked: VESK_RESIDENT_CHECK, the
self-checks after every install, refusal and release; compacted:
VESK_RESIDENT_BLOB, a compaction after every admission). A run passes when
it ends by itself with the model's status, writes nothing to standard
error (no sanitizer report, no failed self-check, no panic), and its
standard output is the model's: every value printed, every admitted,
released, refused and never-finished line in its place, and the summary's
admitted, refused and released counts. Sizes and milliseconds are not
compared.

The count bounds the work (N sequences; what CI runs); --seconds runs
sequences until the time is up (for a developer, not for CI). The seed
makes a run repeatable; a failing sequence is kept with the command that
repeats it.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

MODES = {
    "plain": {},
    "checked": {"VESK_RESIDENT_CHECK": "1"},
    "compacted": {"VESK_RESIDENT_BLOB": "1"},
}
# Under the sanitizers on a loaded machine one resident run can take a while;
# only a run that never ends is a failure.
RUN_TIMEOUT = 600


class Model:
    """What the resident program holds, step by step."""

    def __init__(self):
        self.functions = {}  # plain function -> the value it returns now
        self.gone = set()  # functions a release took away
        self.apps = {}  # app -> {function: value}
        self.classes = {}  # class -> value of its method v
        self.stack = []  # releasable admissions, oldest first: (name, kind, functions)
        self.admitted = 0
        self.refused = 0
        self.released = 0
        self.all_done = True  # every command-line admission admitted, every release released


class Generator:
    """Writes the files of one sequence and the output the model expects."""

    def __init__(self, rng):
        self.rng = rng
        self.model = Model()
        self.serial = 0
        self.files = {}
        self.args = []
        self.out = []

    def fresh(self, prefix):
        self.serial += 1
        return f"{prefix}{self.serial}"

    def value(self):
        return self.rng.randrange(1, 10 ** 6)

    # --- operations inside a file's top level ------------------------------

    def op_admit(self, lines, background):
        m = self.model
        name = self.fresh("c") + ".zuze"
        defs = []
        for _ in range(self.rng.randint(1, 2)):
            defs.append((self.fresh("fn"), self.value()))
        ran = self.rng.random() < 0.4
        pieces = []
        if ran:
            pieces.append(f"\"see 'ran {name}' + nl\"")
        pieces += [f"\"func {f} return {v}\"" for f, v in defs]
        code = " + nl + ".join(pieces)
        if background:
            lines.append(f'admitstart("admitcode", "{name}", {code})')
            if self.rng.random() < 0.5:
                lines.append('admitstate(-1)')
            lines.append("admitfinish()")
        else:
            lines.append(f'admitcode("{name}", {code})')
        if ran:
            self.out.append(f"ran {name}")
        for f, v in defs:
            m.functions[f] = v
        m.stack.append((name, "code", [f for f, _ in defs]))
        m.admitted += 1

    def op_duplicate(self, lines, background):
        m = self.model
        if not m.functions:
            return self.op_admit(lines, background)
        f = self.rng.choice(sorted(m.functions))
        name = self.fresh("d") + ".zuze"
        code = f'"func {f} return 1"'
        lines.append("try")
        if background:
            lines.append(f'  admitstart("admitcode", "{name}", {code})')
            lines.append("  admitfinish()")
        else:
            lines.append(f'  admitcode("{name}", {code})')
        lines.append('  see "admitted twice" + nl')
        lines.append("catch")
        lines.append('  see "refused" + nl')
        lines.append("done")
        self.out.append("refused")
        m.refused += 1

    def op_replace(self, lines):
        m = self.model
        if not m.functions:
            return self.op_admit(lines, False)
        f = self.rng.choice(sorted(m.functions))
        v = self.value()
        name = self.fresh("r") + ".zuze"
        lines.append(f'replacecode("{name}", "func {f} return {v}")')
        m.functions[f] = v
        m.stack = []
        m.admitted += 1

    def op_release(self, lines):
        m = self.model
        top = m.stack[-1] if m.stack else None
        if top is not None and top[1] == "code" and self.rng.random() < 0.8:
            lines.append(f'releasecode("{top[0]}")')
            m.stack.pop()
            for f in top[2]:
                del m.functions[f]
                m.gone.add(f)
            m.released += 1
            return
        # Not the last releasable admission (or none): the answer is an error.
        names = [e[0] for e in m.stack[:-1] if e[1] == "code"] or ["nosuch.zuze"]
        lines.append("try")
        lines.append(f'  releasecode("{self.rng.choice(names)}")')
        lines.append('  see "released" + nl')
        lines.append("catch")
        lines.append('  see "kept" + nl')
        lines.append("done")
        self.out.append("kept")

    def op_app(self, lines):
        m = self.model
        app = self.fresh("app")
        v = self.value()
        lines.append(f'admitapp("{app}", "func get return {v}", ["get"])')
        m.apps[app] = {"get": v}
        m.stack = []
        m.admitted += 1
        lines.append(f"see {app}.get() + nl")
        self.out.append(str(v))

    def op_replace_app(self, lines):
        m = self.model
        if not m.apps:
            return self.op_app(lines)
        app = self.rng.choice(sorted(m.apps))
        v = self.value()
        lines.append(f'replaceapp("{app}", "func get return {v}")')
        m.apps[app]["get"] = v
        m.stack = []
        m.admitted += 1

    def op_class(self, lines):
        m = self.model
        cls = self.fresh("Kind")
        v = self.value()
        name = self.fresh("k") + ".zuze"
        lines.append(f'admitcode("{name}", "class {cls}" + nl + "func v return {v}")')
        m.classes[cls] = v
        m.stack = []
        m.admitted += 1

    def op_call(self, lines):
        m = self.model
        choices = [("f", f) for f in m.functions] + [("g", f) for f in m.gone] + \
                  [("a", a) for a in m.apps] + [("k", k) for k in m.classes]
        if not choices:
            return
        kind, what = self.rng.choice(sorted(choices))
        # Eval reaches the plain functions (a name eval's text gives must be
        # one the program mentions: "app.get" and methods are not).
        through_eval = kind == "f" and self.rng.random() < 0.3
        if kind == "f":
            call = f"{what}()"
            expected = str(m.functions[what])
        elif kind == "a":
            call = f"{what}.get()"
            expected = str(m.apps[what]["get"])
        elif kind == "k":
            var = self.fresh("obj")
            lines.append(f"{var} = new {what}")
            call = f"{var}.v()"
            expected = str(m.classes[what])
        else:
            lines.append("try")
            lines.append(f"  see {what}() + nl")
            lines.append("catch")
            lines.append('  see "gone" + nl')
            lines.append("done")
            self.out.append("gone")
            return
        if through_eval:
            lines.append(f'see eval("return {call}") + nl')
        else:
            lines.append(f"see {call} + nl")
        self.out.append(expected)

    def file_body(self):
        lines = []
        unfinished = None
        for _ in range(self.rng.randint(2, 12)):
            r = self.rng.random()
            if r < 0.22:
                self.op_admit(lines, False)
            elif r < 0.34:
                self.op_admit(lines, True)
            elif r < 0.40:
                self.op_duplicate(lines, self.rng.random() < 0.4)
            elif r < 0.48:
                self.op_replace(lines)
            elif r < 0.62:
                self.op_release(lines)
            elif r < 0.67:
                self.op_app(lines)
            elif r < 0.70:
                self.op_replace_app(lines)
            elif r < 0.74:
                self.op_class(lines)
            else:
                self.op_call(lines)
        if self.rng.random() < 0.15:
            # Started and never finished: the command rolls it back, or the
            # worker refused it (a function the program holds); either way
            # it counts as refused once.
            unfinished = self.fresh("u") + ".zuze"
            f = self.fresh("fn")
            if self.model.functions and self.rng.random() < 0.5:
                f = self.rng.choice(sorted(self.model.functions))
            lines.append(f'admitstart("admitcode", "{unfinished}", "func {f} return 1")')
        return lines, unfinished

    # --- the command line ----------------------------------------------------

    def sequence(self):
        m = self.model
        for _ in range(self.rng.randint(1, 5)):
            if m.functions and self.rng.random() < 0.15:
                # A file the rules refuse: it defines a function the program holds.
                name = self.fresh("dup") + ".zuze"
                f = self.rng.choice(sorted(m.functions))
                self.files[name] = f"func {f}\n  return 1\n"
                self.args.append(name)
                self.out.append(f"refused  {name}: *")
                self.out.append("         -- program unchanged: *")
                m.refused += 1
                m.all_done = False
                continue
            name = self.fresh("m") + ".zuze"
            self.args.append(name)
            self.out.append(f"admitted {name}: *")
            m.admitted += 1
            m.stack.append((name, "file", []))
            lines, unfinished = self.file_body()
            self.files[name] = "\n".join(lines) + "\n"
            if unfinished is not None:
                self.out.append(f"not admitted {unfinished}: started in the background (admitstart) and never finished")
                m.refused += 1
            if self.rng.random() < 0.3:
                self.args += ["--release", name]
                if m.stack and m.stack[-1][0] == name:
                    m.stack.pop()
                    m.released += 1
                    self.out.append(f"released {name} -- program: *")
                else:
                    self.out.append(f"not released {name}: *")
                    m.all_done = False
        released = f"{m.released} released, " if m.released else ""
        self.out.append(f"resident: {m.admitted} admitted, {m.refused} refused, {released}"
                        "0 top level(s) stopped on an error; *")
        status = 0 if m.all_done and m.refused == 0 else 1
        return status


def matches(expected, actual):
    """The expected lines against the output; a line ending in "*" matches
    any line that starts with what stands before it."""
    lines = actual.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(expected):
        return False
    for want, got in zip(expected, lines):
        if want.endswith("*") and got.startswith(want[:-1]):
            continue
        if want != got:
            return False
    return True


def base_env(scratch):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": scratch,
        "LANG": "C.UTF-8",
        "VESK_CACHE": os.path.join(scratch, "cache"),
        "VESK_NOCACHE": "1",
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run_sequence(vesk, seed, modes, keep):
    """None when every mode passed, else a report."""
    gen = Generator(random.Random(seed))
    status = gen.sequence()
    folder = tempfile.mkdtemp(prefix="vesk_campaign_")
    problems = []
    try:
        for name, text in gen.files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        for mode in modes:
            env = base_env(folder)
            env.update(MODES[mode])
            try:
                done = subprocess.run([vesk, "resident"] + gen.args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                problems.append(f"{mode}: did not end within {RUN_TIMEOUT} s")
                continue
            out = done.stdout.decode("utf-8", "replace")
            err = done.stderr.decode("utf-8", "replace")
            if done.returncode < 0:
                problems.append(f"{mode}: killed by signal {-done.returncode}")
            elif done.returncode != status:
                problems.append(f"{mode}: status {done.returncode}, the model says {status}")
            if err:
                problems.append(f"{mode}: standard error is not empty:\n{err[-3000:]}")
            if not matches(gen.out, out):
                problems.append(f"{mode}: standard output differs from the model's:\n--- expected\n" +
                                "\n".join(gen.out) + f"\n--- actual\n{out[-4000:]}")
        if not problems:
            return None
        kept = folder
        if keep:
            kept = os.path.join(keep, f"seed_{seed}")
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(folder, kept)
        else:
            kept = folder + "_failed"
            shutil.copytree(folder, kept)
        return (f"sequence with seed {seed} (files in {kept}; repeat with: "
                f"cd {kept} && {vesk} resident {' '.join(gen.args)})\n" + "\n".join(problems))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vesk")
    limit = parser.add_mutually_exclusive_group()
    limit.add_argument("--count", type=int, help="run this many sequences (the default: 30)")
    limit.add_argument("--seconds", type=float, help="run sequences until this many seconds have passed")
    parser.add_argument("--seed", type=int, help="the first sequence's seed (the default: from the clock)")
    parser.add_argument("--modes", default="plain,checked,compacted", help="modes to run each sequence in")
    parser.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0)) or 1), help="sequences run at once")
    parser.add_argument("--keep", help="folder to keep failing sequences in")
    options = parser.parse_args()
    vesk = os.path.abspath(options.vesk)
    modes = options.modes.split(",")
    for mode in modes:
        if mode not in MODES:
            raise SystemExit(f"unknown mode {mode}; the modes are {', '.join(MODES)}")
    first = options.seed if options.seed is not None else int(time.time())
    count = options.count if options.count is not None else (None if options.seconds else 30)
    deadline = time.monotonic() + options.seconds if options.seconds else None
    print(f"campaign: first seed {first}, modes {','.join(modes)}", flush=True)

    import concurrent.futures
    failures = []
    ran = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        next_seed = first
        running = set()
        while True:
            while len(running) < max(1, options.jobs) and (count is None or next_seed - first < count) and \
                    (deadline is None or time.monotonic() < deadline):
                running.add(pool.submit(run_sequence, vesk, next_seed, modes, options.keep))
                next_seed += 1
            if not running:
                break
            done, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                ran += 1
                report = future.result()
                if report is not None:
                    failures.append(report)
                    print("FAIL " + report, flush=True)
    print(f"campaign: {ran} sequence(s), {ran - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
