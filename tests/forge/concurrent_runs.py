#!/usr/bin/env python3
"""Several vesk processes that load the same declaration with one shared,
empty cache folder, started at once, a fixed number of rounds.

  concurrent_runs.py VESK HOME

Each round makes a new cache folder and PROCESSES program folders, each with
its own copy of one declaration of Money and a program that prints a Money
literal the court accepts. All start together: every one must print what a
lone run prints. Then each runs again alone, now from its compiled image:
a refusal kept in an image by a racing round would show here.
"""
import os
import subprocess
import sys
import tempfile

ROUNDS = 4
PROCESSES = 6
DECLARATION = '# amounts of money\nDEFINE LANGUAGE Money\nVERSION "1.0"\nCHARACTERS "0123456789."\nLONGEST 8\n'
PROGRAM = 'load "money.vesk"\nprint Money"0.1"\n'
EXPECTED = "0.1\n"


def main():
    vesk, home = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o700)
        for round_number in range(ROUNDS):
            base = os.path.join(scratch, "round%d" % round_number)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": base, "LANG": "C.UTF-8",
                   "VESK_HOME": home, "VESK_CACHE": os.path.join(base, "cache", "images")}
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    env[name] = os.environ[name]
            folders = []
            for k in range(PROCESSES):
                folder = os.path.join(base, "program%d" % k)
                os.makedirs(folder)
                with open(os.path.join(folder, "money.vesk"), "w") as f:
                    f.write(DECLARATION)
                with open(os.path.join(folder, "main.vesk"), "w") as f:
                    f.write(PROGRAM)
                folders.append(folder)
            for phase in ("together", "alone"):
                runs = []
                for folder in folders:
                    proc = subprocess.Popen([vesk, "main.vesk"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    if phase == "alone":
                        runs.append((folder, proc.communicate(timeout=600), proc.returncode))
                    else:
                        runs.append((folder, proc, None))
                for folder, got, status in runs:
                    if phase == "together":
                        got, status = got.communicate(timeout=600), got.returncode
                    out, err = got[0].decode("utf-8", "replace"), got[1].decode("utf-8", "replace")
                    if out != EXPECTED or status != 0:
                        failures.append("round %d, %s, %s: status %d\n%s%s" % (round_number, phase, folder, status,
                                                                            out, err))
    for failure in failures:
        print(failure)
    print("%d round(s) of %d processes; %d failure(s)" % (ROUNDS, PROCESSES, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
