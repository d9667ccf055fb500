#!/usr/bin/env python3
"""Long runs of broken lines in one block: the parse gives up and says so.

usage: recovery_work.py <vesk>

The parser's error recovery takes work growing with the square of the length
of a run of lines that cannot stand in their block (a loop holding 20,000
function headers took two minutes). The parse is bounded: vesk gives up such
a file with a note that names the line the parser had reached, and the run
(Ziri and Vantra), `dump` and `dump --json` each end with status 1 and that
note, never by a signal. A run of 300 such lines still parses, and the run
refuses its first broken statement as before. No clock is read here:
front_parse_work_test counts the parser's work.
"""
import os
import subprocess
import sys
import tempfile

# (file name, first line, line with {k}, last line, the commands run on the
# long file: each parse up to the bound takes a while under the sanitizers)
FILES = (
    ("headers.zuze", "for i = 1 to 3\n", "func f{k}\n", "next\n", ([], ["dump"], ["dump", "--json"])),
    ("headers.vesk", "for i = 1 to 3\n", "\tfunc F{k}\n", "end\n", ([],)),
)


def write(folder, name, head, line, tail, count):
    with open(os.path.join(folder, name), "w") as f:
        f.write(head + "".join(line.replace("{k}", str(k)) for k in range(count)) + tail)


def run(vesk, folder, *args):
    done = subprocess.run([vesk, *args], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def main():
    vesk = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, head, line, tail, commands in FILES:
            write(folder, name, head, line, tail, 20000)
            note = f"note: could not parse {name}: the parser gave up at line "
            for command in commands:
                args = [*command, name]
                status, err = run(vesk, folder, *args)
                if status != 1 or note not in err:
                    failures.append(f"vesk {' '.join(args)} (20,000 lines): status {status}\n{err[-2000:]}")
            short = "short_" + name
            write(folder, short, head, line, tail, 300)
            status, err = run(vesk, folder, short)
            if status != 1 or "a statement in the top level did not compile" not in err or "could not parse" in err:
                failures.append(f"vesk {short} (300 lines): status {status}\n{err[-2000:]}")
    for failure in failures:
        print("FAIL:", failure)
    checks = sum(len(f[4]) + 1 for f in FILES)  # the commands on the long file, a run of the short one
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
