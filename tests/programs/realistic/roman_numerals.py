# Roman numerals both ways: numbers are written with the subtractive pairs,
# texts are read back with validation (bad letters, wrong order, too many
# repeats, values out of range), and a round trip checks 1 to 3999.


class RomanConverter:
    values = [1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1]
    symbols = ["M", "CM", "D", "CD", "C", "XC", "L", "XL", "X", "IX", "V", "IV", "I"]

    def to_roman(self, n):
        if n < 1 or n > 3999:
            raise Exception("out of range: " + str(n))
        out = ""
        for v, s in zip(self.values, self.symbols):
            while n >= v:
                out += s
                n -= v
        return out

    def letter_value(self, c):
        table = {"I": 1, "V": 5, "X": 10, "L": 50, "C": 100, "D": 500, "M": 1000}
        if c not in table:
            raise Exception("bad letter " + c)
        return table[c]

    def from_roman(self, text):
        if text == "":
            raise Exception("empty text")
        s = text.upper()
        total = 0
        i = 0
        while i < len(s):
            v = self.letter_value(s[i])
            if i + 1 < len(s) and self.letter_value(s[i + 1]) > v:
                total += self.letter_value(s[i + 1]) - v
                i += 2
            else:
                total += v
                i += 1
        if total > 3999:
            raise Exception("too large")
        if self.to_roman(total) != s:
            raise Exception("not canonical, expected " + self.to_roman(total))
        return total


conv = RomanConverter()
for n in [1, 4, 9, 14, 40, 90, 400, 1994, 2024, 3999]:
    print(("    " + str(n))[-4:] + " = " + conv.to_roman(n))
for text in ["XIV", "mcmxciv", "MMMCMXCIX", "IIII", "IC", "VX", "XIIX", "ABC", "", "MMMM", "CDXLIV"]:
    try:
        print(text + " -> " + str(conv.from_roman(text)))
    except Exception as e:
        print(text + " -> invalid: " + str(e))
bad = 0
longest = ""
for n in range(1, 4000):
    r = conv.to_roman(n)
    if conv.from_roman(r) != n:
        bad += 1
    if len(r) > len(longest):
        longest = r
print("round trip errors: " + str(bad))
print("longest numeral: " + longest + " (" + str(conv.from_roman(longest)) + ", " + str(len(longest)) + " letters)")
print("sum MCM + XC + IX = " + conv.to_roman(conv.from_roman("MCM") + conv.from_roman("XC") + conv.from_roman("IX")))
