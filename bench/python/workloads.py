"""The workloads of bench/workloads.zuze in Python 3: the same work and the
same checksums. Lists and texts are indexed from 0 here; the bytecode
program's jump target is the Ziri one shifted by one.
   python3 bench/python/workloads.py NAME N          CHECK line
   python3 bench/python/workloads.py NAME N --time   CHECK and TIME lines, best of three
"""
import sys
import time


def Fib(n):
    if n < 2:
        return n
    return Fib(n - 1) + Fib(n - 2)


def Recursion(n):
    return Fib(n)


class Particle:
    def __init__(self, x, y, vx, vy):
        self.x = x
        self.y = y
        self.vx = vx
        self.vy = vy
        self.hits = 0

    def move(self, width, height):
        """One step; a particle that leaves the box is mirrored back into it."""
        self.x += self.vx
        self.y += self.vy
        if self.x < 0:
            self.x = -self.x
            self.vx = -self.vx
            self.hits += 1
        elif self.x >= width:
            self.x = 2 * (width - 1) - self.x
            self.vx = -self.vx
            self.hits += 1
        if self.y < 0:
            self.y = -self.y
            self.vy = -self.vy
            self.hits += 1
        elif self.y >= height:
            self.y = 2 * (height - 1) - self.y
            self.vy = -self.vy
            self.hits += 1


def Particles(steps):
    width = 1000
    height = 700
    world = [Particle((i * 37) % width, (i * 91) % height, i % 7 - 3, i % 5 - 2) for i in range(1, 201)]
    for _ in range(steps):
        for p in world:
            p.move(width, height)
    total = 0
    for p in world:
        total += p.x * 3 + p.y * 7 + p.hits
    return total


def MakeAdder(k):
    return lambda x: x + k


def MakeScaler(k, m):
    return lambda x: (x * k) % m


def MapList(items, fn):
    out = []
    for v in items:
        out.append(fn(v))
    return out


def FilterList(items, test):
    out = []
    for v in items:
        if test(v):
            out.append(v)
    return out


def Fold(items, fn, acc):
    for v in items:
        acc = fn(acc, v)
    return acc


def Closures(rounds):
    items = list(range(1, 1001))
    total = 0
    for r in range(1, rounds + 1):
        shift = MakeAdder(r)
        scale = MakeScaler(r % 13 + 2, 1000003)
        keep = lambda v: v % 3 != 0
        mapped = MapList(MapList(FilterList(items, keep), shift), scale)
        total = (total + Fold(mapped, lambda a, b: (a + b) % 1000003, r)) % 1000003
    return total


def Strings(n):
    total = 0
    for i in range(1, n + 1):
        line = ""
        for j in range(1, 11):
            line += str((i * j) % 997) + ","
        rev = ""
        for k in range(len(line) - 1, -1, -1):
            rev += line[k]
        piece = rev[2:10] + line[:4] + line[-4:]
        sevens = 0
        for k in range(len(piece)):
            if piece[k] == "7":
                sevens += 1
        total = (total * 31 + len(line) * 100 + sevens * 10 + ord(piece[0])) % 4294967296
    return total


def Transpose(grid):
    rows = len(grid)
    cols = len(grid[0])
    out = []
    for j in range(cols):
        col = []
        for i in range(rows):
            col.append(grid[i][j])
        out.append(col)
    return out


def Tables(n):
    grid = []
    for i in range(1, n + 1):
        grid.append([(i * 31 + j * 17) % 101 for j in range(1, n + 1)])
    t = Transpose(grid)
    records = []
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            id_ = (i - 1) * n + j
            records.append([id_, (id_ * 7919) % 1000003, t[i - 1][j - 1] * j])
    records.sort(key=lambda r: r[1])
    total = 0
    for r in records:
        total = (total * 31 + r[0] * 7 + r[2]) % 4294967296
    return total


def RunCode(code):
    """The stack machine; see bench/workloads.zuze for its instructions."""
    vars_ = [0, 0, 0, 0]
    stack = [0] * 64
    sp = -1
    pc = 0
    while True:
        op = code[pc]
        arg = code[pc + 1]
        pc += 2
        if op == 1:
            sp += 1
            stack[sp] = arg
        elif op == 2:
            sp += 1
            stack[sp] = vars_[arg]
        elif op == 3:
            vars_[arg] = stack[sp]
            sp -= 1
        elif op == 4:
            sp -= 1
            stack[sp] += stack[sp + 1]
        elif op == 5:
            sp -= 1
            stack[sp] -= stack[sp + 1]
        elif op == 6:
            sp -= 1
            stack[sp] *= stack[sp + 1]
        elif op == 7:
            sp -= 1
            stack[sp] %= stack[sp + 1]
        elif op == 8:
            pc = arg
        elif op == 9:
            sp -= 2
            if stack[sp + 1] < stack[sp + 2]:
                pc = arg
        elif op == 10:
            return stack[sp]


def Interpreter(n):
    code = [1, 0, 3, 1, 1, 0, 3, 2,
            2, 1, 1, 1, 4, 0, 3, 1,
            2, 2, 2, 1, 2, 1, 6, 0, 4, 0, 1, 1000003, 7, 0, 3, 2,
            2, 1, 1, n, 9, 8,
            2, 2, 10, 0]
    return RunCode(code)


WORKLOADS = {f.__name__: f for f in (Recursion, Particles, Closures, Strings, Tables, Interpreter)}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in WORKLOADS:
        sys.exit("usage: python3 workloads.py NAME N [--time]")
    name = sys.argv[1]
    function = WORKLOADS[name]
    n = int(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "--time":
        # As `vesk time` measures: three calls, the best time of the call alone.
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            value = function(n)
            best = min(best, time.perf_counter() - start)
        print(f"CHECK {name} {value}")
        print(f"TIME  {name} {best * 1000:.2f}")
    else:
        print(f"CHECK {name} {function(n)}")


main()
