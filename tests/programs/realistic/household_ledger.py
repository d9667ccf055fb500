# A household ledger in exact decimals: accounts take and give amounts,
# refuse overdrafts with errors, keep monthly totals in a list, collect fees
# as Money objects that subtract and add through their operator, and report
# a float average of the spending.
from decimal import Decimal as D


def flo(x):
    """A float as a Vantra file prints it: whole values as integers, others shortest."""
    if x == int(x) and abs(x) <= 2**53 - 1:
        return str(int(x))
    return repr(x)


class Money:
    def __init__(self, cents):
        self.cents = cents

    def __sub__(self, other):
        return Money(self.cents - other.cents)

    def __add__(self, other):
        return Money(self.cents + other.cents)

    def shown(self):
        return str(self.cents) + " cents"


class Account:
    def __init__(self, owner, start):
        self.name = owner
        self.balance = start

    def take(self, amount):
        if amount > self.balance:
            raise Exception(self.name + " has only " + str(self.balance))
        self.balance -= amount

    def pay(self, amount):
        self.balance += amount


fees = D("0.00")
tally = Money(0)
home = Account("home", D("105.00"))
car = Account("car", D("40.00"))
months = [D("0.00"), D("0.00"), D("0.00")]

entries = [[1, "home", D("12.25")], [1, "car", D("30.10")], [2, "home", D("0.50")], [2, "car", D("20.00")],
           [3, "home", D("45.05")], [3, "home", D("60.00")]]
for month, who, amount in entries:
    try:
        (home if who == "home" else car).take(amount)
        months[month - 1] += amount
        fees += D("0.10")
        tally += Money(10)
        print("took " + str(amount) + " from " + who)
    except Exception as e:
        print("refused: " + str(e))
        tally -= Money(5)

home.pay(D("20.00"))
car.pay(D("9.90"))
fees -= D("0.05")
spent = 0.0
for m in months:
    spent += float(m)
spent /= 3.0
print("home " + str(home.balance))
print("car " + str(car.balance))
print("months " + " ".join(str(m) for m in months))
print("fees " + str(fees))
print("tally " + tally.shown())
print(flo(spent))
