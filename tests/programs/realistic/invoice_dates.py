# Invoices with issue dates: due dates 30 days later, weekdays, days overdue
# on a fixed "today", and amounts formatted with thousands separators.
import datetime
import math


def parse(date):
    return datetime.date(int(date[6:10]), int(date[3:5]), int(date[0:2]))


def adddays(date, n):
    d = parse(date) + datetime.timedelta(days=n)
    return "%02d/%02d/%04d" % (d.day, d.month, d.year)


def diffdays(a, b):
    return (parse(a) - parse(b)).days


def weekday(date):
    names = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
    return names[diffdays(date, "01/01/2024") % 7]


def short_date(date):
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    return date[0:2] + " " + months[int(date[3:5]) - 1] + " " + date[-4:]


def long_date(date):
    return weekday(date) + " " + short_date(date)


def day_of_year(date):
    return diffdays(date, "01/01/" + date[-4:]) + 1


def duration(minutes):
    h = minutes // 60
    m = minutes % 60
    if h >= 24:
        return str(h // 24) + "d " + str(h % 24) + "h " + ("0" + str(m))[-2:] + "m"
    if h > 0:
        return str(h) + "h " + ("0" + str(m))[-2:] + "m"
    return str(m) + "m"


def money(amount):
    cents = math.floor(amount * 100 + 0.5)
    whole = str(cents // 100)
    frac = ("0" + str(cents % 100))[-2:]
    out = ""
    count = 0
    for ch in reversed(whole):
        if count == 3:
            out = "," + out
            count = 0
        out = ch + out
        count += 1
    return out + "." + frac


def pad_left(s, width):
    return s if len(s) >= width else " " * (width - len(s)) + s


def pad_right(s, width):
    return s if len(s) >= width else s + " " * (width - len(s))


today = "15/03/2024"
invoices = [["INV-001", "02/01/2024", 1250],
            ["INV-002", "28/01/2024", 89.5],
            ["INV-003", "15/02/2024", 12000.75],
            ["INV-004", "29/02/2024", 430],
            ["INV-005", "10/03/2024", 1234567.891]]

print("Report for " + long_date(today))
print("-" * 64)
total = 0
overdue = 0
for inv in invoices:
    due = adddays(inv[1], 30)
    late = diffdays(today, due)
    status = "due in " + str(-late) + " days"
    if late > 0:
        status = "OVERDUE by " + str(late) + " days"
        overdue += inv[2]
    elif late == 0:
        status = "due today"
    print(pad_right(inv[0], 9) + pad_right(short_date(inv[1]), 12) + pad_left(money(inv[2]), 14) + "  " + status)
    total += inv[2]
print("-" * 64)
print(pad_right("total", 21) + pad_left(money(total), 14))
print(pad_right("overdue", 21) + pad_left(money(overdue), 14))
print("")
for d in ["31/12/2023", "01/03/2024", "31/12/2024", "29/02/2028"]:
    print(long_date(d) + ", day " + str(day_of_year(d)) + " of the year")
print("a leap year later: " + long_date(adddays("29/02/2024", 365)))
print("a week before new year: " + long_date(adddays("01/01/2025", -7)))
for minutes in [5, 59, 60, 135, 1440, 1505]:
    print(pad_left(str(minutes), 5) + " min = " + duration(minutes))
