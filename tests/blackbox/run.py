#!/usr/bin/env python3
"""Black-box runner for the vesk executable.

Three kinds of fixture, one runner:

  run.py case VESK FILE.case
      A case file gives a command line, optional input files and standard
      input, and the expected standard output, standard error and exit code.

  run.py program VESK SOURCE.zuze|SOURCE.vesk
      A program fixture: `vesk SOURCE` runs in a scratch copy of the source's
      folder; SOURCE.out holds the expected standard output, SOURCE.exit the
      exit code (0 when absent), SOURCE.err the expected standard error
      (not checked when absent), SOURCE.args extra arguments (one a line).

  run.py twin VESK SOURCE.zuze
      A program with a twin: SOURCE.py is the same algorithm in Python 3.
      Both run in scratch copies of the folder with the same standard input
      (SOURCE.in when present); their standard output and exit codes must
      be equal, so the expected output comes from a second implementation.

Case file format (lines before the first section are headers):

  # a comment
  args: check main.zuze --all      (split like a shell: quotes group words)
  env: NAME=value                  (may repeat; the environment is minimal)
  exit: 2                          (0 when absent)
  exe: bin/vesk                    (run a copy of the executable placed at this
                                    path in the scratch folder; $VESK names it)
  == file lib/a.zuze               (a file written into the scratch folder)
  ...
  == file many.zuze repeat=3       (the text written 3 times, each "{n}" in it
  func f{n}                         replaced with 0, 1, 2: big inputs stay small)
  == file big.txt size=70000000    (the text, then cut or extended with zero
                                    bytes to that size; the extension is sparse)
  == stdin
  ...
  == stdout [exact|noeol|contains|regex|any]
  ...
  == stderr [exact|noeol|contains|regex|any]
  ...

A stream with no section must be empty. `exact` compares byte for byte
(the section's text including its final line end), `noeol` drops that final
line end, `contains` requires each non-empty line of the section to appear
in the output in order, `regex` matches the section (without its final line
end) against the whole output with re.DOTALL, `any` checks nothing.
In args and env values, $VESK is the executable, $TMP the scratch folder and
$ROOT the source tree (for fixtures kept in it, such as the forge home).

A case file may hold a table of cases: each line "=== case <label>" starts
one. What stands before the first of them (headers and sections) is shared:
every case runs with the shared headers, then its own (which replace args,
exit and exe, and add env), and with the shared sections before its own.
Each case runs in a scratch folder of its own; a failure names its label.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# A run under the sanitizers is many times slower; on a loaded machine the
# heaviest fixtures need the longer bound.
TIMEOUT_SECONDS = 360 if "ASAN_OPTIONS" in os.environ else 120

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_case_texts(path):
    """The texts of the cases a case file holds, each with its label (None
    for a file of one case)."""
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", "surrogateescape")
    lines = data.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if line.startswith("=== case")]
    if not starts:
        return [(None, data)]
    shared = lines[:starts[0]]
    split = next((i for i, line in enumerate(shared) if line.startswith("== ")), len(shared))
    shared_headers, shared_sections = "".join(shared[:split]), "".join(shared[split:])
    cases = []
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(lines)
        label = lines[start][len("=== case"):].strip() or str(n + 1)
        own = lines[start + 1:end]
        cut = next((i for i, line in enumerate(own) if line.startswith("== ")), len(own))
        text = shared_headers + "".join(own[:cut]) + shared_sections + "".join(own[cut:])
        cases.append((label, text))
    return cases


def parse_case(path, data=None):
    headers = {"args": [], "env": [], "exit": "0", "exe": ""}
    sections = []  # (kind, argument, text)
    current = None
    if data is None:
        with open(path, "rb") as f:
            data = f.read().decode("utf-8", "surrogateescape")
    for line in data.splitlines(keepends=True):
        if line.startswith("== "):
            words = line[3:].strip().split(None, 1)
            current = [words[0], words[1] if len(words) > 1 else "", ""]
            sections.append(current)
        elif current is not None:
            current[2] += line
        else:
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            key, _, value = stripped.partition(":")
            key = key.strip()
            value = value.strip()
            if key == "args":
                headers["args"] = shlex.split(value)
            elif key == "env":
                headers["env"].append(value)
            elif key == "exit":
                headers["exit"] = value
            elif key == "exe":
                headers["exe"] = value
            else:
                raise SystemExit(f"{path}: unknown header {key!r}")
    return headers, sections


def base_env(scratch):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": scratch,
        "LANG": "C.UTF-8",
        # Never the user's cache: each run gets a cache folder in its scratch
        # folder, and caching stays off unless a case turns it on
        # ("env: -VESK_NOCACHE").
        "VESK_CACHE": os.path.join(scratch, "cache"),
        "VESK_NOCACHE": "1",
    }
    # The resident self-checks pass through, so that the suite can run the
    # resident cases a second time with them on.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "VESK_RESIDENT_CHECK"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def check_stream(name, mode, expected, actual, failures):
    mode = mode or "exact"
    if mode == "any":
        return
    if mode == "exact":
        ok = actual == expected
    elif mode == "noeol":
        ok = actual == (expected[:-1] if expected.endswith("\n") else expected)
    elif mode == "contains":
        pos = 0
        ok = True
        for want in [l for l in expected.splitlines() if l.strip()]:
            found = actual.find(want, pos)
            if found < 0:
                ok = False
                break
            pos = found + len(want)
    elif mode == "regex":
        pattern = expected[:-1] if expected.endswith("\n") else expected
        ok = re.fullmatch(pattern, actual, re.DOTALL) is not None
    else:
        failures.append(f"{name}: unknown mode {mode!r}")
        return
    if not ok:
        failures.append(f"--- {name} ({mode}) expected:\n{expected}--- {name} actual:\n{actual}")


def write_case_file(scratch, arg, text):
    """Writes the file of a "== file" section: its name, then the optional
    words repeat=N and size=N (see the case file format)."""
    words = arg.split()
    repeat = size = None
    while len(words) > 1 and re.fullmatch(r"(repeat|size)=\d+", words[-1]):
        key, _, value = words.pop().partition("=")
        if key == "repeat":
            repeat = int(value)
        else:
            size = int(value)
    name = arg if repeat is None and size is None else " ".join(words)
    if repeat is not None:
        text = "".join(text.replace("{n}", str(n)) for n in range(repeat))
    target = os.path.join(scratch, name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(text.encode("utf-8", "surrogateescape"))
        if size is not None:
            f.truncate(size)


def run(vesk, args, env, stdin, cwd):
    try:
        proc = subprocess.run([vesk] + args, cwd=cwd, env=env, input=stdin.encode("utf-8", "surrogateescape"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    return (proc.returncode,
            proc.stdout.decode("utf-8", "surrogateescape"),
            proc.stderr.decode("utf-8", "surrogateescape"))


def run_case(vesk, path):
    cases = read_case_texts(path)
    if len(cases) == 1 and cases[0][0] is None:
        return run_one_case(vesk, path, path, None)
    failed = 0
    for label, text in cases:
        failed |= run_one_case(vesk, f"{path} [{label}]", path, text)
    return failed


def run_one_case(vesk, name, path, data):
    headers, sections = parse_case(path, data)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-case-") as scratch:
        if headers["exe"]:
            copy = os.path.join(scratch, headers["exe"])
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(vesk, copy)
            vesk = copy
        def expand(text):
            return text.replace("$VESK", vesk).replace("$TMP", scratch).replace("$ROOT", SOURCE_ROOT)
        env = base_env(scratch)
        for item in headers["env"]:
            key, _, value = item.partition("=")
            if key.startswith("-"):
                env.pop(key[1:], None)
            else:
                env[key] = expand(value)
        stdin = ""
        expect = {"stdout": ("exact", ""), "stderr": ("exact", "")}
        for kind, arg, text in sections:
            if kind == "file":
                write_case_file(scratch, arg, text)
            elif kind == "stdin":
                stdin = text
            elif kind in ("stdout", "stderr"):
                expect[kind] = (arg, text)
            else:
                raise SystemExit(f"{path}: unknown section {kind!r}")
        result = run(vesk, [expand(a) for a in headers["args"]], env, stdin, scratch)
        if result is None:
            print(f"FAIL {name}: timed out after {TIMEOUT_SECONDS} s")
            return 1
        code, out, err = result
        if str(code) != headers["exit"]:
            failures.append(f"exit code: expected {headers['exit']}, got {code}")
        check_stream("stdout", expect["stdout"][0], expect["stdout"][1], out, failures)
        check_stream("stderr", expect["stderr"][0], expect["stderr"][1], err, failures)
    return report(name, failures)


def read_optional(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "surrogateescape")


def run_program(vesk, source):
    stem, _ = os.path.splitext(source)
    expected_out = read_optional(stem + ".out") or ""
    expected_err = read_optional(stem + ".err")
    expected_exit = (read_optional(stem + ".exit") or "0").strip()
    extra = (read_optional(stem + ".args") or "").splitlines()
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-prog-") as scratch:
        work = os.path.join(scratch, "work")
        shutil.copytree(os.path.dirname(os.path.abspath(source)), work)
        result = run(vesk, [os.path.basename(source)] + extra, base_env(scratch), "", work)
        if result is None:
            print(f"FAIL {source}: timed out after {TIMEOUT_SECONDS} s")
            return 1
        code, out, err = result
        if str(code) != expected_exit:
            failures.append(f"exit code: expected {expected_exit}, got {code}\n--- stderr:\n{err}")
        check_stream("stdout", "exact", expected_out, out, failures)
        if expected_err is not None:
            check_stream("stderr", "exact", expected_err, err, failures)
    return report(source, failures)


def run_twin(vesk, source):
    stem, _ = os.path.splitext(source)
    stdin = read_optional(stem + ".in") or ""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-twin-") as scratch:
        results = []
        for label, command in (("python", [sys.executable, os.path.basename(stem) + ".py"]),
                               ("vesk", [vesk, os.path.basename(source)])):
            work = os.path.join(scratch, label)
            shutil.copytree(os.path.dirname(os.path.abspath(source)), work)
            result = run(command[0], command[1:], base_env(scratch), stdin, work)
            if result is None:
                print(f"FAIL {source}: {label} timed out after {TIMEOUT_SECONDS} s")
                return 1
            results.append(result)
        (py_code, py_out, py_err), (code, out, err) = results
        if py_code != code:
            failures.append(f"exit code: python {py_code}, vesk {code}\n--- python stderr:\n{py_err}"
                            f"--- vesk stderr:\n{err}")
        check_stream("stdout", "exact", py_out, out, failures)
    return report(source, failures)


def report(name, failures):
    if failures:
        print(f"FAIL {name}")
        for f in failures:
            print(f)
        return 1
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("case", "program", "twin"):
        print(__doc__)
        return 2
    vesk = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "case":
        return run_case(vesk, sys.argv[3])
    if sys.argv[1] == "twin":
        return run_twin(vesk, sys.argv[3])
    return run_program(vesk, sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
