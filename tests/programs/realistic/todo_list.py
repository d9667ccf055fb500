# A to-do list manager: tasks are objects in a list; they are added, marked
# done, re-prioritised, filtered with anonymous functions and listed in
# priority order.
import copy


class Task:
    def __init__(self, t, p, c):
        self.title = t
        self.priority = p
        self.category = c
        self.done = False
        self.note = ""

    def label(self):
        mark = "[ ]"
        if self.done:
            mark = "[x]"
        s = mark + " P" + str(self.priority) + " " + self.title + " (" + self.category + ")"
        if self.note != "":
            s += " - " + self.note
        return s


class TodoList:
    def __init__(self):
        self.tasks = []

    def add(self, title, priority, category):
        self.tasks.append(Task(title, priority, category))

    def index_of(self, title):
        for i, t in enumerate(self.tasks):
            if t.title == title:
                return i
        raise Exception("no task called '" + title + "'")

    def task_at(self, i):
        # the caller gets its own copy of the task, as assignment copies objects in Ziri
        return copy.deepcopy(self.tasks[i])

    def replace(self, task):
        self.tasks[self.index_of(task.title)] = task

    def complete(self, title):
        self.tasks[self.index_of(title)].done = True

    def count_open(self):
        return sum(1 for t in self.tasks if not t.done)

    def order(self):
        idx = list(range(len(self.tasks)))
        for i in range(1, len(idx)):
            j = i
            while j > 0:
                a = self.tasks[idx[j - 1]]
                b = self.tasks[idx[j]]
                if a.priority < b.priority or (a.priority == b.priority and a.title <= b.title):
                    break
                idx[j], idx[j - 1] = idx[j - 1], idx[j]
                j -= 1
        return idx

    def show(self, heading, keep):
        print("== " + heading + " ==")
        shown = 0
        for i in self.order():
            if keep(self.tasks[i]):
                print("  " + self.tasks[i].label())
                shown += 1
        if shown == 0:
            print("  (nothing)")


todo = TodoList()
todo.add("write report", 2, "work")
todo.add("buy milk", 3, "home")
todo.add("call plumber", 1, "home")
todo.add("review pull request", 1, "work")
todo.add("book flights", 2, "travel")
todo.add("water plants", 3, "home")

todo.complete("buy milk")
todo.complete("review pull request")
try:
    todo.complete("walk the dog")
except Exception as e:
    print("error: " + str(e))

t = todo.task_at(todo.index_of("water plants"))
t.priority = 1
t.note = "leaves are drooping"
todo.replace(t)

todo.show("all tasks", lambda task: True)
todo.show("open home tasks", lambda task: task.category == "home" and not task.done)
todo.show("done", lambda task: task.done)
print("open: " + str(todo.count_open()) + " of " + str(len(todo.tasks)))
