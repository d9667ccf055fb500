#!/usr/bin/env python3
"""Runs a steps file: several vesk commands, one after the other, in one
scratch folder, for behaviours that span runs (a library kept by one command
and used by the next, a file changed between two runs).

  steps.py VESK FILE.steps

A steps file is a case file (see run.py) whose cases are steps: each line
"=== step <label>" starts one. What stands before the first step (headers and
`== file` sections) is shared: the files are written once, before the first
step, and every step runs with the shared headers, then its own (its args
and exit replace the shared ones, its env adds to them). A step's own
`== file` sections are written just before it runs, so a step can change a
file the earlier steps used. Every step checks its exit code, standard
output and standard error like a case.

A step runs in the scratch folder, or in a folder below it:

  cwd: app                  run in the scratch folder's "app"

Three headers more, checked after the step has run (globs are relative to
the scratch folder):

  count: cache/*.veskp 1    exactly that many files match
  save: first cache/*.veskp the one matching file's bytes are kept as "first"
  same: first cache/*.veskp the one matching file holds the same bytes

In args and env values, $VESK is the executable and $TMP the scratch folder.
"""
import glob
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as case_runner  # noqa: E402

EXTRA_HEADERS = ("count", "save", "same", "cwd")


def split_steps(path):
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", "surrogateescape")
    lines = data.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if line.startswith("=== step")]
    if not starts:
        raise SystemExit(f"{path}: no step")
    shared = "".join(lines[:starts[0]])
    steps = []
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(lines)
        label = lines[start][len("=== step"):].strip() or str(n + 1)
        steps.append((label, "".join(lines[start + 1:end])))
    return shared, steps


def take_extra_headers(text):
    """The text without the extra headers, and those headers in order."""
    kept, extra, in_sections = [], [], False
    for line in text.splitlines(keepends=True):
        if line.startswith("== "):
            in_sections = True
        key = line.split(":", 1)[0].strip()
        if not in_sections and ":" in line and key in EXTRA_HEADERS:
            extra.append((key, line.split(":", 1)[1].split()))
        else:
            kept.append(line)
    return "".join(kept), extra


def headers_only(text):
    cut = text.find("\n== ")
    if text.startswith("== "):
        return ""
    return text if cut < 0 else text[:cut + 1]


def matching(scratch, pattern):
    return sorted(glob.glob(os.path.join(scratch, pattern)))


def check_extra(extra, scratch, saved, failures):
    for key, words in extra:
        if key == "cwd":
            continue
        if key == "count":
            found = matching(scratch, words[0])
            if len(found) != int(words[1]):
                failures.append(f"count {words[0]}: expected {words[1]}, found {len(found)}")
            continue
        found = matching(scratch, words[1])
        if len(found) != 1:
            failures.append(f"{key} {words[1]}: expected one file, found {len(found)}")
            continue
        with open(found[0], "rb") as f:
            data = f.read()
        if key == "save":
            saved[words[0]] = data
        elif saved.get(words[0]) != data:
            failures.append(f"same {words[0]}: {found[0]} differs from the saved bytes")


def write_files(sections, scratch):
    for kind, arg, text in sections:
        if kind == "file":
            case_runner.write_case_file(scratch, arg, text)


def run_steps(vesk, path):
    shared, steps = split_steps(path)
    shared_headers_text = headers_only(shared)
    _, shared_sections = case_runner.parse_case(path, shared)
    saved = {}
    failed = 0
    with tempfile.TemporaryDirectory(prefix="vesk-steps-") as scratch:
        write_files(shared_sections, scratch)
        for label, own in steps:
            own, extra = take_extra_headers(own)
            headers, sections = case_runner.parse_case(path, shared_headers_text + own)
            write_files(sections, scratch)
            env = case_runner.base_env(scratch)
            for item in headers["env"]:
                key, _, value = item.partition("=")
                if key.startswith("-"):
                    env.pop(key[1:], None)
                else:
                    env[key] = value.replace("$VESK", vesk).replace("$TMP", scratch)
            expect = {"stdout": ("exact", ""), "stderr": ("exact", "")}
            stdin = ""
            for kind, arg, text in sections:
                if kind in ("stdout", "stderr"):
                    expect[kind] = (arg, text.replace("$TMP", scratch))
                elif kind == "stdin":
                    stdin = text
            args = [a.replace("$VESK", vesk).replace("$TMP", scratch) for a in headers["args"]]
            cwd = scratch
            for key, words in extra:
                if key == "cwd":
                    cwd = os.path.join(scratch, words[0])
            result = case_runner.run(vesk, args, env, stdin, cwd)
            name = f"{path} [{label}]"
            if result is None:
                print(f"FAIL {name}: timed out")
                return 1
            code, out, err = result
            failures = []
            if str(code) != headers["exit"]:
                failures.append(f"exit code: expected {headers['exit']}, got {code}\n--- stderr:\n{err}")
            case_runner.check_stream("stdout", expect["stdout"][0], expect["stdout"][1], out, failures)
            case_runner.check_stream("stderr", expect["stderr"][0], expect["stderr"][1], err, failures)
            check_extra(extra, scratch, saved, failures)
            failed |= case_runner.report(name, failures)
            if failures:
                break
    return failed


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    return run_steps(os.path.abspath(sys.argv[1]), sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
