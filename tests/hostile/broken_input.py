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

LINES = (8_000, 16_000)
SHAPES = {"for": "for i = 1 to 2\n", "list": "x = [1,\n"}
# Generous: a linear compile takes a fraction of a second here, the
# quadratic one took over half a minute for 8,000 lines.
BOUND_SECONDS = 10.0


def main():
    vesk, shape = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        for lines in LINES:
            name = f"broken_{shape}_{lines}.zuze"
            with open(os.path.join(folder, name), "w") as f:
                f.write(SHAPES[shape] * lines)
            start = time.monotonic()
            done = subprocess.run([vesk, name], cwd=folder, capture_output=True)
            took = time.monotonic() - start
            if done.returncode < 0 or done.returncode >= 128:
                print(f"FAIL: {lines} lines: ended by a signal (status {done.returncode})")
                return 1
            if took > BOUND_SECONDS:
                print(f"FAIL: {lines} lines took {took:.1f} s (bound {BOUND_SECONDS} s)")
                return 1
            print(f"{shape} x {lines}: status {done.returncode}, {took:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
