# A small bank: accounts keep a log of their transactions, refuse overdrafts
# and bad amounts with errors, and the bank moves money between them. Fees
# are kept as Money objects that add and subtract through their operator.
import math


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


class Account:
    def __init__(self, name, amount):
        self.owner = name
        self.balance = amount
        self.log = []
        self.record("open", amount)

    def record(self, kind, amount):
        self.log.append(kind + " " + num(amount) + " -> " + num(self.balance))

    def deposit(self, amount):
        if amount <= 0:
            raise Exception("amount must be positive, got " + num(amount))
        self.balance += amount
        self.record("deposit", amount)

    def withdraw(self, amount):
        if amount <= 0:
            raise Exception("amount must be positive, got " + num(amount))
        if amount > self.balance:
            raise Exception(self.owner + " has only " + num(self.balance))
        self.balance -= amount
        self.record("withdraw", amount)

    def statement(self):
        print("Statement for " + self.owner)
        for entry in self.log:
            print("  " + entry)
        print("  balance: " + num(self.balance))


class Money:
    def __init__(self, c):
        self.cents = c

    def __add__(self, other):
        return Money(self.cents + other.cents)

    def __sub__(self, other):
        return Money(self.cents - other.cents)

    def text(self):
        return str(self.cents // 100) + "." + ("0" + str(self.cents % 100))[-2:]


class Bank:
    def __init__(self, title):
        self.name = title
        self.accounts = []
        self.fees = Money(0)

    def open(self, owner, amount):
        self.accounts.append(Account(owner, amount))

    def index_of(self, owner):
        for i, acc in enumerate(self.accounts):
            if acc.owner == owner:
                return i
        raise Exception("no account for " + owner)

    def deposit(self, owner, amount):
        self.accounts[self.index_of(owner)].deposit(amount)

    def withdraw(self, owner, amount):
        self.accounts[self.index_of(owner)].withdraw(amount)

    def transfer(self, src, dst, amount):
        i = self.index_of(src)
        j = self.index_of(dst)
        self.accounts[i].withdraw(amount)
        self.accounts[j].deposit(amount)
        self.fees += Money(50)

    def apply_interest(self, percent):
        for acc in self.accounts:
            if acc.balance > 0:
                acc.deposit(math.floor(acc.balance * percent) / 100)
                self.fees -= Money(10)

    def total(self):
        s = 0
        for acc in self.accounts:
            s += acc.balance
        return s

    def report(self):
        print("=== " + self.name + " ===")
        for acc in self.accounts:
            acc.statement()


bank = Bank("First Street Bank")
bank.open("Alice", 100)
bank.open("Bob", 50)
bank.open("Carol", 0)

bank.deposit("Alice", 25.5)
bank.deposit("Carol", 300)
bank.withdraw("Bob", 20)

attempts = [["Bob", "Alice", 500], ["Alice", "Dave", 10], ["Carol", "Bob", -5], ["Carol", "Alice", 120.25]]
for a in attempts:
    try:
        bank.transfer(a[0], a[1], a[2])
        print("moved " + num(a[2]) + " from " + a[0] + " to " + a[1])
    except Exception as e:
        print("transfer refused: " + str(e))

bank.apply_interest(2)
bank.report()
print("total held: " + num(bank.total()))
print("fees kept: " + bank.fees.text())
