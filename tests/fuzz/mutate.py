#!/usr/bin/env python3
"""Mutation campaign over the program fixtures (run by hand, not by ctest).

  mutate.py VESK [--count N] [--seed S] [--jobs J] [--out DIR] [--leaks] [ROOT...]

Takes the programs under ROOT (default tests/programs), changes each copy a
little (drops, duplicates or swaps lines, inserts or removes words) and runs
the result with a deadline, once as it is and once with VESK_NOKINDS=1.
Meant for the sanitizer build (build-asan/vesk). Reports:

  crash       a signal, a sanitizer report or an internal error message
  timeout     the deadline passed (hangs, endless loops the mutation made)
  kinds       the run without the local-kind analysis printed something else
              or ended with another exit code (programs that read clocks or
              random numbers are left out of this comparison)
  poison      the same with VESK_POISON=1 (freed memory filled, never reused):
              a read of freed memory in a build without a sanitizer

Every finding is written to DIR (default /tmp/vesk-mutants) as the mutated
source with the standard error beside it, and summarised at the end.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer", "internal error", "Internal error")
UNSTEADY = re.compile(r"random|clock|time|date|tempname|sysget|getpid|ptr|pointer|refcount", re.I)
DEADLINE_SECONDS = 5


def sources(roots):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                if name.endswith((".zuze", ".vesk")):
                    found.append(os.path.join(folder, name))
    return sorted(found)


def mutate(lines, rng):
    lines = list(lines)
    words = re.findall(r"[A-Za-z_$@][A-Za-z_0-9]*|[-+*/=<>!]+|\"[^\"]*\"|'[^']*'|\d+", "\n".join(lines))
    for _ in range(rng.randint(1, 3)):
        if not lines:
            lines = [""]
        i = rng.randrange(len(lines))
        what = rng.randrange(6)
        if what == 0 and len(lines) > 1:
            del lines[i]
        elif what == 1:
            lines.insert(i, lines[i])
        elif what == 2:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif what == 3 and words:
            parts = lines[i].split(" ")
            parts.insert(rng.randrange(len(parts) + 1), rng.choice(words))
            lines[i] = " ".join(parts)
        elif what == 4:
            parts = lines[i].split(" ")
            if len(parts) > 1:
                del parts[rng.randrange(len(parts))]
            lines[i] = " ".join(parts)
        else:
            j = rng.randrange(len(lines))
            lines.insert(j, lines[i])
    return lines


def run(vesk, folder, name, mutated, extra_env, leaks):
    """One run in a fresh copy of the program's folder (runs may write files)."""
    with tempfile.TemporaryDirectory(prefix="vesk-mut-") as scratch:
        work = os.path.join(scratch, "work")
        shutil.copytree(folder, work)
        with open(os.path.join(work, name), "wb") as f:
            f.write(mutated.encode("utf-8", "surrogateescape"))
        return run_in(vesk, work, name, extra_env, leaks)


def run_in(vesk, work, name, extra_env, leaks):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "LANG": "C.UTF-8",
           "VESK_NOCACHE": "1", "VESK_WATCHDOG": str(DEADLINE_SECONDS - 1),
           "ASAN_OPTIONS": "detect_leaks=%d:abort_on_error=0" % (1 if leaks else 0),
           "UBSAN_OPTIONS": "print_stacktrace=1"}
    env.update(extra_env)
    try:
        p = subprocess.run([vesk, name], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS * 4)
    except subprocess.TimeoutExpired:
        return None
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def cut_short(out, err):
    return b"watchdog" in out or "watchdog" in err


def one(vesk, source, seed, leaks):
    rng = random.Random(seed)
    with open(source, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    mutated = "\n".join(mutate(text.split("\n"), rng))
    findings = []
    folder = os.path.dirname(os.path.abspath(source))
    name = os.path.basename(source)
    plain = run(vesk, folder, name, mutated, {}, leaks)
    if plain is None:
        return [("timeout", source, seed, mutated, "")]
    code, out, err = plain
    if code < 0 or any(m in err for m in SANITIZER_MARKS):
        findings.append(("crash", source, seed, mutated, err))
    # Outputs cut short by the deadline depend on speed: not compared.
    steady = not UNSTEADY.search(mutated) and not cut_short(out, err)
    for label, extra in (("kinds", {"VESK_NOKINDS": "1"}), ("poison", {"VESK_POISON": "1"})):
        other = run(vesk, folder, name, mutated, extra, leaks)
        if other is None:
            continue
        ocode, oout, oerr = other
        if ocode < 0 or any(m in oerr for m in SANITIZER_MARKS):
            findings.append(("crash", source, seed, mutated, f"[{label}]\n" + oerr))
        elif steady and not cut_short(oout, oerr) and (ocode != code or oout != out):
            findings.append((label, source, seed, mutated,
                             f"exit {code} vs {ocode}\n--- plain:\n{out.decode('utf-8', 'replace')}"
                             f"--- {label}:\n{oout.decode('utf-8', 'replace')}{oerr}"))
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vesk")
    ap.add_argument("roots", nargs="*")
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", default="/tmp/vesk-mutants")
    ap.add_argument("--leaks", action="store_true")
    args = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    roots = args.roots or [os.path.join(here, "..", "programs")]
    programs = sources(roots)
    vesk = os.path.abspath(args.vesk)
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    jobs = [(rng.choice(programs), rng.randrange(1 << 30)) for _ in range(args.count)]
    counts = {"crash": 0, "timeout": 0, "kinds": 0, "poison": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for findings in pool.map(lambda j: one(vesk, j[0], j[1], args.leaks), jobs):
            for kind, source, seed, mutated, err in findings:
                counts[kind] += 1
                stem = f"{kind}-{os.path.splitext(os.path.basename(source))[0]}-{seed}"
                with open(os.path.join(args.out, stem + os.path.splitext(source)[1]), "w") as f:
                    f.write(mutated)
                with open(os.path.join(args.out, stem + ".txt"), "w") as f:
                    f.write(f"from {source} seed {seed}\n{err}")
                first = next((l for l in err.splitlines() if any(m in l for m in SANITIZER_MARKS)), "")
                print(f"{kind}: {stem} {first}", flush=True)
    print(f"{args.count} mutants: {counts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
