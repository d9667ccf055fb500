# A bank of unit conversions: each unit belongs to a quantity and has a
# factor to the quantity's base unit (temperatures need an offset too).
# Requests like "12 in to cm" are parsed and answered; unknown units and
# mixed quantities are refused. Results are shown with three decimals.
places = 2


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with the current places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.{places}f}"
    return str(x)


class UnitBank:
    def __init__(self):
        self.table = []

    def define(self, quantity, name, factor, offset):
        self.table.append([name, quantity, factor, offset])

    def count(self):
        return len(self.table)

    def quantities(self):
        seen = []
        for row in self.table:
            if row[1] not in seen:
                seen.append(row[1])
        return seen

    def unit(self, name):
        for row in self.table:
            if row[0] == name:
                return row
        raise Exception("unknown unit " + name)

    def convert(self, value, from_unit, to_unit):
        a = self.unit(from_unit)
        b = self.unit(to_unit)
        if a[1] != b[1]:
            raise Exception("cannot turn " + a[1] + " into " + b[1])
        base = (value + a[3]) * a[2]
        return base / b[2] - b[3]

    def answer(self, request):
        words = request.split()
        if len(words) != 4 or words[2] != "to":
            return request + ": cannot read this"
        if not is_numeric(words[0]):
            return request + ": " + words[0] + " is not a number"
        try:
            result = self.convert(float(words[0]), words[1], words[3])
            return words[0] + " " + words[1] + " = " + num(result) + " " + words[3]
        except Exception as e:
            return request + ": " + str(e)


def is_numeric(text):
    digits = 0
    for i, c in enumerate(text):
        if c.isdigit():
            digits += 1
        elif not (c == "." or (c == "-" and i == 0)):
            return False
    return digits > 0


units = UnitBank()
units.define("length", "m", 1, 0)
units.define("length", "cm", 0.01, 0)
units.define("length", "in", 0.0254, 0)
units.define("length", "ft", 0.3048, 0)
units.define("length", "mi", 1609.344, 0)
units.define("length", "km", 1000, 0)
units.define("mass", "kg", 1, 0)
units.define("mass", "g", 0.001, 0)
units.define("mass", "lb", 0.45359237, 0)
units.define("mass", "oz", 0.028349523125, 0)
units.define("temperature", "C", 1, 0)
units.define("temperature", "K", 1, -273.15)
units.define("temperature", "F", 5 / 9, -32)
units.define("time", "s", 1, 0)
units.define("time", "h", 3600, 0)
units.define("time", "day", 86400, 0)

places = 3
requests = ["12 in to cm", "1 mi to km", "26.2 mi to km", "5 ft to m", "100 C to F", "-40 F to C",
            "0 K to C", "98.6 F to K", "1 lb to oz", "250 g to lb", "1 day to h", "3 kg to m",
            "7 parsec to m", "ten m to cm", "2.5 h to s"]
for r in requests:
    print(units.answer(r))
places = 2
q = units.quantities()
print(str(units.count()) + " units in " + str(len(q)) + " quantities: " + q[0] + " ... " + q[-1])
