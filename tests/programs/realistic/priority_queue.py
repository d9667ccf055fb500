# A priority queue kept as a binary heap in a list: an emergency room sees
# patients by urgency (lower number first) and, for equal urgency, in the
# order they arrived. The same heap then sorts numbers and merges lists.


class PriorityQueue:
    def __init__(self):
        self.heap = []
        self.counter = 0
        self.biggest = 0

    def push(self, priority, value):
        self.counter += 1
        self.heap.append([priority, self.counter, value])
        self.biggest = max(self.biggest, len(self.heap))
        self.sift_up(len(self.heap) - 1)

    def pop(self):
        if len(self.heap) == 0:
            raise Exception("nothing to pop")
        top = self.heap[0][2]
        self.heap[0] = self.heap[-1]
        self.heap.pop()
        if self.heap:
            self.sift_down(0)
        return top

    def is_empty(self):
        return len(self.heap) == 0

    def less(self, i, j):
        return self.heap[i][:2] < self.heap[j][:2]

    def swap(self, i, j):
        self.heap[i], self.heap[j] = self.heap[j], self.heap[i]

    def sift_up(self, i):
        while i > 0:
            parent = (i - 1) // 2
            if not self.less(i, parent):
                break
            self.swap(i, parent)
            i = parent

    def sift_down(self, i):
        n = len(self.heap)
        while True:
            smallest = i
            left, right = 2 * i + 1, 2 * i + 2
            if left < n and self.less(left, smallest):
                smallest = left
            if right < n and self.less(right, smallest):
                smallest = right
            if smallest == i:
                break
            self.swap(i, smallest)
            i = smallest


def join(items):
    return " ".join(str(x) for x in items)


er = PriorityQueue()
arrivals = [["Ann", 3], ["Bob", 1], ["Cid", 4], ["Dee", 2], ["Eve", 1], ["Fay", 3], ["Gus", 5], ["Hal", 2]]
minute = 0
for name, urgency in arrivals:
    minute += 5
    er.push(urgency, name + " (arrived " + str(minute) + ")")
    if minute % 15 == 0:
        print(str(minute) + ": doctor sees " + er.pop())
while not er.is_empty():
    minute += 15
    print(str(minute) + ": doctor sees " + er.pop())
try:
    er.pop()
except Exception as e:
    print("empty queue: " + str(e))

h = PriorityQueue()
for n in [42, 7, 19, 73, 7, 1, 88, 23, 56, 3]:
    h.push(n, n)
ordered = []
while not h.is_empty():
    ordered.append(h.pop())
print("sorted: " + join(ordered))
print("peak size was " + str(h.biggest))

lists = [[1, 4, 9, 16], [2, 3, 5, 7, 11], [6, 10, 15]]
m = PriorityQueue()
for i, lst in enumerate(lists):
    m.push(lst[0], [i, 0])
merged = []
while not m.is_empty():
    li, pos = m.pop()
    merged.append(lists[li][pos])
    if pos + 1 < len(lists[li]):
        m.push(lists[li][pos + 1], [li, pos + 1])
print("merged: " + join(merged))
