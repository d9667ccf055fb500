# A calculator: a tokenizer turns each line into tokens, a recursive-descent
# parser evaluates them with the usual precedence, unary minus, powers,
# parentheses and variables; mistakes are reported with their position.


def num(x):
    """A number as Ziri prints it: whole values without a fraction, others with 2 places."""
    if isinstance(x, float):
        if x == int(x) and abs(x) <= 2**53 - 1:
            return str(int(x))
        return f"{x:.2f}"
    return str(x)


def whole(x):
    """Ziri keeps a whole float result of arithmetic as an integer."""
    if isinstance(x, float) and x == int(x) and abs(x) < 2**53:
        return int(x)
    return x


class Token:
    def __init__(self, kind, text, pos):
        self.kind = kind
        self.text = text
        self.pos = pos


class Lexer:
    def scan(self, src):
        self.tokens = []
        i = 0
        n = len(src)
        while i < n:
            c = src[i]
            if c == " ":
                i += 1
                continue
            start = i
            if c.isdigit():
                while i < n and (src[i].isdigit() or src[i] == "."):
                    i += 1
                self.tokens.append(Token("num", src[start:i], start + 1))
            elif c.isalpha():
                while i < n and src[i].isalnum():
                    i += 1
                self.tokens.append(Token("name", src[start:i], start + 1))
            elif c in "+-*/%^()=":
                self.tokens.append(Token("op", c, start + 1))
                i += 1
            else:
                raise Exception("unexpected '" + c + "' at " + str(start + 1))
        self.tokens.append(Token("end", "", n + 1))
        return self.tokens


class Calculator:
    def __init__(self):
        self.names = []
        self.values = []

    def run(self, src):
        try:
            self.toks = Lexer().scan(src)
            self.at = 0
            if len(self.toks) > 2 and self.toks[0].kind == "name" and self.toks[1].text == "=":
                name = self.toks[0].text
                self.at = 2
                v = self.expression()
                self.expect("end")
                self.store(name, v)
                return name + " := " + num(v)
            v = self.expression()
            self.expect("end")
            return src + " => " + num(v)
        except Exception as e:
            return src + " !! " + str(e)

    def peek(self):
        return self.toks[self.at].text

    def advance(self):
        t = self.toks[self.at]
        self.at += 1
        return t

    def expect(self, kind):
        if self.toks[self.at].kind != kind:
            raise Exception("expected " + kind + " at " + str(self.toks[self.at].pos))

    def expression(self):
        v = self.term()
        while self.peek() in ("+", "-"):
            op = self.advance().text
            rhs = self.term()
            v = whole(v + rhs if op == "+" else v - rhs)
        return v

    def term(self):
        v = self.unary()
        while self.peek() in ("*", "/", "%"):
            op = self.advance().text
            rhs = self.unary()
            if op == "*":
                v = whole(v * rhs)
            elif op == "/":
                if rhs == 0:
                    raise Exception("division by zero")
                v = whole(v / rhs)
            else:
                v = whole(v % rhs)
        return v

    def unary(self):
        if self.peek() == "-":
            self.advance()
            return whole(-self.unary())
        return self.power()

    def power(self):
        base = self.primary()
        if self.peek() == "^":
            self.advance()
            return whole(float(base) ** self.unary())
        return base

    def primary(self):
        t = self.advance()
        if t.kind == "num":
            return whole(float(t.text))
        if t.kind == "name":
            return self.lookup(t.text)
        if t.kind == "op" and t.text == "(":
            v = self.expression()
            if self.peek() != ")":
                raise Exception("missing ) at " + str(self.toks[self.at].pos))
            self.advance()
            return v
        raise Exception("unexpected '" + t.text + "' at " + str(t.pos))

    def lookup(self, name):
        if name not in self.names:
            raise Exception("unknown variable " + name)
        return self.values[self.names.index(name)]

    def store(self, name, v):
        if name not in self.names:
            self.names.append(name)
            self.values.append(v)
        else:
            self.values[self.names.index(name)] = v

    def list_variables(self):
        return ", ".join(n + "=" + num(v) for n, v in zip(self.names, self.values))


lines = ["1 + 2 * 3", "(1 + 2) * 3", "2 ^ 3 ^ 2", "-4 + 10 / 4", "x = 7", "y = x * (x - 1) / 2",
         "y - -x", "rate = 0.075", "1000 * (1 + rate) ^ 2", "7 % 3 + 10 % 4", "z + 1", "3 / (x - 7)",
         "4 + * 2", "(1 + 2", "2 $ 3", "max = 12.5", "max * 2"]
calc = Calculator()
for src in lines:
    print(calc.run(src))
print("variables: " + calc.list_variables())
