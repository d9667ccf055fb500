# Conway's game of life on a small wrapping grid: a glider and a blinker
# run for a few generations; each generation is drawn and counted.


class Grid:
    def __init__(self, r, c):
        self.rows = r
        self.cols = c
        self.cells = [[0] * c for _ in range(r)]

    def place(self, pattern, top, left_col):
        for i, line in enumerate(pattern):
            for j, ch in enumerate(line):
                if ch == "#":
                    self.cells[top + i - 1][left_col + j - 1] = 1

    def neighbours(self, r, c):
        n = 0
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if dr == 0 and dc == 0:
                    continue
                n += self.cells[(r + dr) % self.rows][(c + dc) % self.cols]
        return n

    def step(self):
        nxt = [[0] * self.cols for _ in range(self.rows)]
        for r in range(self.rows):
            for c in range(self.cols):
                n = self.neighbours(r, c)
                if n == 3 or (n == 2 and self.cells[r][c] == 1):
                    nxt[r][c] = 1
        self.cells = nxt

    def population(self):
        return sum(sum(row) for row in self.cells)

    def cells_in(self, r1, c1, r2, c2):
        s = ""
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                if self.cells[r - 1][c - 1] == 1:
                    s += "(" + str(r) + "," + str(c) + ")"
        return s

    def signature(self):
        return "".join(str(v) for row in self.cells for v in row)

    def draw(self):
        for row in self.cells:
            print("  " + "".join("#" if v else "." for v in row))


life = Grid(8, 10)
life.place([".#.", "..#", "###"], 1, 1)
life.place(["###"], 6, 6)
for gen in range(0, 5):
    print("generation " + str(gen) + ": " + str(life.population()) + " alive")
    life.draw()
    life.step()
print("glider cells: " + life.cells_in(1, 1, 5, 5))
seen = []
gen = 4
while True:
    seen.append(life.signature())
    life.step()
    gen += 1
    if not (life.signature() not in seen and gen < 100):
        break
print("state at generation " + str(gen) + " was seen at generation " + str(seen.index(life.signature()) + 1 + 3))
