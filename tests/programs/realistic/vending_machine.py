# A vending machine as a state machine: idle, collecting coins, choosing,
# dispensing and out of order. Events arrive as a list; every transition is
# logged, invalid events are refused without changing the state, and change
# is given back with the fewest coins.


class VendingMachine:
    coins = [200, 100, 50, 20, 10, 5]

    def __init__(self):
        self.state = "idle"
        self.credit = 0
        self.cash_box = 0
        self.slots = []
        self.tray = ""

    def stock_up(self, code, name, price, count):
        self.slots.append([code, name, price, count])

    def handle(self, event, arg):
        before = self.state
        try:
            if self.state == "idle":
                if event == "coin":
                    self.insert_coin(arg)
                elif event == "service":
                    self.state = "service"
                else:
                    self.refuse(event)
            elif self.state == "paying":
                if event == "coin":
                    self.insert_coin(arg)
                elif event == "select":
                    self.choose(arg)
                elif event == "cancel":
                    print("  returned " + self.change_text(self.credit))
                    self.credit = 0
                    self.state = "idle"
                else:
                    self.refuse(event)
            elif self.state == "dispensing":
                if event == "take":
                    print("  customer took " + self.tray)
                    self.tray = ""
                    self.state = "paying" if self.credit > 0 else "idle"
                else:
                    self.refuse(event)
            elif self.state == "service":
                if event == "service":
                    self.state = "idle"
                else:
                    self.refuse(event)
        except Exception as e:
            print("  refused: " + str(e))
        line = event
        if arg != "":
            line += " " + str(arg)
        if self.state != before:
            line += ": " + before + " -> " + self.state
        else:
            line += ": stays " + self.state
        print(line)

    def refuse(self, event):
        raise Exception(event + " is not allowed while " + self.state)

    def insert_coin(self, value):
        if value not in self.coins:
            raise Exception("unknown coin " + str(value))
        self.credit += value
        self.state = "paying"

    def choose(self, code):
        for s in self.slots:
            if s[0] == code:
                if s[3] == 0:
                    raise Exception(s[1] + " is sold out")
                if self.credit < s[2]:
                    raise Exception("needs " + str(s[2] - self.credit) + " more")
                s[3] -= 1
                self.credit -= s[2]
                self.cash_box += s[2]
                self.tray = s[1]
                if self.credit > 0:
                    print("  change " + self.change_text(self.credit))
                    self.credit = 0
                self.state = "dispensing"
                return
        raise Exception("no slot " + code)

    def change_text(self, amount):
        parts = ""
        for c in self.coins:
            n = amount // c
            if n > 0:
                parts += " " + str(n) + "x" + str(c)
                amount -= n * c
        return parts.strip(" ")

    def show_stock(self):
        for s in self.slots:
            print("  " + s[0] + " " + s[1] + ": " + str(s[3]) + " left at " + str(s[2]))


vm = VendingMachine()
vm.stock_up("A1", "cola", 150, 2)
vm.stock_up("A2", "water", 90, 1)
vm.stock_up("B1", "crisps", 120, 0)
events = [["coin", 100], ["select", "A1"], ["coin", 50], ["select", "A1"], ["take", ""],
          ["select", "A2"], ["coin", 200], ["coin", 3], ["select", "B1"], ["select", "A2"], ["take", ""],
          ["coin", 100], ["cancel", ""], ["service", ""], ["coin", 50], ["service", ""],
          ["coin", 100], ["coin", 100], ["select", "A1"], ["take", ""], ["coin", 20], ["select", "A1"]]
for ev in events:
    vm.handle(ev[0], ev[1])
print("final state: " + vm.state + ", credit " + str(vm.credit) + ", cash box " + str(vm.cash_box))
vm.show_stock()
