# Determinants two ways: exact cofactor expansion by recursion on integer
# matrices, and Gaussian elimination with partial pivoting on floats. The
# results are compared; singular matrices are detected, and a small linear
# system is solved with Cramer's rule.
import copy


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def check_square(m):
    for row in m:
        if len(row) != len(m):
            raise Exception("matrix is not square")


def minor(m, skip_row, skip_col):
    return [[v for j, v in enumerate(row) if j != skip_col] for i, row in enumerate(m) if i != skip_row]


def cofactor_det(m):
    check_square(m)
    n = len(m)
    if n == 1:
        return m[0][0]
    if n == 2:
        return m[0][0] * m[1][1] - m[0][1] * m[1][0]
    total = 0
    sign = 1
    for j in range(n):
        if m[0][j] != 0:
            total += sign * m[0][j] * cofactor_det(minor(m, 0, j))
        sign = -sign
    return total


def gauss_det(m):
    n = len(m)
    a = copy.deepcopy(m)
    det = 1.0
    for col in range(n):
        pivot = col
        for r in range(col + 1, n):
            if abs(a[r][col]) > abs(a[pivot][col]):
                pivot = r
        if a[pivot][col] == 0:
            return 0
        if pivot != col:
            a[pivot], a[col] = a[col], a[pivot]
            det = -det
        det *= a[col][col]
        for r in range(col + 1, n):
            f = a[r][col] / a[col][col]
            for c in range(col, n):
                a[r][c] -= f * a[col][c]
    return det


def cramer(a, b):
    d = cofactor_det(a)
    if d == 0:
        raise Exception("the system has no single solution")
    x = []
    for k in range(len(a)):
        ak = copy.deepcopy(a)
        for i in range(len(a)):
            ak[i][k] = b[i]
        x.append(cofactor_det(ak) / d)
    return x


samples = [[[4]],
           [[1, 2], [3, 4]],
           [[2, 0, 1], [1, 3, 2], [1, 1, 1]],
           [[1, 2, 3], [4, 5, 6], [7, 8, 9]],
           [[3, 2, 0, 1], [4, 0, 1, 2], [3, 0, 2, 1], [9, 2, 3, 1]],
           [[0, 1, 2, 3, 4], [1, 0, 1, 2, 3], [2, 1, 0, 1, 2], [3, 2, 1, 0, 1], [4, 3, 2, 1, 0]]]
for m in samples:
    exact = cofactor_det(m)
    approx = gauss_det(m)
    agree = "DIFFER" if abs(exact - approx) > 0.000001 else "agree"
    print(str(len(m)) + "x" + str(len(m)) + ": cofactor " + num(exact) + ", elimination " + num(approx)
          + " (" + agree + ")")

a = [[2, 1, -1], [-3, -1, 2], [-2, 1, 2]]
b = [8, -11, -3]
try:
    x = cramer(a, b)
    print("solution: x=" + num(x[0]) + " y=" + num(x[1]) + " z=" + num(x[2]))
    x = cramer([[1, 2], [2, 4]], [3, 6])
except Exception as e:
    print("cramer: " + str(e))
try:
    cofactor_det([[1, 2], [3]])
except Exception as e:
    print("ragged: " + str(e))
