# Sorting objects by an attribute: a stable merge sort takes a comparison
# function, so employees can be ordered by salary, by department then name,
# or by age descending; the built-in sort orders plain rows by a column.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


class Employee:
    def __init__(self, name, dept, age, salary):
        self.name = name
        self.dept = dept
        self.age = age
        self.salary = salary

    def describe(self):
        return (self.name + " " * 10)[:10] + (self.dept + " " * 9)[:9] + str(self.age) + "  " + str(self.salary)


def merge_sort(items, before):
    if len(items) <= 1:
        return items
    mid = len(items) // 2
    left_part = merge_sort(items[:mid], before)
    right_part = merge_sort(items[mid:], before)
    merged = []
    i = j = 0
    while i < len(left_part) and j < len(right_part):
        if before(left_part[i], right_part[j]):
            merged.append(left_part[i])
            i += 1
        else:
            merged.append(right_part[j])
            j += 1
    merged.extend(left_part[i:])
    merged.extend(right_part[j:])
    return merged


def median(people):
    pays = sorted(p.salary for p in people)
    n = len(pays)
    if n % 2 == 1:
        return pays[(n + 1) // 2 - 1]
    return (pays[n // 2 - 1] + pays[n // 2]) / 2


def show_all(title, people):
    print(title + ":")
    for p in people:
        print("  " + p.describe())


data = [["Grace", "eng", 41, 9800], ["Alan", "eng", 35, 8700], ["Ada", "research", 28, 8700],
        ["Linus", "ops", 30, 6100], ["Barbara", "research", 52, 9100], ["Ken", "ops", 47, 7300],
        ["Edsger", "eng", 35, 9100], ["Margaret", "eng", 33, 10200]]
staff = [Employee(*row) for row in data]


def by_dept_name(a, b):
    if a.dept != b.dept:
        return a.dept < b.dept
    return a.name <= b.name


show_all("by salary (ties keep their order)", merge_sort(staff, lambda a, b: a.salary <= b.salary))
show_all("by department, then name", merge_sort(staff, by_dept_name))
show_all("by age, oldest first", merge_sort(staff, lambda a, b: a.age >= b.age))
show_all("original order is untouched", staff)

rows = [[e.name, e.salary * 12] for e in staff]
print("first by name: " + sorted(rows, key=lambda r: r[0])[0][0])
yearly = sorted(rows, key=lambda r: r[1])
print("lowest yearly: " + yearly[0][0] + " " + str(yearly[0][1]))
print("highest yearly: " + yearly[-1][0] + " " + str(yearly[-1][1]))
ages = []
for e in staff:
    if e.age not in ages:
        ages.append(e.age)
print("distinct ages:" + "".join(" " + str(a) for a in sorted(ages)))
print("median salary: " + num(median(staff)))
