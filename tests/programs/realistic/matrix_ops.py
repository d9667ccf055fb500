# A matrix class with operator methods: sum, difference, product with a
# matrix or a number (on either side), negation and equality; plus
# transpose, identity and a power by repeated squaring.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, bool):
        return "1" if x else "0"
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def identity(n):
    m = Matrix(n, n)
    for i in range(n):
        m.data[i][i] = 1
    return m


class Matrix:
    def __init__(self, r, c):
        self.rows = r
        self.cols = c
        self.data = [[0] * c for _ in range(r)]

    def fill(self, values):
        for i in range(self.rows):
            for j in range(self.cols):
                self.data[i][j] = values[i][j]

    def transpose(self):
        t = Matrix(self.cols, self.rows)
        for i in range(self.rows):
            for j in range(self.cols):
                t.data[j][i] = self.data[i][j]
        return t

    def power(self, n):
        result = identity(self.rows)
        base = self
        while n > 0:
            if n % 2 == 1:
                result = result * base
            base = base * base
            n = n // 2
        return result

    def same_shape(self, other):
        if other.rows != self.rows or other.cols != self.cols:
            raise Exception("shapes differ: %dx%d and %dx%d" % (self.rows, self.cols, other.rows, other.cols))

    def elementwise(self, other, sign):
        self.same_shape(other)
        r = Matrix(self.rows, self.cols)
        for i in range(self.rows):
            for j in range(self.cols):
                r.data[i][j] = self.data[i][j] + sign * other.data[i][j]
        return r

    def scaled(self, k):
        r = Matrix(self.rows, self.cols)
        for i in range(self.rows):
            for j in range(self.cols):
                r.data[i][j] = self.data[i][j] * k
        return r

    def product(self, other):
        if self.cols != other.rows:
            raise Exception("cannot multiply %dx%d by %dx%d" % (self.rows, self.cols, other.rows, other.cols))
        r = Matrix(self.rows, other.cols)
        for i in range(self.rows):
            for j in range(other.cols):
                s = 0
                for k in range(self.cols):
                    s += self.data[i][k] * other.data[k][j]
                r.data[i][j] = s
        return r

    def equals(self, other):
        if other.rows != self.rows or other.cols != self.cols:
            return False
        for i in range(self.rows):
            for j in range(self.cols):
                if self.data[i][j] != other.data[i][j]:
                    return False
        return True

    def __add__(self, v):
        return self.elementwise(v, 1)

    def __sub__(self, v):
        return self.elementwise(v, -1)

    def __mul__(self, v):
        if isinstance(v, Matrix):
            return self.product(v)
        return self.scaled(v)

    def __rmul__(self, v):
        return self.scaled(v)

    def __neg__(self):
        return self.scaled(-1)

    def __eq__(self, v):
        return self.equals(v)

    def show(self, title):
        print(title + ":")
        for i in range(self.rows):
            line = " "
            for j in range(self.cols):
                cell = num(self.data[i][j])
                line += " " * (7 - len(cell)) + cell
            print(line)


a = Matrix(2, 3)
a.fill([[1, 2, 3], [4, 5, 6]])
b = Matrix(3, 2)
b.fill([[7, 8], [9, 10], [11, 12]])

a.show("A")
b.show("B")
(a * b).show("A * B")
(b * a).show("B * A")
(a + a).show("A + A")
(a - a * 2).show("A - A * 2")
(3 * a).show("3 * A")
(-b).show("-B")
(a.transpose()).show("A transposed")
(a * 0.5).show("A * 0.5")

f = Matrix(2, 2)
f.fill([[1, 1], [1, 0]])
for n in [1, 5, 10, 20]:
    p = f.power(n)
    print("fib(" + str(n) + ") = " + num(p.data[0][1]))

print("A = A: " + num(a == a))
print("A * B = B * A: " + num(a * b == b * a))
print("I * A = A: " + num(identity(2) * a == a))
try:
    c = a + b
except Exception as e:
    print("error: " + str(e))
