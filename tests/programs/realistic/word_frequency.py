# Word frequencies of a short text: words are lower-cased and stripped of
# punctuation, counted, then listed by count (highest first, ties in
# alphabetical order) with a bar for each.
text = """It was the best of times, it was the worst of times; it was the age of
wisdom, it was the age of foolishness. It was the epoch of belief, it was the
epoch of incredulity: it was the season of Light, it was the season of Darkness!"""


class WordCounter:
    def __init__(self):
        self.words = []
        self.counts = []
        self.total = 0

    def feed(self, txt):
        word = ""
        for ch in txt:
            c = ch.lower()
            if c.isascii() and c.isalpha():
                word += c
            else:
                if len(word) > 0:
                    self.count_word(word)
                word = ""
        if len(word) > 0:
            self.count_word(word)

    def count_word(self, w):
        self.total += 1
        if w not in self.words:
            self.words.append(w)
            self.counts.append(1)
        else:
            self.counts[self.words.index(w)] += 1

    def before(self, i, j):
        if self.counts[i] != self.counts[j]:
            return self.counts[i] > self.counts[j]
        return self.words[i] < self.words[j]

    def swap_entries(self, i, j):
        self.words[i], self.words[j] = self.words[j], self.words[i]
        self.counts[i], self.counts[j] = self.counts[j], self.counts[i]

    def sort_by_count(self):
        for i in range(1, len(self.words)):
            j = i
            while j > 0 and self.before(j, j - 1):
                self.swap_entries(j, j - 1)
                j -= 1

    def report(self, top):
        self.sort_by_count()
        top = min(top, len(self.words))
        for i in range(top):
            line = self.words[i] + " " * (12 - len(self.words[i]))
            line += ("   " + str(self.counts[i]))[-3:] + " " + "#" * self.counts[i]
            print(line)

    def longest(self, n):
        result = []
        ordered = sorted(self.words)
        while len(result) < n:
            best = ""
            for w in ordered:
                if len(w) > len(best) and w not in result:
                    best = w
            result.append(best)
        return result


counter = WordCounter()
counter.feed(text)
print("words: " + str(counter.total) + ", distinct: " + str(len(counter.words)))
print("")
counter.report(8)
print("")
print("longest words:")
for w in counter.longest(3):
    print("  " + w + " (" + str(len(w)) + ")")
