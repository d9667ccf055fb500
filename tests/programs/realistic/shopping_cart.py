# A shopping cart with discount rules as a small class family: a percentage
# off, a buy-two-get-one-free offer and a fixed voucher share one parent
# whose apply method the children override (calling super where useful).
# Quantities go through a setter that refuses bad values.
import math


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def money(x):
    cents = math.floor(abs(x) * 100 + 0.5)
    s = str(cents // 100) + "." + ("0" + str(cents % 100))[-2:]
    return "-" + s if x < 0 else s


class Line:
    def __init__(self, name, price):
        self.name = name
        self.price = price
        self._quantity = 1

    @property
    def quantity(self):
        return self._quantity

    @quantity.setter
    def quantity(self, n):
        if n < 1 or n != math.floor(n):
            raise Exception("quantity must be a whole number above 0, got " + num(n))
        self._quantity = n

    def total(self):
        return self.price * self.quantity


class Rule:
    label = "rule"

    def apply(self, lines, subtotal):
        return 0

    def describe(self, amount):
        return (self.label + " " * 24)[:24] + (" " * 8 + money(-amount))[-8:]


class PercentOff(Rule):
    def __init__(self, what, pct):
        self.item = what
        self.percent = pct
        self.label = str(pct) + "% off " + what

    def apply(self, lines, subtotal):
        off = 0
        for l in lines:
            if l.name == self.item:
                off += l.total() * self.percent / 100
        return off


class ThreeForTwo(Rule):
    def __init__(self, what):
        self.item = what
        self.label = "3 for 2 on " + what

    def apply(self, lines, subtotal):
        for l in lines:
            if l.name == self.item:
                return (l.quantity // 3) * l.price
        return super().apply(lines, subtotal)


class Voucher(Rule):
    def __init__(self, value, least):
        self.amount = value
        self.minimum = least
        self.label = "voucher (over " + str(least) + ")"

    def apply(self, lines, subtotal):
        return self.amount if subtotal >= self.minimum else 0


class Cart:
    def __init__(self):
        self.lines = []
        self.rules = []

    def add_line(self, name, price, quantity):
        l = Line(name, price)
        l.quantity = quantity
        self.lines.append(l)

    def set_quantity_of(self, name, n):
        for l in self.lines:
            if l.name == name:
                l.quantity = n
                return
        raise Exception("no " + name + " in the cart")

    def add_rule(self, r):
        self.rules.append(r)

    def receipt(self):
        subtotal = 0
        for l in self.lines:
            print((l.name + " " * 12)[:12] + ("   " + str(l.quantity))[-3:] + " x "
                  + (" " * 6 + money(l.price))[-6:] + (" " * 9 + money(l.total()))[-9:])
            subtotal += l.total()
        print("-" * 32)
        print(("subtotal" + " " * 24)[:24] + (" " * 8 + money(subtotal))[-8:])
        running = subtotal
        for r in self.rules:
            d = r.apply(self.lines, running)
            if d > 0:
                print(r.describe(d))
                running -= d
        print(("to pay" + " " * 24)[:24] + (" " * 8 + money(running))[-8:])


cart = Cart()
cart.add_line("tea", 4.5, 2)
cart.add_line("coffee", 7.25, 3)
cart.add_line("mug", 6, 1)
cart.add_line("biscuits", 2.2, 5)
try:
    cart.add_line("spoon", 1.5, 0)
except Exception as e:
    print("not added: " + str(e))
cart.set_quantity_of("mug", 2)
try:
    cart.set_quantity_of("kettle", 1)
except Exception as e:
    print("not changed: " + str(e))

cart.add_rule(PercentOff("coffee", 10))
cart.add_rule(ThreeForTwo("biscuits"))
cart.add_rule(Voucher(5, 30))
cart.add_rule(ThreeForTwo("tea"))
cart.receipt()

print("")
small = Cart()
small.add_line("mug", 6, 1)
small.add_rule(Voucher(5, 30))
small.receipt()
