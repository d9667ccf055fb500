#!/usr/bin/env python3
"""The image road of `exec`, scenario by scenario.

  image_runs.py VESK

Each scenario runs in a scratch folder with a private cache folder of its
own. The expected notes are the texts the image lookup prints under
VESK_IMAGE; the program outputs are fixed by the small programs themselves.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

MAIN = 'load "lib.zuze"\nsee "total " + twice(21) + nl\n'
LIB = "func twice x\n  return x * 2\n"
LIB_CHANGED = "func twice x\n  return x * 3\n"


class Scratch:
    def __init__(self, vesk):
        self.dir = tempfile.mkdtemp(prefix="vesk-image-")
        self.cache = os.path.join(self.dir, "cache")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        self.vesk = vesk

    def write(self, name, text):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run(self, *args, env=None, vesk=None):
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "LANG": "C.UTF-8",
             "VESK_CACHE": self.cache, "VESK_IMAGE": "1"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                e[name] = os.environ[name]
        e.update(env or {})
        p = subprocess.run([vesk or self.vesk] + list(args), cwd=self.work, env=e, capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def images(self):
        if not os.path.isdir(self.cache):
            return []
        return sorted(n for n in os.listdir(self.cache) if n.endswith(".veski"))

    def image_path(self):
        names = self.images()
        assert len(names) == 1, names
        return os.path.join(self.cache, names[0])

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


failures = []


def expect(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


def image_lines(err):
    # The kept-library lookup's own note (these programs load a file first)
    # is the kept libraries' tests' business.
    return [l for l in err.splitlines() if l.startswith("image:") and not l.startswith("image: no prefix at ")]


def scenario_second_run_uses_the_image(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    code, out, err = s.run("main.zuze")
    expect("first run", code == 0 and out == "total 42\n", (code, out, err))
    expect("first run notes", image_lines(err) == [f"image: no image at {s.image_path()}"], err)
    mtime = os.stat(s.image_path()).st_mtime_ns
    code, out, err = s.run("main.zuze", env={"VESK_PATH": "1", "VESK_VERBOSE": "1"})
    expect("second run", code == 0 and out == "total 42\n", (code, out, err))
    expect("second run notes", err.startswith("image: used, 2 file(s)\npath: kept image\n"
                                              "files 2   functions+methods "), err)
    expect("second run verbose", "   (compiled image)\n" in err, err)
    expect("image not rewritten", os.stat(s.image_path()).st_mtime_ns == mtime)
    mode = stat.S_IMODE(os.stat(s.cache).st_mode)
    expect("cache folder private", mode == 0o700, oct(mode))


def scenario_changed_source(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    s.run("main.zuze")
    s.write("lib.zuze", LIB_CHANGED)
    code, out, err = s.run("main.zuze")
    expect("changed source", out == "total 63\n" and image_lines(err) == ["image: a source file changed"], (out, err))
    code, out, err = s.run("main.zuze")
    expect("rewritten image used", out == "total 63\n" and image_lines(err) == ["image: used, 2 file(s)"], (out, err))


def scenario_other_build(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    s.run("main.zuze")
    other = os.path.join(s.dir, "other", "vesk")
    os.makedirs(os.path.dirname(other))
    shutil.copy(s.vesk, other)
    os.utime(other, ns=(1_000_000_123, 1_000_000_123))
    size = os.path.getsize(other)
    code, out, err = s.run("main.zuze", vesk=other)
    note = [l for l in image_lines(err) if "another build" in l]
    expect("other build", out == "total 42\n" and len(note) == 1 and
           re.fullmatch(rf"image: written by another build \({size}/\d+ against {size}/1000000123\)", note[0]),
           (out, err))


def damage(s, how):
    path = s.image_path()
    data = bytearray(open(path, "rb").read())
    how(data)
    with open(path, "wb") as f:
        f.write(data)


def scenario_truncated_and_damaged(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    s.run("main.zuze")
    full = os.path.getsize(s.image_path())
    cut = full // 2
    cases = [
        # The header gives the file's length: a cut file is refused before its
        # body is read, with the note of a file that ends inside a section.
        ("cut inside a section", lambda d: d.__delitem__(slice(cut, None)),
         [f"image: short read at 64: wanted {full - 64}, got {cut - 64}", "image: unreadable at byte 64: Corrupt"]),
        ("one damaged byte", lambda d: d.__setitem__(len(d) - 600, d[len(d) - 600] ^ 0x40),
         ["image: checksum mismatch", "image: unreadable at byte 64: Corrupt"]),
        ("shorter than a header", lambda d: d.__delitem__(slice(40, None)),
         ["image: short read at 0: wanted 64, got 40"]),
        ("damaged magic", lambda d: d.__setitem__(0, ord("X")), []),
        ("another version", lambda d: d.__setitem__(8, d[8] ^ 0x40), []),
    ]
    for label, how, notes in cases:
        damage(s, how)
        code, out, err = s.run("main.zuze")
        expect(label, code == 0 and out == "total 42\n" and image_lines(err) == notes, (out, err))
        code, out, err = s.run("main.zuze")
        expect(label + ", then replaced", image_lines(err) == ["image: used, 2 file(s)"], err)


def scenario_no_image_settings(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    for env in ({"VESK_NOIMAGE": "1"}, {"VESK_NOCACHE": "yes"}):
        code, out, err = s.run("main.zuze", env=env)
        expect(f"{env} runs", out == "total 42\n" and image_lines(err) == [], (out, err))
        expect(f"{env} writes nothing", s.images() == [], s.images())
    code, out, err = s.run("main.zuze", env={"VESK_NOIMAGE": "0"})
    expect("VESK_NOIMAGE=0 caches", len(s.images()) == 1, s.images())


def scenario_load_resolves_elsewhere(s):
    # The main file's load is first looked for beside it, then in the working
    # folder: a file that appears beside it takes the load over.
    s.write("sub/main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    code, out, err = s.run("sub/main.zuze")
    expect("load from the working folder", out == "total 42\n", (out, err))
    code, out, err = s.run("sub/main.zuze")
    expect("used", image_lines(err) == ["image: used, 2 file(s)"], err)
    s.write("sub/lib.zuze", LIB_CHANGED)
    code, out, err = s.run("sub/main.zuze")
    expect("load resolves elsewhere", out == "total 63\n" and
           image_lines(err) == ["image: a load resolves elsewhere now"], (out, err))


def scenario_spellings_and_dialects(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    s.write("twin.vesk", 'print "strict"\n')
    os.symlink("twin.vesk", os.path.join(s.work, "twin.zuze"))
    for path in ("main.zuze", "./main.zuze", "twin.vesk", "twin.zuze"):
        s.run(path)
    expect("one image per spelling and dialect", len(s.images()) == 4, s.images())
    for path in ("main.zuze", "./main.zuze", "twin.vesk", "twin.zuze"):
        code, out, err = s.run(path)
        expect(f"{path} from its image", image_lines(err)[:1] == [f"image: used, {2 if 'main' in path else 1} file(s)"],
               err)


def scenario_cache_folder_not_private(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    os.makedirs(s.cache)
    os.chmod(s.cache, 0o777)
    code, out, err = s.run("main.zuze")
    expect("shared cache folder", out == "total 42\n" and image_lines(err) ==
           [f"image: the cache folder {s.cache} is not private to this user; nothing is cached"], (out, err))
    expect("nothing cached", s.images() == [], s.images())


def scenario_program_that_fails_leaves_an_image(s):
    s.write("main.zuze", 'see "before" + nl\nx = 1 / 0\n')
    first = s.run("main.zuze")
    second = s.run("main.zuze")
    expect("failing program", first[0] == second[0] != 0 and first[1] == second[1] and
           first[1].startswith("before\n"), (first, second))
    expect("failing program's image used", "image: used, 1 file(s)" in second[2], second[2])


def set_age(path, seconds):
    t = time.time() - seconds
    os.utime(path, (t, t))


def scenario_trimming(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    os.makedirs(s.cache, mode=0o700)
    def put(name, size, age):
        path = os.path.join(s.cache, name)
        if name.endswith("/"):
            os.makedirs(path)
        else:
            with open(path, "wb") as f:
                f.write(b"\0" * size)
        set_age(path, age)
    kb = 1024
    put("000000000000000a.veski", 600 * kb, 300)     # oldest: deleted
    put("000000000000000b.veski", 600 * kb, 200)     # deleted
    put("000000000000000c.veski", 600 * kb, 100)     # kept: with it and the new image 768 KB are not passed
    put("000000000000000d.veski.12-00112233aabbccdd.tmp", 10, 61 * 60)  # old temporary: deleted
    put("000000000000000e.veski.12-00112233aabbccdd.tmp", 10, 59 * 60)  # young temporary: kept
    put("notes.tmp", 10, 5 * 3600)                  # not the cache's: kept
    put("lib000000000000000f.veskp", 900 * kb, 400)  # a prefix: neither counted nor deleted
    put("000000000000000A.VESKI", 900 * kb, 500)    # not the cache's name: kept
    put("report.veski", 900 * kb, 500)              # kept
    put("folder.veski/", 0, 500)                    # folders are never touched
    code, out, err = s.run("main.zuze", env={"VESK_CACHE_MB": " 1 "})
    left = sorted(os.listdir(s.cache))
    new = [n for n in left if re.fullmatch(r"[0-9a-f]{16}\.veski", n) and not n.startswith("00000000000000")]
    expect("trimming keeps the new image", len(new) == 1, left)
    expected = sorted(new + ["000000000000000c.veski", "000000000000000e.veski.12-00112233aabbccdd.tmp", "notes.tmp",
                             "lib000000000000000f.veskp", "000000000000000A.VESKI", "report.veski", "folder.veski"])
    expect("trimming deletes only the cache's own files", left == expected, left)


def scenario_trimming_off_and_ties(s):
    s.write("main.zuze", MAIN)
    s.write("lib.zuze", LIB)
    os.makedirs(s.cache, mode=0o700)
    old = os.path.join(s.cache, "000000000000000d.veski.12-00112233aabbccdd.tmp")
    open(old, "wb").close()
    set_age(old, 5 * 3600)
    s.run("main.zuze", env={"VESK_CACHE_MB": "-0_0"})
    expect("limit 0 trims nothing", os.path.exists(old))


def run_scenarios(vesk, make_scratch, namespace):
    """Runs every function named scenario_* of `namespace` on its own
    scratch folder and prints what failed; the exit status."""
    scenarios = [v for k, v in sorted(namespace.items()) if k.startswith("scenario_")]
    for scenario in scenarios:
        s = make_scratch(vesk)
        before = len(failures)
        try:
            scenario(s)
        except Exception as e:  # a scenario that breaks is a failure, not the end
            failures.append(f"{scenario.__name__}: {e!r}")
        finally:
            s.close()
        status = "ok" if len(failures) == before else "FAIL"
        print(f"{status} {scenario.__name__}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def main():
    return run_scenarios(os.path.abspath(sys.argv[1]), Scratch, globals())


if __name__ == "__main__":
    sys.exit(main())
