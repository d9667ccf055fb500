# Errors raised and caught across methods: orders pass through a parser, a
# validator and a pricer. Mistakes of the program's own (raise) and of the
# language (division by zero, a bad number, an index out of range) are
# caught at the right level; finally blocks keep the tally correct.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def whole(x):
    if isinstance(x, float) and x == int(x) and abs(x) < 2**53:
        return int(x)
    return x


class RunError(Exception):
    """A run-time error of Ziri: its text starts with 'Error (CODE) : '."""

    def __init__(self, code, text):
        super().__init__("Error (" + code + ") : " + text)
        self.code = code


def to_number(text):
    try:
        return whole(float(text))
    except ValueError:
        raise RunError("R41", "Invalid numeric string")


def code_of(e):
    return e.code if isinstance(e, RunError) else ""


class Shop:
    def __init__(self):
        self.stock = [["widget", 5], ["gadget", 10], ["gizmo", 3], ["sprocket", 4], ["thing", 1]]
        self.seen = 0
        self.ok_count = 0
        self.failed = []
        self.revenue = 0
        self.depth = 0

    def process(self, line):
        self.depth += 1
        try:
            order = self.parse(line)
            price = self.unit_price(order)
            self.take(order[0], order[1])
            self.revenue = whole(self.revenue + price * order[1])
            self.ok_count += 1
            print("ok      " + line + " -> " + num(order[1]) + " x " + num(price))
        except Exception as e:
            self.failed.append(line)
            if code_of(e) == "":
                print("refused " + line + " : " + str(e))
            else:
                print("failed  " + line + " : [" + code_of(e) + "] " + str(e))
        finally:
            self.seen += 1
            self.depth -= 1

    def parse(self, line):
        parts = line.split(",")
        if len(parts) > 3:
            raise Exception("too many fields")
        name = parts[0]
        qty = to_number(parts[1])
        if len(parts) < 3:
            raise RunError("R2", "Array Access (Index out of range)")
        total = parts[2]
        return [name, qty, total]

    def unit_price(self, order):
        if order[1] < 0:
            raise Exception("negative quantity " + num(order[1]))
        try:
            if order[1] == 0:
                raise RunError("R1", "Can't divide by zero")
            return whole(to_number(order[2]) / order[1])
        except RunError as e:
            if e.code == "R1":
                raise Exception("quantity must not be zero")
            raise

    def take(self, name, qty):
        for item in self.stock:
            if item[0] == name:
                if item[1] < qty:
                    raise Exception("only " + num(item[1]) + " " + name + " left")
                item[1] = whole(item[1] - qty)
                return
        raise Exception("unknown item " + name)

    def summary(self):
        print("processed " + str(self.seen) + " orders, " + str(self.ok_count) + " ok, "
              + str(len(self.failed)) + " failed (depth " + str(self.depth) + ")")
        print("revenue " + num(self.revenue))
        for item in self.stock:
            print("  " + item[0] + ": " + num(item[1]))


orders = ["widget,4,10.00", "gadget,0,25", "gizmo,three,5", "widget,2", "doohickey,1,99.99",
          "widget,-3,10", "sprocket,5,2.5", "gadget,2,25,extra", "thing,1,1000"]
shop = Shop()
for line in orders:
    shop.process(line)
shop.summary()
