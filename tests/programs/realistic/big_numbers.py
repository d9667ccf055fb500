# Arithmetic on whole numbers too large for the machine: a number is a list
# of decimal digits, least significant first. Addition, multiplication by
# a small number and by another big number give factorials, powers of two,
# Fibonacci numbers and a digit sum; results are checked against each other.
# (Python's own integers would do it all; the digit lists mirror the Ziri program.)


def from_int(n):
    if n == 0:
        return [0]
    digits = []
    while n > 0:
        digits.append(n % 10)
        n //= 10
    return digits


def trim_zeros(d):
    while len(d) > 1 and d[-1] == 0:
        d.pop()
    return d


def parse(text):
    digits = []
    for c in reversed(text):
        if not c.isdigit():
            raise Exception("not a digit: " + c)
        digits.append(ord(c) - 48)
    return trim_zeros(digits)


def show(d):
    return "".join(str(x) for x in reversed(d))


def add(a, b):
    result = []
    carry = 0
    for i in range(max(len(a), len(b))):
        s = carry + (a[i] if i < len(a) else 0) + (b[i] if i < len(b) else 0)
        result.append(s % 10)
        carry = s // 10
    if carry > 0:
        result.append(carry)
    return result


def mul_small(a, k):
    result = []
    carry = 0
    for d in a:
        v = d * k + carry
        result.append(v % 10)
        carry = v // 10
    while carry > 0:
        result.append(carry % 10)
        carry //= 10
    return trim_zeros(result)


def mul(a, b):
    result = [0] * (len(a) + len(b))
    for i in range(len(a)):
        carry = 0
        for j in range(len(b)):
            v = result[i + j] + a[i] * b[j] + carry
            result[i + j] = v % 10
            carry = v // 10
        k = i + len(b)
        while carry > 0:
            v = result[k] + carry
            result[k] = v % 10
            carry = v // 10
            k += 1
    return trim_zeros(result)


def compare_big(a, b):
    if len(a) != len(b):
        return -1 if len(a) < len(b) else 1
    for i in range(len(a) - 1, -1, -1):
        if a[i] != b[i]:
            return -1 if a[i] < b[i] else 1
    return 0


f = from_int(1)
for i in range(1, 31):
    f = mul_small(f, i)
print("30! = " + show(f))
print("digits: " + str(len(f)) + ", digit sum: " + str(sum(f)))
p = from_int(1)
for i in range(100):
    p = mul_small(p, 2)
print("2^100 = " + show(p))
print("2^32 * 2^32 = " + show(mul(from_int(4294967296), from_int(4294967296))))
a = from_int(0)
b = from_int(1)
for i in range(2, 151):
    a, b = b, add(a, b)
print("fib(150) = " + show(b))
x = parse("123456789012345678901234567890")
y = parse("987654321098765432109876543210")
print("x + y = " + show(add(x, y)))
print("x * y = " + show(mul(x, y)))
print("x * 0 = " + show(mul(x, from_int(0))))
print("compare: " + str(compare_big(x, y)) + " " + str(compare_big(y, x)) + " " + str(compare_big(x, x)))
g = from_int(1)
h = from_int(1)
for i in range(1, 26):
    g = mul_small(g, i)
    h = mul(h, from_int(i))
print("25! both ways equal: " + ("1" if compare_big(g, h) == 0 else "0"))
try:
    parse("12a4")
except Exception as e:
    print("parse error: " + str(e))
