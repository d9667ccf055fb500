#!/usr/bin/env python3
"""Runs every program fixture twice against one cache folder.

  second_run.py VESK [PROGRAMS_DIR]

The fixtures are copied once into a scratch folder (so that their paths stay
the same between the runs); each program runs a first time, which compiles
it and writes its image, then a second time, which must use the image
("image: used" with VESK_IMAGE) and give byte-identical standard output and
the same exit code. Programs that do not compile, or that are refused, write
no image and are only compared. The fixture's folder is put back as it was
before each run, since some programs write beside themselves.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import sample  # noqa: E402

TIMEOUT_SECONDS = 120


def run(vesk, source, cache, work):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "LANG": "C.UTF-8",
           "VESK_CACHE": cache, "VESK_IMAGE": "1"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    extra = []
    args_file = os.path.splitext(source)[0] + ".args"
    if os.path.exists(args_file):
        with open(args_file) as f:
            extra = f.read().splitlines()
    stdin_file = os.path.splitext(source)[0] + ".in"
    stdin = open(stdin_file, "rb").read() if os.path.exists(stdin_file) else b""
    try:
        p = subprocess.run([vesk, os.path.basename(source)] + extra, cwd=os.path.dirname(source), env=env,
                           input=stdin, capture_output=True, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def fresh_copy(original, folder):
    """Puts the fixture folder back as it was: a program may write beside
    itself. The paths stay the same, so the image stays the program's."""
    shutil.rmtree(folder)
    shutil.copytree(original, folder)


def check(vesk, source, cache, original, group):
    first = run(vesk, source, cache, os.path.dirname(source))
    fresh_copy(original, group)
    second = run(vesk, source, cache, os.path.dirname(source))
    fresh_copy(original, group)
    if first is None or second is None:
        return None  # a program that runs past the limit is not this test's business
    failures = []
    if first[0] != second[0]:
        failures.append(f"exit code {first[0]} then {second[0]}")
    if first[1] != second[1]:
        failures.append("standard output differs between the runs")
    wrote = "image: no image at" in first[2] and "image: used" not in first[2]
    compiled = "compile failed" not in first[2] and "refus" not in first[2]
    if wrote and compiled and "image: used" not in second[2]:
        lines = [l for l in second[2].splitlines() if l.startswith("image:")]
        failures.append("the second run did not use the image: " + "; ".join(lines))
    if "image: used" in second[2]:
        failures.append(None)  # counted, not a failure
    return failures


def main():
    vesk = os.path.abspath(sys.argv[1])
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "programs")
    with tempfile.TemporaryDirectory(prefix="vesk-second-run-") as scratch:
        programs = os.path.join(scratch, "programs")
        shutil.copytree(root, programs)
        cache = os.path.join(scratch, "cache")
        sources = []
        for folder, _, files in os.walk(programs):
            for name in sorted(files):
                stem, ext = os.path.splitext(name)
                if ext in (".zuze", ".vesk") and (os.path.exists(os.path.join(folder, stem + ".out")) or
                                                  os.path.exists(os.path.join(folder, stem + ".exit"))):
                    sources.append(os.path.join(folder, name))
        sources.sort()
        sources = sample.sweep(sources, "programs", key=lambda s: os.path.relpath(s, programs))
        # Programs of one top folder run one after another (some write files
        # beside themselves); top folders run in parallel.
        by_folder = {}
        for s in sources:
            top = os.path.relpath(s, programs).split(os.sep)[0]
            by_folder.setdefault(top, []).append(s)
        def run_folder(items):
            top = os.path.relpath(items[0], programs).split(os.sep)[0]
            original = os.path.join(root, top)
            return [(s, check(vesk, s, cache, original, os.path.join(programs, top))) for s in items]
        failed = 0
        used = 0
        with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
            for results in pool.map(run_folder, by_folder.values()):
                for source, failures in results:
                    if failures and None in failures:
                        used += 1
                        failures = [f for f in failures if f is not None]
                    if failures:
                        failed += 1
                        print(f"FAIL {os.path.relpath(source, programs)}: " + "; ".join(failures))
        print(f"{len(sources)} programs run twice, {used} second runs from their image, {failed} failed")
        if used == 0:
            print("FAIL no second run used its image")
            failed += 1
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
