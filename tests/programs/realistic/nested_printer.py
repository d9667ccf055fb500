# A JSON-like printer for nested lists: a list whose items are all
# [name, value] pairs with text names prints as an object, any other list
# as an array; texts are quoted with escapes, numbers follow the number
# rules. A compact one-line form and an indented form are both produced.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def is_object_like(lst):
    if len(lst) == 0:
        return False
    for item in lst:
        if not isinstance(item, list) or len(item) != 2 or not isinstance(item[0], str):
            return False
    return True


def quote(s):
    out = '"'
    for c in s:
        if c == '"' or c == "\\":
            out += "\\" + c
        else:
            out += c
    return out + '"'


def scalar(v):
    if isinstance(v, str):
        return quote(v)
    if v is None:
        return "null"
    return num(v)


def compact(v):
    if not isinstance(v, list):
        return scalar(v)
    if is_object_like(v):
        return "{" + ",".join(quote(p[0]) + ":" + compact(p[1]) for p in v) + "}"
    return "[" + ",".join(compact(item) for item in v) + "]"


def pretty(v, level):
    if not isinstance(v, list):
        return scalar(v)
    if len(v) == 0:
        return "[]"
    pad = "  " * (level + 1)
    if is_object_like(v):
        lines = [pad + quote(p[0]) + ": " + pretty(p[1], level + 1) for p in v]
        return "{\n" + ",\n".join(lines) + "\n" + "  " * level + "}"
    if not any(isinstance(item, list) for item in v):
        return compact(v)
    lines = [pad + pretty(item, level + 1) for item in v]
    return "[\n" + ",\n".join(lines) + "\n" + "  " * level + "]"


def depth(v):
    if not isinstance(v, list):
        return 0
    return max([depth(item) for item in v], default=0) + 1


def count_leaves(v):
    if not isinstance(v, list):
        return 1
    return sum(count_leaves(item) for item in v)


def lookup(v, path):
    current = v
    for key in path:
        if not isinstance(current, list) or not is_object_like(current):
            return "(no " + key + ")"
        for pair in current:
            if pair[0] == key:
                current = pair[1]
                break
        else:
            return "(no " + key + ")"
    return current


config = [["name", "demo server"],
          ["port", 8080],
          ["ratio", 0.25],
          ["tags", ["web", "test", 'say "hi"']],
          ["limits", [["cpu", 2.5], ["memory", 512], ["disks", []]]],
          ["matrix", [[1, 2], [3, 4]]],
          ["owner", [["first", "Ada"], ["last", "Lovelace"], ["born", 1815]]]]
print(compact(config))
print("")
print(pretty(config, 0))
print("")
print("depth: " + str(depth(config)))
print("leaves: " + str(count_leaves(config)))
print("path limits/cpu: " + compact(lookup(config, ["limits", "cpu"])))
print("path owner/last: " + compact(lookup(config, ["owner", "last"])))
print("path port/x: " + compact(lookup(config, ["port", "x"])))
