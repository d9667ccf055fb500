# A binary search tree built from nested lists [key, count, left, right]
# (an empty tree is an empty list). Recursive functions insert (counting
# duplicates), search, delete, walk in order, measure the height, list a
# range and print the tree sideways.
import copy


def insert(t, key):
    if len(t) == 0:
        return [key, 1, [], []]
    if key == t[0]:
        t[1] += 1
    elif key < t[0]:
        t[2] = insert(t[2], key)
    else:
        t[3] = insert(t[3], key)
    return t


def contains(t, key):
    while len(t) > 0:
        if key == t[0]:
            return "yes (" + str(t[1]) + "x)"
        t = t[2] if key < t[0] else t[3]
    return "no"


def inorder(t):
    if len(t) == 0:
        return []
    return inorder(t[2]) + [t[0]] * t[1] + inorder(t[3])


def size(t):
    return 0 if len(t) == 0 else t[1] + size(t[2]) + size(t[3])


def height(t):
    return 0 if len(t) == 0 else 1 + max(height(t[2]), height(t[3]))


def min_key(t):
    while len(t[2]) > 0:
        t = t[2]
    return t[0]


def max_key(t):
    while len(t[3]) > 0:
        t = t[3]
    return t[0]


def between(t, low, high):
    out = []
    if len(t) == 0:
        return out
    if low < t[0]:
        out = between(t[2], low, high)
    if low <= t[0] <= high:
        out.append(t[0])
    if high > t[0]:
        out += between(t[3], low, high)
    return out


def delete(t, key):
    # Ziri passes lists by value: work on a copy so the caller's tree is untouched
    t = copy.deepcopy(t)
    if len(t) == 0:
        raise Exception("key " + str(key) + " not found")
    if key < t[0]:
        t[2] = delete(t[2], key)
        return t
    if key > t[0]:
        t[3] = delete(t[3], key)
        return t
    if t[1] > 1:
        t[1] -= 1
        return t
    if len(t[2]) == 0:
        return t[3]
    if len(t[3]) == 0:
        return t[2]
    succ = t[3]
    while len(succ[2]) > 0:
        succ = succ[2]
    t[0] = succ[0]
    t[1] = succ[1]
    t[3] = delete_all(t[3], succ[0])
    return t


def delete_all(t, key):
    if key < t[0]:
        t[2] = delete_all(t[2], key)
        return t
    if len(t[2]) == 0:
        return t[3]
    t[2] = delete_all(t[2], key)
    return t


def draw(t, level, lines):
    if len(t) == 0:
        return
    draw(t[3], level + 1, lines)
    label = str(t[0])
    if t[1] > 1:
        label += "x" + str(t[1])
    lines.append("    " * level + label)
    draw(t[2], level + 1, lines)


def join_keys(ks):
    return " ".join(str(k) for k in ks)


keys = [50, 30, 70, 20, 40, 60, 80, 35, 45, 65, 30, 85, 10]
tree = []
for k in keys:
    tree = insert(tree, k)
print("in order: " + join_keys(inorder(tree)))
print("size " + str(size(tree)) + ", height " + str(height(tree)) + ", min " + str(min_key(tree))
      + ", max " + str(max_key(tree)))
for k in [45, 55, 30]:
    print("contains " + str(k) + ": " + contains(tree, k))
print("between 33 and 66: " + join_keys(between(tree, 33, 66)))
drawn = []
draw(tree, 0, drawn)
for line in drawn:
    print(line)
for k in [20, 30, 30, 50, 99]:
    try:
        tree = delete(tree, k)
        print("deleted " + str(k) + ": " + join_keys(inorder(tree)))
    except Exception as e:
        print("cannot delete " + str(k) + ": " + str(e))
print("root is now " + str(tree[0]) + ", height " + str(height(tree)))
