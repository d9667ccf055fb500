# A warehouse inventory: items with a quantity, a unit cost and a reorder
# level; deliveries and sales change the stock, a sale larger than the
# stock is refused, and reports list the value per category and what to
# reorder. Prices are shown with three decimals for the per-gram items.
places = 2


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with the current places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.{places}f}"
    return str(x)


class Item:
    def __init__(self, sku, name, category, qty, cost, reorder_at):
        self.sku = sku
        self.name = name
        self.category = category
        self.qty = qty
        self.cost = cost
        self.reorder_at = reorder_at


class Inventory:
    markup = 1.4

    def __init__(self):
        self.items = []
        self.sales_total = 0

    def add(self, *fields):
        self.items.append(Item(*fields))

    def find(self, sku):
        for i, it in enumerate(self.items):
            if it.sku == sku:
                return i
        raise Exception("unknown sku")

    def deliver(self, sku, n):
        self.items[self.find(sku)].qty += n

    def sell(self, sku, n):
        it = self.items[self.find(sku)]
        if it.qty < n:
            raise Exception("only " + num(it.qty) + " in stock")
        it.qty -= n
        price = n * it.cost * self.markup
        self.sales_total += price
        return price

    def value_report(self):
        cats = []
        totals = []
        for it in self.items:
            if it.category not in cats:
                cats.append(it.category)
                totals.append(0)
            totals[cats.index(it.category)] += it.qty * it.cost
        print("stock value by category:")
        grand = 0
        for c, t in zip(cats, totals):
            print("  " + c + ": " + num(t))
            grand += t
        print("  all: " + num(grand))

    def reorder_report(self):
        print("to reorder:")
        count = 0
        for it in self.items:
            if it.qty <= it.reorder_at:
                print("  " + it.sku + " " + it.name + " (" + num(it.qty) + " left, reorder at " + num(it.reorder_at) + ")")
                count += 1
        if count == 0:
            print("  nothing")


inv = Inventory()
inv.add("SKU-100", "bolts", "hardware", 500, 0.05, 200)
inv.add("SKU-101", "nuts", "hardware", 800, 0.03, 300)
inv.add("SKU-200", "saffron (g)", "spices", 40, 7.125, 25)
inv.add("SKU-201", "pepper (g)", "spices", 900, 0.018, 250)
inv.add("SKU-300", "drill", "tools", 6, 89.9, 3)
inv.add("SKU-301", "hammer", "tools", 12, 15.5, 4)

moves = [["sell", "SKU-100", 350], ["sell", "SKU-200", 20], ["deliver", "SKU-300", 4],
         ["sell", "SKU-300", 9], ["sell", "SKU-301", 20], ["sell", "SKU-999", 1],
         ["deliver", "SKU-101", 150], ["sell", "SKU-201", 700], ["sell", "SKU-301", 8]]
for m in moves:
    try:
        if m[0] == "sell":
            earned = inv.sell(m[1], m[2])
            print("sold " + num(m[2]) + " of " + m[1] + " for " + num(earned))
        else:
            inv.deliver(m[1], m[2])
            print("received " + num(m[2]) + " of " + m[1])
    except Exception as e:
        print("refused " + m[0] + " " + m[1] + ": " + str(e))
print("")
inv.value_report()
print("")
inv.reorder_report()
places = 3
print("")
print("unit costs:")
for item in inv.items:
    print("  " + item.name + " " + num(item.cost))
places = 2
print("sales total: " + num(inv.sales_total))
