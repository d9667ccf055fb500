# Run-length encoding of texts ("aaab" -> "3a1b") and of rows of a small
# black-and-white picture, with decoding, validation of encoded input and
# the compression ratio of each sample.
import math


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def runs(text):
    result = []
    i = 0
    while i < len(text):
        j = i
        while j + 1 < len(text) and text[j + 1] == text[i]:
            j += 1
        result.append([j - i + 1, text[i]])
        i = j + 1
    return result


def encode(text):
    return "".join(str(n) + c for n, c in runs(text))


def decode(text):
    out = ""
    count = ""
    for c in text:
        if c.isdigit():
            count += c
        else:
            if count == "":
                raise Exception("letter " + c + " has no count")
            n = int(count)
            if n == 0:
                raise Exception("zero count before " + c)
            out += c * n
            count = ""
    if count != "":
        raise Exception("count " + count + " has no letter")
    return out


def describe_runs(r):
    return " ".join(str(n) + "x'" + c + "'" for n, c in r)


samples = ["WWWWWWWWWWWWBWWWWWWWWWWWWBBBWWWWWWWWWWWWWWWWWWWWWWWWBWWWWWWWWWWWWWW",
           "abc", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aabbbccccd", ""]
for s in samples:
    enc = encode(s)
    back = decode(enc)
    status = "ok" if back == s else "MISMATCH"
    ratio = "-"
    if len(s) > 0:
        ratio = num(math.floor(1000 * len(enc) / len(s)) / 10) + "%"
    print("[" + enc + "] " + str(len(s)) + " -> " + str(len(enc)) + " chars (" + ratio + ") " + status)

for bad in ["3a2", "x4", "12", "0a", "2a10b"]:
    try:
        print(bad + " decodes to " + decode(bad))
    except Exception as e:
        print(bad + " is not valid: " + str(e))

picture = ["....##....",
           "...####...",
           "..######..",
           ".########.",
           "..........",
           "##########"]
rows = [runs(line) for line in picture]
print("picture rows as runs:")
total = 0
for i, r in enumerate(rows, 1):
    print("  " + str(i) + ": " + describe_runs(r))
    total += len(r)
print("runs in all: " + str(total))
print("redrawn:")
for r in rows:
    print("  " + "".join(c * n for n, c in r))
