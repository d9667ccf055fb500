# Exam statistics: scores of a class are summarised (mean, median, standard
# deviation), turned into letter grades, and shown as a horizontal
# histogram per grade and a vertical histogram per band of ten points.
import math


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


class GradeBook:
    def __init__(self):
        self.names = []
        self.scores = []

    def record(self, name, score):
        if score < 0 or score > 100:
            raise Exception("score out of range for " + name)
        self.names.append(name)
        self.scores.append(score)

    def mean(self):
        return sum(self.scores) / len(self.scores)

    def median(self):
        s = sorted(self.scores)
        n = len(s)
        if n % 2 == 1:
            return s[(n + 1) // 2 - 1]
        return (s[n // 2 - 1] + s[n // 2]) / 2

    def stddev(self):
        m = self.mean()
        total = 0
        for s in self.scores:
            total += (s - m) * (s - m)
        return math.sqrt(total / len(self.scores))

    def best(self):
        top = 0
        for i in range(1, len(self.scores)):
            if self.scores[i] > self.scores[top]:
                top = i
        return self.names[top] + " with " + str(self.scores[top])

    def letter(self, score):
        band = score // 10
        if band in (10, 9):
            return "A"
        return {8: "B", 7: "C", 6: "D"}.get(band, "F")

    def grade_chart(self):
        grades = ["A", "B", "C", "D", "F"]
        counts = [0] * 5
        who = [""] * 5
        for name, score in zip(self.names, self.scores):
            g = grades.index(self.letter(score))
            counts[g] += 1
            who[g] += " " + name
        for g in range(5):
            print(grades[g] + " | " + ("*" * counts[g] + " " * 8)[:8] + str(counts[g]) + " " + who[g].strip(" "))

    def band_chart(self):
        bands = [0] * 6
        for s in self.scores:
            b = min(max(s // 10 - 3, 1), 6)
            bands[b - 1] += 1
        for level in range(max(bands), 0, -1):
            line = "".join("  # " if b >= level else "    " for b in bands)
            print(("  " + str(level))[-2:] + " |" + line)
        print("   +" + "-" * 24)
        print("     <50 50s 60s 70s 80s 90+")


names = ["Ava", "Ben", "Cal", "Dia", "Eli", "Fin", "Gia", "Hugo", "Ivy", "Jon",
         "Kai", "Lia", "Max", "Noa", "Oli", "Pia", "Quin", "Rae", "Sam", "Tia"]
scores = [88, 72, 95, 61, 79, 84, 55, 90, 67, 73, 100, 48, 81, 77, 92, 69, 58, 85, 74, 63]
book = GradeBook()
for n, s in zip(names, scores):
    book.record(n, s)
print("students: " + str(len(book.scores)))
print("mean: " + num(book.mean()))
print("median: " + num(book.median()))
print("std dev: " + num(book.stddev()))
print("best: " + book.best())
print("")
book.grade_chart()
print("")
book.band_chart()
