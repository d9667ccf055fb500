# Text wrapping and justification: a paragraph is split into words, filled
# greedily into lines of a given width, then printed flush left, flush
# right, centred and fully justified (extra spaces go to the leftmost gaps;
# the last line stays flush left). Over-long words are hyphenated.


def words(text):
    return text.split()


def wrap(word_list, width):
    lines = []
    current = ""
    for w in word_list:
        while len(w) > width:
            if current != "":
                lines.append(current)
                current = ""
            lines.append(w[:width - 1] + "-")
            w = w[width - 1:]
        if current == "":
            current = w
        elif len(current) + 1 + len(w) <= width:
            current += " " + w
        else:
            lines.append(current)
            current = w
    if current != "":
        lines.append(current)
    return lines


def justify(line, width):
    parts = words(line)
    if len(parts) == 1:
        return line + " " * (width - len(line))
    letters = sum(len(p) for p in parts)
    gaps = len(parts) - 1
    spaces = width - letters
    each, extra = divmod(spaces, gaps)
    out = parts[0]
    for i in range(1, len(parts)):
        n = each + (1 if i <= extra else 0)
        out += " " * n + parts[i]
    return out


def layout(line, width, style, is_last):
    gap = width - len(line)
    if style == "left":
        return line + " " * gap
    if style == "right":
        return " " * gap + line
    if style == "centre":
        before = gap // 2
        return " " * before + line + " " * (gap - before)
    if style == "justify":
        if is_last:
            return line + " " * gap
        return justify(line, width)
    raise Exception("unknown style " + style)


para = ("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! "
        + "How vexingly quick daft zebras jump; sphinx of black quartz, judge my vow. "
        + "Supercalifragilisticexpialidocious is a rather long word.")
for width in [28, 40]:
    lines = wrap(words(para), width)
    print("width " + str(width) + ", " + str(len(lines)) + " lines")
    print("+" + "".join(str(i % 10) for i in range(1, width + 1)) + "+")
    for style in ["left", "right", "centre", "justify"]:
        for i, line in enumerate(lines, 1):
            print("|" + layout(line, width, style, i == len(lines)) + "|")
        print("+" + "-" * width + "+")
