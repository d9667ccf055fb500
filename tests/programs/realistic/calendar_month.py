# A calendar printer: the weekday of the first of a month comes from
# Zeller's congruence, leap years follow the Gregorian rule, and each month
# is printed as a grid starting on Monday with marked days in brackets.


class Calendar:
    month_names = ["January", "February", "March", "April", "May", "June", "July",
                   "August", "September", "October", "November", "December"]

    def __init__(self):
        self.marks = []

    def mark(self, y, m, d):
        self.marks.append(y * 10000 + m * 100 + d)

    def is_leap(self, y):
        return (y % 4 == 0 and y % 100 != 0) or y % 400 == 0

    def days_in(self, y, m):
        if m == 2:
            return 29 if self.is_leap(y) else 28
        return 30 if m in (4, 6, 9, 11) else 31

    def weekday(self, y, m, d):
        if m < 3:
            m += 12
            y -= 1
        k = y % 100
        j = y // 100
        h = (d + (13 * (m + 1)) // 5 + k + k // 4 + j // 4 + 5 * j) % 7
        return (h + 5) % 7 + 1

    def print_month(self, y, m):
        if m < 1 or m > 12:
            raise Exception("no month " + str(m))
        title = self.month_names[m - 1] + " " + str(y)
        print(" " * ((27 - len(title)) // 2) + title)
        print(" Mo  Tu  We  Th  Fr  Sa  Su")
        line = "    " * (self.weekday(y, m, 1) - 1)
        for d in range(1, self.days_in(y, m) + 1):
            if y * 10000 + m * 100 + d in self.marks:
                cell = "[" + str(d) + "]"
            else:
                cell = " " + str(d) + " "
            line += ("    " + cell)[-4:]
            if self.weekday(y, m, d) == 7:
                print(line.rstrip(" "))
                line = ""
        if line != "":
            print(line.rstrip(" "))
        print("")

    def leap_years(self, a, b):
        return "".join(" " + str(y) for y in range(a, b + 1) if self.is_leap(y))

    def fridays13(self, y):
        return "".join(" " + self.month_names[m - 1][:3] for m in range(1, 13) if self.weekday(y, m, 13) == 5)


cal = Calendar()
cal.mark(2024, 2, 29)
cal.mark(2024, 12, 25)
cal.mark(2024, 12, 31)
cal.mark(2000, 1, 1)
cal.print_month(2024, 2)
cal.print_month(2024, 12)
cal.print_month(2000, 1)
cal.print_month(1900, 2)
print("leap years between 1896 and 1912:" + cal.leap_years(1896, 1912))
print("Fridays the 13th in 2026:" + cal.fridays13(2026))
try:
    cal.print_month(2024, 13)
except Exception as e:
    print("error: " + str(e))
