#!/usr/bin/env python3
"""Broken files of thousands of unclosed blocks compile in linear time.

usage: broken_input.py <vesk> for|list

The parser's recovery leaves such a file as one error node with thousands of
children; every walk over children must step with a cursor, not by index.
Files of 8,000 and 16,000 lines of one unclosed opener are run; each run
must end (no signal) well within a bound that only a quadratic compile
misses. bench/broken_input.py measures the ratio of the two times.
"""
import os
import subprocess
import sys
import tempfile
import time

SHAPES = {"for": "for i = 1 to 2\n", "list": "x = [1,\n"}
# Lines, and a generous bound in seconds: a linear compile takes about a
# second for 8,000 lines on an idle machine (the bound leaves room for a
# loaded one); the quadratic one took 20 to 40 seconds, and four times that
# for twice the lines.
LINES = ((8_000, 15.0), (16_000, 30.0))
# The sanitizer build runs the same compile several times slower; a quadratic
# one would still take minutes there.
SLOWER = 4.0 if os.environ.get("VESK_TEST_SANITIZED") == "1" else 1.0


def main():
    vesk, shape = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        for lines, bound in LINES:
            name = f"broken_{shape}_{lines}.zuze"
            with open(os.path.join(folder, name), "w") as f:
                f.write(SHAPES[shape] * lines)
            start = time.monotonic()
            done = subprocess.run([vesk, name], cwd=folder, capture_output=True)
            took = time.monotonic() - start
            if done.returncode < 0 or done.returncode >= 128:
                print(f"FAIL: {lines} lines: ended by a signal (status {done.returncode})")
                return 1
            bound *= SLOWER
            if took > bound:
                print(f"FAIL: {lines} lines took {took:.1f} s (bound {bound} s)")
                return 1
            print(f"{shape} x {lines}: status {done.returncode}, {took:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
