# A singly linked list of objects: nodes live in a pool and link to each
# other by position, with a free list for reuse. The list keeps insertion
# in order, removal, reversal and a find by name; two lists share one
# event log.


class Node:
    def __init__(self):
        self.name = ""
        self.age = 0
        self.link = 0


class LinkedList:
    def __init__(self):
        self.pool = [None]   # position 0 means "no node"
        self.head = 0
        self.free = 0
        self.count = 0
        self.events = []

    def use_log(self, target):
        self.events = target

    def note(self, text):
        self.events.append(text)

    def new_node(self, name, age):
        if self.free != 0:
            i = self.free
            self.free = self.pool[i].link
        else:
            self.pool.append(Node())
            i = len(self.pool) - 1
        self.pool[i].name = name
        self.pool[i].age = age
        self.pool[i].link = 0
        return i

    def insert_sorted(self, name, age):
        p = self.pool
        i = self.new_node(name, age)
        if self.head == 0 or name < p[self.head].name:
            p[i].link = self.head
            self.head = i
        else:
            cur = self.head
            while p[cur].link != 0 and p[p[cur].link].name < name:
                cur = p[cur].link
            p[i].link = p[cur].link
            p[cur].link = i
        self.count += 1
        self.note("add " + name)

    def remove(self, name):
        p = self.pool
        prev = 0
        cur = self.head
        while cur != 0:
            if p[cur].name == name:
                if prev == 0:
                    self.head = p[cur].link
                else:
                    p[prev].link = p[cur].link
                p[cur].link = self.free
                self.free = cur
                self.count -= 1
                self.note("remove " + name)
                return
            prev = cur
            cur = p[cur].link
        raise Exception(name + " is not in the list")

    def reverse(self):
        p = self.pool
        prev = 0
        cur = self.head
        while cur != 0:
            following = p[cur].link
            p[cur].link = prev
            prev = cur
            cur = following
        self.head = prev
        self.note("reverse")

    def nodes(self):
        cur = self.head
        while cur != 0:
            yield self.pool[cur]
            cur = self.pool[cur].link

    def find(self, name):
        for n in self.nodes():
            if n.name == name:
                return n
        raise Exception("no " + name)

    def name_after(self, name):
        cur = self.head
        while cur != 0:
            if self.pool[cur].name == name and self.pool[cur].link != 0:
                return self.pool[self.pool[cur].link].name
            cur = self.pool[cur].link
        return "nobody"

    def oldest(self):
        best = None
        for n in self.nodes():
            if best is None or n.age > best.age:
                best = n
        return best.name + " (" + str(best.age) + ")"

    def describe(self):
        return "[" + str(self.count) + "] " + " -> ".join(n.name + ":" + str(n.age) for n in self.nodes())


log = []
people = LinkedList()
people.use_log(log)
people.insert_sorted("Mia", 31)
people.insert_sorted("Ben", 45)
people.insert_sorted("Zoe", 22)
people.insert_sorted("Ada", 36)
people.insert_sorted("Leo", 28)
print("sorted:   " + people.describe())
people.remove("Zoe")
people.remove("Ada")
try:
    people.remove("Tom")
except Exception as e:
    print("error: " + str(e))
print("removed:  " + people.describe())
people.insert_sorted("Eva", 50)
people.insert_sorted("Abe", 19)
print("reused:   " + people.describe() + " (pool " + str(len(people.pool) - 1) + ")")
people.reverse()
print("reversed: " + people.describe())
n = people.find("Leo")
print("Leo is " + str(n.age) + ", next is " + people.name_after("Leo"))
print("oldest: " + people.oldest())

others = LinkedList()
others.use_log(log)
others.insert_sorted("Kim", 40)
print("log has " + str(len(log)) + " entries:")
for entry in log:
    print("  " + entry)
