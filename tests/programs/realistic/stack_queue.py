# A stack and a queue class. The stack checks brackets and evaluates
# postfix expressions; the queue runs a round-robin scheduler of jobs that
# need several time slices each.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


class Stack:
    def __init__(self):
        self.items = []

    def push(self, v):
        self.items.append(v)

    def pop(self):
        if len(self.items) == 0:
            raise Exception("stack is empty")
        return self.items.pop()

    def peek(self):
        return self.items[-1]

    def is_empty(self):
        return len(self.items) == 0


class Queue:
    def __init__(self):
        self.items = []
        self.served = 0

    def put(self, v):
        self.items.append(v)

    def take(self):
        if len(self.items) == 0:
            raise Exception("queue is empty")
        self.served += 1
        return self.items.pop(0)

    def is_empty(self):
        return len(self.items) == 0


def check_brackets(text):
    st = Stack()
    opening = "([{"
    closing = ")]}"
    for i, c in enumerate(text, 1):
        if c in opening:
            st.push(c)
        elif c in closing:
            if st.is_empty():
                return "unexpected " + c + " at " + str(i)
            top = st.pop()
            if opening.index(top) != closing.index(c):
                return "mismatch " + top + c + " at " + str(i)
    if not st.is_empty():
        return "unclosed " + st.peek()
    return "balanced"


def postfix(expr):
    st = Stack()
    for word in expr.split():
        if word.isdigit():
            st.push(int(word))
        else:
            b = st.pop()
            a = st.pop()
            if word == "+":
                st.push(a + b)
            elif word == "-":
                st.push(a - b)
            elif word == "*":
                st.push(a * b)
            elif word == "/":
                st.push(a / b)
    result = st.pop()
    if not st.is_empty():
        raise Exception("too many operands")
    return result


s = Stack()
for text in ["(a[1] + b) * {c}", "([)]", "((x)", "}{", "f(g[h{i}])"]:
    print(text + " -> " + check_brackets(text))

for expr in ["3 4 + 2 *", "5 1 2 + 4 * + 3 -", "2 3 4 * +", "1 +", "6 2 / 3"]:
    try:
        print(expr + " = " + num(postfix(expr)))
    except Exception as e:
        print(expr + " : " + str(e))

q = Queue()
q.put(["compile", 3])
q.put(["test", 5])
q.put(["lint", 1])
q.put(["package", 2])
time_slice = 2
clock = 0
while not q.is_empty():
    job = q.take()
    run = min(job[1], time_slice)
    clock += run
    job[1] -= run
    if job[1] > 0:
        print("t=" + str(clock) + " " + job[0] + " ran " + str(run) + ", " + str(job[1]) + " left")
        q.put(job)
    else:
        print("t=" + str(clock) + " " + job[0] + " finished")
print("queue served " + str(q.served) + " turns")
