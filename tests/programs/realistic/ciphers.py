# Classical ciphers: Caesar and Vigenere encryption and decryption that keep
# case and leave other characters alone, and a brute-force Caesar breaker
# that scores every shift by how English its letters look.


def shift_letter(c, k):
    code = ord(c)
    if 65 <= code <= 90:
        return chr((code - 65 + k) % 26 + 65)
    if 97 <= code <= 122:
        return chr((code - 97 + k) % 26 + 97)
    return c


class Caesar:
    def __init__(self, k):
        self.shift = k % 26

    def encode(self, text):
        return "".join(shift_letter(c, self.shift) for c in text)

    def decode(self, text):
        return "".join(shift_letter(c, 26 - self.shift) for c in text)


class Vigenere:
    def __init__(self, key):
        self.shifts = []
        for c in key:
            if not (c.isascii() and c.isalpha()):
                raise Exception("key must be letters only")
            self.shifts.append(ord(c.upper()) - 65)

    def apply(self, text, direction):
        out = ""
        j = 0
        for c in text:
            if c.isascii() and c.isalpha():
                k = self.shifts[j % len(self.shifts)]
                if direction < 0:
                    k = 26 - k
                out += shift_letter(c, k)
                j += 1
            else:
                out += c
        return out

    def encode(self, text):
        return self.apply(text, 1)

    def decode(self, text):
        return self.apply(text, -1)


def english_score(text):
    common = "etaoinshr"
    score = 0
    for c in text:
        p = common.find(c.lower()) + 1
        if p > 0:
            score += 10 - p
    return score


msg = "Attack at Dawn! Meet me by the old oak tree at 5 o'clock."
caesar = Caesar(3)
secret = caesar.encode(msg)
print("caesar +3:  " + secret)
print("decoded:    " + caesar.decode(secret))
rot = Caesar(13)
print("rot13 twice: " + rot.encode(rot.encode("Hello, World")))

vig = Vigenere("LEMON")
secret2 = vig.encode(msg)
print("vigenere:   " + secret2)
print("decoded:    " + vig.decode(secret2))
try:
    bad = Vigenere("no key!")
except Exception as e:
    print("bad key: " + str(e))

hidden = Caesar(17)
intercepted = hidden.encode("the enemy plans to cross the river at first light and hold the bridge")
best = 0
best_score = -1
for shift in range(26):
    s = english_score(Caesar(shift).decode(intercepted))
    if s > best_score:
        best_score = s
        best = shift
print("broken with shift " + str(best) + ": " + Caesar(best).decode(intercepted))
