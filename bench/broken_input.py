#!/usr/bin/env python3
"""Compile time of broken input: 8,000 and 16,000 lines of unclosed blocks.

usage: bench/broken_input.py [path/to/vesk]   (default build/vesk)

Runs each file (best of three) and prints the times and the ratio 16k/8k for
each shape. A compile linear in the file's size gives a ratio near 2; the
target is at most 2.2.
"""
import os
import subprocess
import sys
import tempfile
import time

SHAPES = {"for i = 1 to 2": "for i = 1 to 2\n", "x = [1,": "x = [1,\n"}
LINES = (8_000, 16_000)
TARGET = 2.2


def best_time(vesk, path, folder, runs=3):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([vesk, path], cwd=folder, capture_output=True,
                       env=dict(os.environ, VESK_NOCACHE="1"))  # every run compiles
        took = time.monotonic() - start
        best = took if best is None else min(best, took)
    return best


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    vesk = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(root, "build", "vesk")
    worst = 0.0
    with tempfile.TemporaryDirectory() as folder:
        for label, line in SHAPES.items():
            times = []
            for lines in LINES:
                name = f"broken_{lines}.zuze"
                with open(os.path.join(folder, name), "w") as f:
                    f.write(line * lines)
                times.append(best_time(vesk, name, folder))
            ratio = times[1] / times[0] if times[0] > 0 else float("inf")
            worst = max(worst, ratio)
            print(f"{label!r:20} 8k {times[0]:7.3f} s  16k {times[1]:7.3f} s  ratio {ratio:5.2f}")
    print(f"worst ratio {worst:.2f} (target <= {TARGET})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
