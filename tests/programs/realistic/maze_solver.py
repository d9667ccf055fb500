# A maze solver: the maze is a list of texts; a breadth-first search finds
# the shortest path from S to E, which is drawn back into the maze; the
# number of reachable cells and dead ends are reported. A second maze has
# no way through.


class MazeSolver:
    def __init__(self, lines):
        self.grid = [list(line) for line in lines]
        self.rows = len(lines)
        self.cols = len(lines[0])
        self.reached = 0

    def locate(self, ch):
        for r, row in enumerate(self.grid):
            if ch in row:
                return (r, row.index(ch))
        raise Exception("no " + ch + " in the maze")

    def open(self, r, c):
        if r < 0 or r >= self.rows or c < 0 or c >= self.cols:
            return False
        return self.grid[r][c] != "#"

    def solve(self):
        start = self.locate("S")
        goal = self.locate("E")
        came = {start: None}
        queue = [start]
        head = 0
        found = False
        while head < len(queue):
            cell = queue[head]
            head += 1
            self.reached += 1
            if cell == goal:
                found = True
                break
            for dr, dc in [(-1, 0), (1, 0), (0, -1), (0, 1)]:
                nxt = (cell[0] + dr, cell[1] + dc)
                if self.open(*nxt) and nxt not in came:
                    came[nxt] = cell
                    queue.append(nxt)
        if not found:
            return -1
        steps = 0
        cell = goal
        while came[cell] is not None:
            cell = came[cell]
            steps += 1
            if self.grid[cell[0]][cell[1]] == " ":
                self.grid[cell[0]][cell[1]] = "."
        return steps

    def dead_ends(self):
        count = 0
        for r in range(1, self.rows - 1):
            for c in range(1, self.cols - 1):
                if self.grid[r][c] == " ":
                    exits = sum(1 for dr, dc in [(-1, 0), (1, 0), (0, -1), (0, 1)] if self.open(r + dr, c + dc))
                    if exits == 1:
                        count += 1
        return count


maze1 = ["##########",
         "#S   #   #",
         "# ## # # #",
         "#  #   # #",
         "## ##### #",
         "#      # #",
         "# #### # #",
         "#    #   #",
         "#### ###E#",
         "##########"]
maze2 = ["#######",
         "#S  # #",
         "### # #",
         "#   #E#",
         "#######"]
for m in [maze1, maze2]:
    solver = MazeSolver(m)
    steps = solver.solve()
    if steps < 0:
        print("no way from S to E (" + str(solver.reached) + " cells reachable)")
    else:
        print("shortest path: " + str(steps) + " steps, " + str(solver.reached) + " cells explored")
    for row in solver.grid:
        print("  " + "".join(row))
    print("dead ends: " + str(solver.dead_ends()))
    print("")
