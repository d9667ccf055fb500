# A lending library: books and members are objects kept in lists; loans
# have due dates, returns past the due date cost a fine per day, members
# may not hold more than three books or borrow while they owe money.
import datetime


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def parse(date):
    return datetime.date(int(date[6:10]), int(date[3:5]), int(date[0:2]))


def adddays(date, n):
    d = parse(date) + datetime.timedelta(days=n)
    return "%02d/%02d/%04d" % (d.day, d.month, d.year)


def diffdays(a, b):
    return (parse(a) - parse(b)).days


class Book:
    def __init__(self, id_, title, author):
        self.id = id_
        self.title = title
        self.author = author
        self.holder = ""
        self.due = ""


class Member:
    def __init__(self, id_, name):
        self.id = id_
        self.name = name
        self.owes = 0
        self.books = 0


class Library:
    loan_days = 14
    fine_per_day = 0.25

    def __init__(self):
        self.books = []
        self.members = []

    def add_book(self, id_, title, author):
        self.books.append(Book(id_, title, author))

    def join(self, id_, name):
        self.members.append(Member(id_, name))

    def book(self, id_):
        for b in self.books:
            if b.id == id_:
                return b
        raise Exception("no book " + id_)

    def member(self, id_):
        for m in self.members:
            if m.id == id_:
                return m
        raise Exception("no member " + id_)

    def lend(self, book_id, member_id, day):
        b = self.book(book_id)
        m = self.member(member_id)
        if b.holder != "":
            raise Exception(b.title + " is out until " + b.due)
        if m.owes > 0:
            raise Exception(m.name + " owes " + num(m.owes))
        if m.books >= 3:
            raise Exception(m.name + " already has 3 books")
        b.holder = member_id
        b.due = adddays(day, self.loan_days)
        m.books += 1

    def give_back(self, book_id, day):
        b = self.book(book_id)
        if b.holder == "":
            raise Exception(b.title + " is not lent")
        m = self.member(b.holder)
        late = diffdays(day, b.due)
        fine = 0
        if late > 0:
            fine = late * self.fine_per_day
            m.owes += fine
        m.books -= 1
        b.holder = ""
        b.due = ""
        return fine

    def settle(self, member_id):
        m = self.member(member_id)
        paid = m.owes
        m.owes = 0
        return paid

    def status(self, day):
        print("Status on " + day)
        for b in self.books:
            line = "  " + b.id + " " + b.title + " by " + b.author
            if b.holder != "":
                line += " - with " + self.member(b.holder).name + ", due " + b.due
                if diffdays(day, b.due) > 0:
                    line += " (overdue)"
            print(line)
        for m in self.members:
            print("  " + m.name + ": " + str(m.books) + " books, owes " + num(m.owes))


lib = Library()
lib.add_book("B1", "Dune", "Herbert")
lib.add_book("B2", "Emma", "Austen")
lib.add_book("B3", "Ulysses", "Joyce")
lib.add_book("B4", "Beloved", "Morrison")
lib.add_book("B5", "Solaris", "Lem")
lib.join("M1", "Kim")
lib.join("M2", "Lee")

events = [["lend", "B1", "M1", "01/03/2024"], ["lend", "B2", "M1", "01/03/2024"],
          ["lend", "B3", "M1", "02/03/2024"], ["lend", "B4", "M1", "02/03/2024"],
          ["lend", "B1", "M2", "03/03/2024"], ["lend", "B5", "M2", "03/03/2024"],
          ["return", "B2", "", "10/03/2024"], ["return", "B1", "", "20/03/2024"],
          ["lend", "B4", "M1", "21/03/2024"], ["pay", "", "M1", "21/03/2024"],
          ["lend", "B4", "M1", "21/03/2024"], ["return", "B9", "", "22/03/2024"],
          ["return", "B5", "", "01/04/2024"], ["lend", "B2", "M3", "02/04/2024"]]
for ev in events:
    try:
        if ev[0] == "lend":
            lib.lend(ev[1], ev[2], ev[3])
            print(ev[3] + " lent " + lib.book(ev[1]).title + " to " + lib.member(ev[2]).name)
        elif ev[0] == "return":
            fine = lib.give_back(ev[1], ev[3])
            msg = ev[3] + " returned " + lib.book(ev[1]).title
            if fine > 0:
                msg += ", fine " + num(fine)
            print(msg)
        elif ev[0] == "pay":
            print(ev[3] + " " + lib.member(ev[2]).name + " paid " + num(lib.settle(ev[2])))
    except Exception as e:
        print(ev[3] + " cannot " + ev[0] + ": " + str(e))
print("")
lib.status("04/04/2024")
