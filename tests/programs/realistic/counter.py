# Counts how often each word occurs in a short text and prints them in order of first use.
text = "the cat and the dog and the bird"
words = []
counts = []
for w in text.split(" "):
    if w not in words:
        words.append(w)
        counts.append(1)
    else:
        counts[words.index(w)] += 1
for w, c in zip(words, counts):
    print(f"{w}: {c}")
