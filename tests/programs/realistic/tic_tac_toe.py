# A tic-tac-toe referee: moves such as "X b2" are read from standard input,
# one per line; the referee checks turns, cells and finished games, draws
# the board after each game and announces the result. "new" starts a new
# game; the input ends with an empty line or the end of the input.
import sys


class Referee:
    lines = [[1, 2, 3], [4, 5, 6], [7, 8, 9], [1, 4, 7], [2, 5, 8], [3, 6, 9], [1, 5, 9], [3, 5, 7]]

    def __init__(self):
        self.games = 0
        self.wins = [0, 0, 0]
        self.reset()

    def reset(self):
        self.board = [" "] * 10   # cells 1..9
        self.turn = "X"
        self.moves = 0
        self.winner = ""

    def cell_index(self, name):
        if len(name) != 2 or name[0] not in "abc" or name[1] not in "123":
            raise Exception("bad cell " + name)
        return "123".index(name[1]) * 3 + "abc".index(name[0]) + 1

    def move(self, text):
        if self.winner != "":
            raise Exception("the game is over")
        player = text[:1].upper()
        if player != "X" and player != "O":
            raise Exception("unknown player " + player)
        if player != self.turn:
            raise Exception("it is " + self.turn + "'s turn")
        i = self.cell_index(text[1:].strip(" "))
        if self.board[i] != " ":
            raise Exception("cell taken by " + self.board[i])
        self.board[i] = player
        self.moves += 1
        for a, b, c in self.lines:
            if self.board[a] == self.board[b] == self.board[c] == player:
                self.winner = player
        if self.winner == "" and self.moves == 9:
            self.winner = "draw"
        self.turn = "O" if self.turn == "X" else "X"

    def finish(self):
        self.games += 1
        print("game " + str(self.games) + " after " + str(self.moves) + " moves:")
        for r in range(3):
            print("  " + str(r + 1) + " " + "|".join(self.board[r * 3 + 1:r * 3 + 4]))
        print("    a b c")
        if self.winner == "X":
            self.wins[0] += 1
            print("  X wins")
        elif self.winner == "O":
            self.wins[1] += 1
            print("  O wins")
        elif self.winner == "draw":
            self.wins[2] += 1
            print("  a draw")
        else:
            print("  unfinished, " + self.turn + " to move")


ref = Referee()
line_no = 0
for raw in sys.stdin:
    line = raw.rstrip("\n").strip(" ")
    if line == "":
        break
    line_no += 1
    if line.lower() == "new":
        ref.finish()
        ref.reset()
        continue
    try:
        ref.move(line)
    except Exception as e:
        print("line " + str(line_no) + ": " + line + " refused, " + str(e))
ref.finish()
print("games: " + str(ref.games) + ", X won " + str(ref.wins[0]) + ", O won " + str(ref.wins[1])
      + ", draws " + str(ref.wins[2]))
