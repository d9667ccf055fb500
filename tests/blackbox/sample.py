"""Which share of a long sweep one run of the suite takes.

Under the sanitizers the longest sweeps, which the plain build runs in full
(every allocation index of the out-of-memory tables, every program through
another road), take a sample: one in K of their items. Which one in K follows the
seed that tools/test gives (VESK_TEST_SEED, the commit's hash), so the
sample moves from commit to commit and, over K commits with different
offsets, reaches every item. VESK_TEST_FULL=1 (tools/test --full) takes
every item.
"""
import os
import zlib

FULL = os.environ.get("VESK_TEST_FULL") == "1"
SANITIZED = os.environ.get("VESK_TEST_SANITIZED") == "1"
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The whole-program sweeps (every fixture through another road) under the
# sanitizers: the plain build runs every program, and what the sanitizers
# add there is memory errors on roads the unit tests and the fuzz targets
# reach too.
SWEEP_SHARE = 4


def seed():
    text = os.environ.get("VESK_TEST_SEED", "")
    try:
        return int(text[:15], 16) if text else 0
    except ValueError:
        return zlib.crc32(text.encode())


def offset(k):
    """The run's offset among K: the same for every sweep of one commit."""
    return seed() % k if k > 1 else 0


def every_kth(total, k, edge=0):
    """The indices 1..TOTAL that this run takes: every Kth from the run's
    offset, and the first and last EDGE (where start-up and shutdown lie)."""
    if FULL or k <= 1:
        return list(range(1, total + 1))
    start = offset(k) + 1
    chosen = set(range(start, total + 1, k))
    chosen.update(range(1, min(total, edge) + 1))
    chosen.update(range(max(1, total - edge + 1), total + 1))
    return sorted(chosen)


def name_in_tree(thing):
    """A fixture's name that is the same in every clone: its path below
    tests/ (a tuple is named by its first item)."""
    path = thing[0] if isinstance(thing, tuple) else thing
    return os.path.relpath(path, TESTS)


def items(things, k, key=name_in_tree):
    """The share of THINGS this run takes: those whose name falls in the
    run's class among K (a name keeps its class as other items come and go)."""
    if FULL or k <= 1:
        return list(things)
    at = offset(k)
    return [t for t in things if zlib.crc32(key(t).encode("utf-8", "surrogateescape")) % k == at]


def describe(k, taken, total):
    if FULL or k <= 1:
        return f"all {total}"
    return f"a sample of {taken} of {total} (1 in {k}, offset {offset(k)}; tools/test --full takes all)"


def sweep(things, what, key=name_in_tree):
    """A whole-program sweep's share: all of it in the plain build, one in
    SWEEP_SHARE under the sanitizers. Says which on standard output."""
    share = SWEEP_SHARE if SANITIZED else 1
    chosen = items(things, share, key)
    print(f"{what}: {describe(share, len(chosen), len(things))}", flush=True)
    return chosen
