# A small data pipeline built from anonymous functions: sales records are
# filtered, mapped and reduced with function values kept in variables and
# lists; closures capture thresholds and rates; a report groups by region.
import math


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def filter_(items, keep):
    return [x for x in items if keep(x)]


def map_(items, f):
    return [f(x) for x in items]


def reduce_(items, f, start):
    acc = start
    for x in items:
        acc = f(acc, x)
    return acc


def pipeline(value, fs):
    for f in fs:
        value = f(value)
    return value


def arg_max(items, score):
    best = 0
    for i in range(1, len(items)):
        if score(items[i]) > score(items[best]):
            best = i
    return best


def make_at_least(limit):
    return lambda r: r[2] >= limit


def make_rate(percent):
    factor = 1 + percent / 100
    return lambda p: p * factor


def compose(f, g):
    return lambda x: f(g(x))


sales = [["north", "apples", 120, 0.5], ["south", "pears", 80, 0.75], ["north", "plums", 45, 1.2],
         ["east", "apples", 200, 0.45], ["south", "apples", 60, 0.5], ["east", "figs", 15, 3],
         ["north", "pears", 90, 0.7], ["west", "plums", 30, 1.1], ["west", "apples", 75, 0.55]]

revenue = lambda r: r[2] * r[3]
is_big = make_at_least(50)
print("big orders: " + str(len(filter_(sales, is_big))) + " of " + str(len(sales)))
print("total revenue: " + num(reduce_(map_(sales, revenue), lambda acc, x: acc + x, 0)))
print("apples sold: " + num(reduce_(map_(filter_(sales, lambda r: r[1] == "apples"), lambda r: r[2]),
                                    lambda a, b: a + b, 0)))

with_tax = make_rate(20)
steps = [lambda p: p * 2, with_tax, lambda p: math.floor(p * 100 + 0.5) / 100]
for price in [0.5, 1.2, 3]:
    print("price " + num(price) + " -> " + num(pipeline(price, steps)))

regions = []
totals = []
for r in sales:
    if r[0] not in regions:
        regions.append(r[0])
        totals.append(0)
    totals[regions.index(r[0])] += revenue(r)
for reg, t in zip(regions, totals):
    print("  " + (reg + "      ")[:6] + " " + num(t))
best = arg_max(totals, lambda t: t)
print("best region: " + regions[best])

double_then_tax = compose(with_tax, lambda p: p * 2)
print("composed on 10: " + num(double_then_tax(10)))
