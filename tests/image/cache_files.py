#!/usr/bin/env python3
"""Cached files a run must not trust or wait on, sources that are no files,
and a cache that cannot be written whole.

  cache_files.py VESK

Each scenario runs in a scratch folder with a private cache folder of its
own. An image or a kept library is read only when it is a regular file of
this user's that no one else can write; a pipe named like one, or like a
source file, is refused at once; a file longer than its header says is not
read; and a write past the file-size limit loses only the cached file. Every
run has a deadline, so a run that waits for ever fails instead of hanging.
"""
import os
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_runs  # noqa: E402

MAIN = 'load "lib.zuze"\nsee "total " + twice(21) + nl\n'
LIB = 'load "util.zuze"\nfunc twice x\n  return helper(x) * 2\n'
UTIL = "func helper x\n  return x\n"
DEADLINE = 60
REFUSED = "refused: a load names a file that cannot be opened or does not scan, and Ziri runs nothing then either"


class Scratch(image_runs.Scratch):
    """A scratch folder holding a program that loads a library that loads
    another; runs have a deadline and may get a file-size limit."""

    def __init__(self, vesk):
        super().__init__(vesk)
        for name, text in (("main.zuze", MAIN), ("lib.zuze", LIB), ("util.zuze", UTIL)):
            self.write(name, text)

    def fifo(self, path):
        os.unlink(path)
        os.mkfifo(path, 0o600)

    def run(self, *args, env=None, limit=None):
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "LANG": "C.UTF-8",
             "VESK_CACHE": self.cache, "VESK_IMAGE": "1"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                e[name] = os.environ[name]
        e.update(env or {})

        def file_size_limit():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        try:
            p = subprocess.run([self.vesk] + list(args), cwd=self.work, env=e, capture_output=True, timeout=DEADLINE,
                               stdin=subprocess.DEVNULL, preexec_fn=file_size_limit)
        except subprocess.TimeoutExpired:
            return None, "", f"(still running after {DEADLINE} s)"
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def cached(self, suffix):
        if not os.path.isdir(self.cache):
            return []
        return sorted(os.path.join(self.cache, n) for n in os.listdir(self.cache) if n.endswith(suffix))

    def one(self, suffix):
        found = self.cached(suffix)
        assert len(found) == 1, found
        return found[0]


failures = image_runs.failures
expect = image_runs.expect


def notes(err):
    return [l for l in err.splitlines() if l.startswith(("image:", "path:"))]


def not_private(path):
    return f"image: {path} is not private to this user; not used"


def give_away(path):
    """Ways to make a cached file that is not this user's alone."""
    yield "writable by the group", lambda: os.chmod(path, 0o620)
    yield "writable by all", lambda: os.chmod(path, 0o666)
    if os.geteuid() == 0:  # only root can give a file to another user
        yield "another owner", lambda: os.chown(path, 65534, 65534)


def scenario_image_not_private(s):
    s.run("main.zuze")
    image = s.one(".veski")
    for label, make in list(give_away(image)):
        make()
        code, out, err = s.run("main.zuze")
        expect(label, code == 0 and out == "total 42\n" and notes(err)[:1] == [not_private(image)], (code, out, err))
        # The compile that follows writes a private image in its place.
        mode = os.stat(image)
        expect(label + ", replaced", mode.st_uid == os.geteuid() and mode.st_mode & 0o777 == 0o600, oct(mode.st_mode))
        code, out, err = s.run("main.zuze")
        expect(label + ", then used", notes(err) == ["image: used, 3 file(s)"], err)


def scenario_image_longer_than_its_header_says(s):
    s.run("main.zuze")
    image = s.one(".veski")
    length = os.path.getsize(image)
    # Sparse: four gigabytes that take no room, and that are never read.
    os.truncate(image, 4 << 30)
    code, out, err = s.run("main.zuze")
    expect("huge image", code == 0 and out == "total 42\n" and notes(err)[:2] ==
           ["image: inconsistent file length", f"image: unreadable at byte {length}: Corrupt"], (code, out, err))
    expect("huge image replaced", os.path.getsize(image) == length, os.path.getsize(image))


def scenario_write_past_the_file_size_limit(s):
    # The image is larger than the limit: its write fails, the program runs,
    # and no temporary file is left in the cache.
    code, out, err = s.run("main.zuze", limit=1024)
    expect("image past the limit", code == 0 and out == "total 42\n", (code, out, err))
    expect("nothing left", os.listdir(s.cache) == [], os.listdir(s.cache))
    code, out, err = s.run("prefix", "lib.zuze", limit=1024)
    expect("prefix past the limit", code is not None and code >= 0 and "could not write the prefix: FileTooBig\n" in err,
           (code, out, err))
    expect("nothing left by the prefix", os.listdir(s.cache) == [], os.listdir(s.cache))


KEPT = {"VESK_NOIMAGE": "1", "VESK_PATH": "1"}


def scenario_kept_library_not_private(s):
    code, out, err = s.run("prefix", "lib.zuze")
    prefix = s.one(".veskp")
    code, out, err = s.run("main.zuze", env=KEPT)
    expect("kept library used", out == "total 42\n" and "path: kept library" in notes(err), err)
    for label, make in list(give_away(prefix)):
        make()
        code, out, err = s.run("main.zuze", env=KEPT)
        expect(label, code == 0 and out == "total 42\n" and
               notes(err) == [not_private(prefix), "path: whole, the kept library is stale"], (code, out, err))


def scenario_pipe_named_like_the_kept_library(s):
    s.run("prefix", "lib.zuze")
    prefix = s.one(".veskp")
    s.fifo(prefix)
    code, out, err = s.run("main.zuze", env=KEPT)
    expect("pipe for a prefix", code == 0 and out == "total 42\n" and
           notes(err) == [f"image: no prefix at {prefix}", "path: whole, the kept library is stale"], (code, out, err))


def scenario_pipe_named_like_a_source(s):
    # A kept library's source, then a library file of a plain compile, then
    # the main file: each a pipe, each refused at once.
    s.run("prefix", "lib.zuze")
    s.fifo(os.path.join(s.work, "util.zuze"))
    code, out, err = s.run("main.zuze", env=KEPT)
    gone = [n for n in notes(err) if n.startswith("image: prefix: ") and n.endswith("util.zuze is gone")]
    expect("pipe for a kept library's source", code == 1 and out == "" and len(gone) == 1 and
           "note: could not read ./util.zuze (NotRegularFile)" in err.splitlines() and
           err.splitlines()[-1] == REFUSED, (code, out, err))
    code, out, err = s.run("main.zuze", env={"VESK_NOCACHE": "1"})
    expect("pipe for a loaded file", code == 1 and out == "" and err.splitlines() ==
           ["note: could not read ./util.zuze (NotRegularFile)", "note: 1 loaded file(s) could not be read", REFUSED],
           (code, out, err))
    s.fifo(os.path.join(s.work, "main.zuze"))
    code, out, err = s.run("main.zuze", env={"VESK_NOCACHE": "1"})
    expect("pipe for the main file", code is not None and code != 0 and "NotRegularFile" in err, (code, out, err))


def main():
    return image_runs.run_scenarios(os.path.abspath(sys.argv[1]), Scratch, globals())


if __name__ == "__main__":
    sys.exit(main())
