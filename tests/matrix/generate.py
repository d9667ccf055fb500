#!/usr/bin/env python3
"""Context matrix: every statement form, compiled and run in every context.

The table below holds, per statement form, a small snippet and the output it
prints (written by hand from the language's rules, never taken from a run),
and per context a wrapper that places the snippet there:

  top      the main file's top level
  func     a plain function
  method   a method of a class
  attrs    a class's attribute area (its statements run at `new`)
  brace    a brace block `obj { ... }` inside a function
  lambda   an anonymous function inside a function, run with `call`
  eval     eval text run inside a function
  load     the top level of a file that the main file loads
  top_brace, top_lambda, top_eval
           a brace block, an anonymous function, eval text in top-level code
  method_eval, method_brace, method_lambda
           eval text, a brace block, an anonymous function inside a method
  lambda_eval
           eval text inside an anonymous function
  vesk_top, vesk_func, vesk_method
           the same for a Vantra program (main.vesk): its top level, a
           function, a method of a class; they run the Vantra forms, the
           other contexts the Ziri forms

Every wrapper prints "end" once control is back in the main file's top level,
so a cell also shows that the statement gave control back (or, for return at
the top level and bye, that it did not).

A cell's expectation is one of:
  Out(text)         the run prints text (then "end") and exits 0
  Refused(cause)    the compiler refuses a statement with that cause: the run
                    stops at it with the refusal message, exit 1
  Fails(message)    the run stops with that run-time error, exit 1
  Known(reason, e)  a known fault: e is what the rules give, reason says why
                    the executable does not do it yet; a mismatch is reported
                    but does not fail the test

A form gives one expectation for every context and names the contexts where
the rules give another; a variant context (top_eval, say) takes the
expectation of the context it varies (eval) unless the form names it. The
test suite runs one test per context (tests/matrix/CMakeLists.txt).

Usage:
  generate.py run VESK [--context C] [--form F] [-v]
      run the cells (all, or one context / one form); exit 1 on a failure
  generate.py write DIR [--context C] [--form F]
      write the programs of the cells into DIR/<context>/<form>/ to look at
  generate.py list
      print the matrix's forms and contexts
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import sample  # noqa: E402

TIMEOUT_SECONDS = 30
END = "end\n"


class Out:
    def __init__(self, text, end=True):
        self.text = text + (END if end else "")

    def describe(self):
        return "prints %r, exit 0" % self.text

    def check(self, stdout, code):
        return code == 0 and stdout == self.text


class Refused:
    def __init__(self, cause):
        self.cause = cause

    def describe(self):
        return "refused: %s" % self.cause

    def check(self, stdout, code):
        return code == 1 and ("Vesk refused this statement (" + self.cause) in stdout


class Fails:
    def __init__(self, message):
        self.message = message

    def describe(self):
        return "stops with: %s" % self.message

    def check(self, stdout, code):
        return code == 1 and self.message in stdout


class Known:
    def __init__(self, reason, expected):
        self.reason = reason
        self.expected = expected

    def describe(self):
        return "KNOWN FAULT (%s); the rules give: %s" % (self.reason, self.expected.describe())

    def check(self, stdout, code):
        return self.expected.check(stdout, code)


def lines(text):
    return [line for line in text.strip("\n").split("\n")]


class Form:
    def __init__(self, name, code, expect, helpers="", prelude="", stdin="", cells=None, files=None, classes="",
                 dialect="zuze"):
        self.name = name
        self.dialect = dialect
        self.classes = classes.strip("\n")
        self.files = files or {}
        self.code = lines(code)
        self.expect = expect
        self.helpers = helpers.strip("\n")
        self.prelude = prelude.strip("\n")
        self.stdin = stdin
        self.cells = cells or {}

    def expectation(self, context):
        while context is not None:
            if context in self.cells:
                return self.cells[context]
            context = LIKE.get(context)
        return self.expect


# Helper definitions the snippets share: functions first, then classes (a
# function written after a class would be one of its methods).
HELPER_FUNCS = """
func show v
  see "show" + v + nl
func twice v
  return v * 2
func lst v
  return [v]
func num v
  return v
"""
HELPER_CLASSES = """
class P
  x = 1
class Q
  func hello
    see "hello" + nl
class R
  v = 0
  func setv x
    v = x * 10
"""

# A class whose objects do arithmetic through their operator method, which
# shows the operator it gets; amt(n) makes one.
AMT_FUNC = """
func amt n
  a = new Amt
  a.v = n
  return a
"""
AMT_CLASS = """
class Amt
  v = 0
  func operator op, other
    see op + " "
    r = new Amt
    switch op
    on "+"
      r.v = v + other.v
    on "-"
      r.v = v - other.v
    on "*"
      r.v = v * other.v
    on "/"
      r.v = v / other.v
    on "%"
      r.v = v % other.v
    off
    return r
"""

RULE_A_LOCAL = "bare name is not a local (Rule A)"
AT_OUTSIDE = "@attribute outside a class"
R24_STEP = "Error (R24) : Using uninitialized variable: step"
R24_UNNAMED = "Error (R24) : Using uninitialized variable \n"
NOT_LOWERED = "Error (E1) : lambda was not lowered"
REUSE = "this loop reuses the variable of a loop it sits inside"
ENDED = "loop variable read after its loop (C-11: it is scoped to the loop)"
FOR_IN_SIGIL = "for-in over a $global or @attribute variable"
TOO_MANY_LOOPS = "exit or loop names more loops than enclose it"
E1 = "Error (E1) : "
LETTER_NOT_LOCAL = "Vesk: a letter of a text held by a global, an attribute or a list item is not written yet"
R34 = "Error (R34) : Variable is required for the assignment operation"

# A context that is a variant of another takes that one's expectation unless
# a form names the variant itself.
LIKE = {"top_brace": "top", "top_lambda": "lambda", "top_eval": "eval", "method_eval": "eval",
        "method_brace": "brace", "method_lambda": "lambda", "lambda_eval": "eval"}

# Contexts where the snippet stands in top-level code.
TOP_LEVEL = ("top", "load")
ALL_CONTEXTS = ("top", "func", "method", "attrs", "brace", "lambda", "eval", "load",
                "top_brace", "top_lambda", "top_eval", "method_eval", "method_brace", "method_lambda",
                "lambda_eval", "vesk_top", "vesk_func", "vesk_method")


def dialect_of(context):
    """Vantra forms run in the vesk_ contexts, Ziri forms in the others."""
    return "vesk" if context.startswith("vesk_") else "zuze"

FORMS = [
    Form("assign", """
a = 5
see a + nl
""", Out("5\n")),
    # In eval text only the first name a literal text assigns is declared in
    # the calling function; b is a variable made by name at run time, and an
    # element assignment has no road to such a variable: it compiles to the
    # run-time stop for an unknown name.
    Form("assign_copies_list", """
a = [1, 2]
b = a
b[1] = 9
see "" + a[1] + b[1] + nl
""", Out("19\n"), cells={"eval": Fails(R24_UNNAMED)}),
    Form("compound_operators", """
a = 10
a += 5
a -= 3
a *= 2
a /= 4
a %= 4
see a + nl
""", Out("2\n")),
    # Floats take every compound operator; -= subtracts like x = x - y.
    Form("compound_float", """
a = 10.5
a += 2.25
a -= 0.5
a *= 2
a /= 8
a %= 2
see a + nl
""", Out("1.06\n")),
    # An object takes every compound operator through its operator method,
    # which gets the operator and the other operand (-= is "-", not "neg").
    Form("compound_object", """
a = amt(10)
a -= amt(3)
a += amt(3)
a *= amt(3)
a /= amt(3)
a %= amt(3)
see a.v + nl
""", Out("- + * / % 1\n"), helpers=AMT_FUNC, classes=AMT_CLASS),
    Form("compound_items_and_members", """
v = [10.5, amt(10)]
v[1] -= 0.5
v[2] -= amt(4)
o = new P
o.x = 4.5
o.x -= 0.25
o.x *= 2
see "" + v[1] + " " + v[2].v + " " + o.x + nl
""", Out("- 10 6 8.50\n"), helpers=AMT_FUNC, classes=AMT_CLASS),
    Form("compound_text", """
s = "ab"
s += "cd"
see s + nl
""", Out("abcd\n")),
    Form("increment_decrement", """
n = 5
n++
n++
n--
see n + nl
""", Out("6\n")),
    Form("element_increment", """
v = [1, 2]
v[2]++
v[1]--
see "" + v[1] + v[2] + nl
""", Out("03\n")),
    Form("element_assign", """
v = [1, 2, 3]
v[2] = 20
v[3] += 5
see "" + v[2] + " " + v[3] + nl
""", Out("20 8\n")),
    Form("element_assign_nested", """
m = [[1, 2], [3, 4]]
m[2][1] = 30
m[1][2] *= 10
see "" + m[2][1] + " " + m[1][2] + nl
""", Out("30 20\n")),
    # [:k = 1] holds the pair ["k", 1]; a text index finds a pair by its key.
    Form("element_assign_by_key", """
h = [:k = 1, :j = 2]
h["k"] = 5
see "" + h["k"] + h["j"] + nl
""", Out("52\n")),
    Form("member_assign", """
o = new P
o.x = 4
o.x += 3
see o.x + nl
""", Out("7\n")),
    Form("list_append", """
L = [1]
L + 2 + 3
see "" + len(L) + L[3] + nl
""", Out("33\n")),
    # Eval text is compiled on its own, after the program's anonymous
    # functions were lowered: one written in eval text is refused.
    Form("lambda", """
f = func a, b { return a * b }
see call f(3, 4)
see nl
""", Out("12\n"), cells={"eval": Fails(NOT_LOWERED)}),
    # An anonymous function keeps the values of the outer function's locals
    # it reads; in top-level code the name is a global and is read when the
    # function runs. In a class's attribute area the name is an attribute of
    # the object under construction, which the anonymous function (no method)
    # cannot see: its read is a run-time lookup that finds nothing.
    Form("lambda_capture", """
k = 10
f = func a { return a + k }
k = 20
see call f(1)
see nl
""", Out("11\n"), cells={
        "top": Out("21\n"), "load": Out("21\n"),
        "attrs": Fails("Error (R24) : Using uninitialized variable: k"),
        "eval": Fails(NOT_LOWERED),
    }),
    Form("call_keyword_statement", """
g = func a { see "g" + a + nl }
call g(5)
""", Out("g5\n"), cells={"eval": Fails(NOT_LOWERED)}),
    Form("call_statement", """
show(3)
see twice(4) + nl
""", Out("show3\n8\n")),
    Form("new_statement", """
new P
see "n" + nl
""", Out("n\n")),
    Form("try_catch", """
try
  see "a" + nl
  raise("boom")
  see "b" + nl
catch
  see "caught " + cCatchError + nl
done
""", Out("a\ncaught boom\n")),
    Form("try_catch_binding", """
try
  raise("bad")
catch (e)
  see "e=" + e + nl
done
""", Out("e=bad\n")),
    # A caught error answers its methods however they are spelled, the
    # first spelling of the name in the program included. Eval text may call
    # only methods whose names the program mentions outside texts.
    Form("catch_methods_any_case", """
try
  raise("bad")
catch (e)
  see e.Message() + "|" + e.CODE() + "|" + e.cause() + "|" + e.SPAN()[1][1] + nl
done
""", Out("bad|||file\n"), cells={"eval": Fails(E1 + "eval: a name the program never mentions `Message`")}),
    Form("try_finally", """
try
  see "t" + nl
finally
  see "f" + nl
done
""", Out("t\nf\n")),
    Form("switch", """
n = 2
switch n
on 1
  see "one" + nl
on 2
  see "two" + nl
other
  see "many" + nl
off
""", Out("two\n")),
    Form("if_elseif_else", """
n = 3
if n = 1
  see "one"
elseif n = 3
  see "three"
else
  see "other"
ok
see nl
""", Out("three\n")),
    Form("while", """
i = 0
while i < 3
  i++
  see i
end
see nl
""", Out("123\n")),
    Form("do_again", """
i = 0
do
  i++
  see i
again i < 3
see nl
""", Out("123\n")),
    Form("for", """
for i = 1 to 3
  see i
next
see nl
""", Out("123\n")),
    Form("for_step", """
for i = 10 to 1 step -3
  see i
  see " "
next
see nl
""", Out("10 7 4 1 \n")),
    Form("for_in", """
for w in ["a", "b", "c"]
  see w
next
see nl
""", Out("abc\n")),
    Form("for_in_writes_back", """
L = [1, 2]
for x in L
  x *= 10
next
see "" + L[1] + L[2] + nl
""", Out("1020\n")),
    # The grammar has "step" only for counted loops: after a for-in list the
    # word is an ordinary name, read as a statement of the loop's body.
    Form("for_in_step", """
for w in ["a", "b", "c", "d"] step 2
  see w
next
see nl
""", Fails(R24_STEP)),
    Form("exit", """
for i = 1 to 5
  if i = 3 exit ok
  see i
next
see nl
""", Out("12\n")),
    Form("exit_count", """
for i = 1 to 3
  for j = 1 to 3
    if j = 2 exit 2 ok
    see "" + i + j
  next
next
see nl
""", Out("11\n")),
    Form("loop", """
for i = 1 to 4
  if i = 2 loop ok
  see i
next
see nl
""", Out("134\n")),
    Form("loop_count", """
for i = 1 to 2
  for j = 1 to 3
    if j = 2 loop 2 ok
    see "" + i + j
  next
  see "never"
next
see nl
""", Out("1121\n")),
    Form("exit_while", """
i = 0
while true
  i++
  if i > 2 exit ok
end
see i + nl
""", Out("3\n")),
    # loop in a do-again body runs the body again without testing the
    # condition.
    Form("loop_in_do_again", """
i = 0
do
  i++
  if i = 3 loop ok
  see i
again i < 3
see nl
""", Out("124\n")),
    Form("exit_from_try_in_loop", """
for i = 1 to 3
  try
    if i = 2 exit ok
    see i + nl
  catch
    see "never" + nl
  done
next
see "out" + nl
""", Out("1\nout\n")),
    Form("return_from_try_in_loop", """
for i = 1 to 3
  try
    if i = 2 return ok
    see i + nl
  finally
    see "f" + nl
  done
next
see "after" + nl
""", Out("1\nf\nf\n"), cells={"top": Out("1\nf\nf\n", end=False), "load": Out("1\nf\nf\n", end=False)}),
    Form("give", """
give line
see "got " + line + nl
""", Out("got hello\n"), stdin="hello\n", cells={
        # In top-level eval text a bare name is a global, and eval text makes
        # no new global.
        "top_eval": Fails(E1 + "eval: a new global `line`"),
    }),
    Form("see_and_question_mark", """
? "q"
see "s"
see nl
""", Out("q\ns\n")),
    # return leaves the function the snippet stands in; in top-level code
    # (a loaded file's top level is part of it) it ends the top level.
    Form("return", """
see "a" + nl
return
see "b" + nl
""", Out("a\n"), cells={"top": Out("a\n", end=False), "load": Out("a\n", end=False)}),
    Form("bye", """
see "a" + nl
bye
see "b" + nl
""", Out("a\n", end=False)),
    Form("eval", """
eval("see 'e' + nl")
""", Out("e\n")),
    Form("brace_block", """
o = new P
o { x = 8 }
see o.x + nl
o { see self.x + nl }
""", Out("8\n8\n"), cells={
        # The block calls the object's bracestart method by name; eval text
        # may only use names the program mentions.
        "eval": Fails("Error (E1) : eval: a name the program never mentions `bracestart`"),
    }),
    # A bare global name: top-level code and anonymous functions read it, eval
    # code finds it among the program's globals; other code refuses it.
    Form("global_bare_read", """
see gv + nl
""", Refused(RULE_A_LOCAL), prelude="gv = 7", cells={
        "top": Out("7\n"), "load": Out("7\n"), "lambda": Out("7\n"), "eval": Out("7\n"),
    }),
    Form("global_dollar", """
$gw = 1
$gw += 2
$gw++
see $gw + nl
""", Out("4\n"), prelude="$gw = 0"),
    # @ names are attributes of the method's class; a brace block of a known
    # class writes an @ name it lacks by name, which the object does not have.
    Form("at_attribute", """
@n = 1
@n += 2
see @n + nl
""", Refused(AT_OUTSIDE), cells={
        "method": Out("3\n"), "attrs": Out("3\n"),
        "brace": Fails("Error (R12) : Error in property name, property not found"),
        "top_brace": Fails("Error (R12) : Error in property name, property not found"),
        "eval": Fails("Error (E1) : eval: @attribute outside a class"),
        # Eval text in a method writes an @ name by its name id, which only a
        # name the program mentions has.
        "method_eval": Fails(E1 + "eval: a name the program never mentions `@n`"),
    }),
    Form("call_target_list", """
lst(1) = 5
see "kept" + nl
""", Out("kept\n")),
    Form("call_target_number", """
num(1) = 5
see "never" + nl
""", Fails(R34)),
    Form("ref_shares", """
a = [1]
c = ref(a)
c + 2
see len(a)
see nl
""", Out("2\n")),
    # A comparison written as a statement stores nothing.
    Form("comparison_statement", """
a = 1
a + 1 = 2
see a + nl
""", Out("1\n")),
    Form("for_dollar_global", """
for $gi = 1 to 3
  see $gi
next
see " " + $gi + nl
""", Out("123 4\n"), prelude="$gi = 0"),
    # An @ counter is an attribute of the method's class; a class's
    # attribute area declares it.
    Form("for_at_attribute", """
for @i = 1 to 3
  see @i
next
see nl
""", Refused(AT_OUTSIDE), cells={
        "method": Out("123\n"), "attrs": Out("123\n"), "eval": Fails(E1 + AT_OUTSIDE),
        # In a brace block inside a method the counter is the method's
        # attribute, but an @ name read there is the brace object's, which
        # lacks it.
        "method_brace": Fails("Error (R12) : Error in property name, property not found: @i"),
    }),
    Form("for_in_dollar_variable", """
for $w in [1, 2]
  see $w
next
""", Refused(FOR_IN_SIGIL), cells={"eval": Fails(E1 + FOR_IN_SIGIL)}),
    # A counted loop in a class's attribute area counts the attribute of
    # that name, so an inner loop over the same name is no second local.
    Form("loop_variable_reused", """
for i = 1 to 2
  for i = 1 to 2
    see i
  next
next
see nl
""", Refused(REUSE), cells={"attrs": Out("1212\n"), "eval": Fails(E1 + REUSE)}),
    Form("loop_variable_after_loop", """
for i = 1 to 2
next
see i + nl
""", Refused(ENDED), cells={"attrs": Out("3\n"), "eval": Fails(E1 + ENDED)}),
    # Every $ name that the functions a file adds mention is one of the
    # program's globals, so the increment compiles and the run finds the
    # global unassigned. A loaded file adds no top-level function of its own
    # (its statements join the main file's), and eval text can name only the
    # globals the program has: there the increment is refused.
    Form("increment_unknown_global", """
see "a" + nl
$never++
""", Fails("Error (R24) : Using uninitialized variable: $never"), cells={
        "load": Refused("$global never assigned"), "eval": Fails(E1 + "$global never assigned"),
    }),
    # Writing an item of a bare global: top-level code only.
    Form("global_element_assign", """
gl[1] = 5
see "" + $gl2 + nl
""", Refused(RULE_A_LOCAL), prelude="gl = [1, 2]\n$gl2 = 1", cells={
        "top": Out("1\n"), "load": Out("1\n"), "eval": Fails(E1 + RULE_A_LOCAL),
        "top_lambda": Out("1\n"), "top_eval": Out("1\n"),
    }),
    Form("give_element", """
v = [0]
give v[1]
""", Refused("subscript_expression"), stdin="x\n", cells={"eval": Fails(E1 + "subscript_expression")}),
    Form("exit_outside_loop", """
see "a" + nl
exit
""", Refused(TOO_MANY_LOOPS), cells={"eval": Fails(E1 + TOO_MANY_LOOPS)}),
    Form("exit_count_too_large", """
for i = 1 to 2
  for j = 1 to 2
    exit 3
  next
next
""", Refused(TOO_MANY_LOOPS), cells={"eval": Fails(E1 + TOO_MANY_LOOPS)}),
    # &= has no arithmetic of its own in assignments.
    Form("compound_bitwise", """
a = 6
a &= 3
see a + nl
""", Refused("assignment_expression"), cells={"eval": Fails(E1 + "assignment_expression")}),
    # A letter is written only into a text that a local holds: in top-level
    # code s is a global, in a class's attribute area an attribute.
    Form("text_letter_assign", """
s = "abc"
s[2] = "X"
see s + nl
""", Out("aXc\n"), cells={"top": Fails(LETTER_NOT_LOCAL), "load": Fails(LETTER_NOT_LOCAL),
                          "attrs": Fails(LETTER_NOT_LOCAL), "top_eval": Fails(LETTER_NOT_LOCAL)}),
    Form("append_to_element", """
m = [[1], [2]]
m[1] + 5
see "" + len(m[1]) + m[1][2] + nl
""", Out("25\n")),
    Form("new_with_block", """
o = new P { x = 3 }
see o.x + nl
""", Out("3\n"), cells={"eval": Fails(E1 + "eval: `new K { ... }` inside eval")}),
    Form("method_call_statement", """
q = new Q
q.hello()
""", Out("hello\n")),
    # An increment takes a name or an item, not a member.
    Form("member_increment", """
o = new P
o.x++
""", Refused("member_expression"), cells={"eval": Fails(E1 + "member_expression")}),
    # A load inside a block of top-level code runs the loaded file's top
    # level there. A load inside a function or class body is not followed at
    # all; one inside an anonymous function of top-level code loads the file,
    # whose top level then runs only at that load, where the load itself does
    # nothing (it stands in no top-level code); eval text loads nothing.
    Form("load_inside_if", """
if true
  load "inner.zuze"
ok
see "after" + nl
""", Out("after\n"), files={"inner.zuze": 'see "inner" + nl\n'}, cells={
        "top": Out("inner\nafter\n"), "load": Out("inner\nafter\n"), "top_brace": Out("inner\nafter\n"),
    }),
    # Expressions kept only for their effect.
    Form("value_statements", """
a = 2
a * 3
show(1)
not a
see "v" + nl
""", Out("show1\nv\n")),
    Form("braced_control", """
n = 1
if n = 1 { see "a" }
while n < 3 { n++ }
for i = 1 to 2 { see i }
see n + nl
""", Out("a123\n")),
    Form("nested_lambda", """
f = func {
  g = func a { return a + 1 }
  return call g(1)
}
see call f()
see nl
""", Out("2\n"), cells={"eval": Fails(NOT_LOWERED)}),
    # An increment used as a value gives the new value.
    Form("increment_as_value", """
n = 1
m = n++ + 10
see "" + m + " " + n + nl
""", Out("12 2\n")),
    # exit inside a switch leaves the loop around it.
    Form("switch_exit_in_loop", """
for i = 1 to 5
  switch i
  on 3
    exit
  other
    see i
  off
next
see nl
""", Out("12\n")),
    # Inside a brace block a bare call reaches the object's method.
    Form("brace_bare_call", """
q = new Q
q { hello() }
""", Out("hello\n"), cells={
        "eval": Fails("Error (E1) : eval: a name the program never mentions `bracestart`"),
    }),
    # A class with a setter method stores through it, from outside the class.
    Form("member_assign_setter", """
r = new R
r.v = 2
see r.v + nl
""", Out("20\n")),
    Form("brace_assign_setter", """
r = new R
r { v = 3 }
see r.v + nl
""", Out("30\n"), cells={
        "eval": Fails("Error (E1) : eval: a name the program never mentions `bracestart`"),
    }),
    Form("exit_from_catch", """
for i = 1 to 3
  try
    raise("x" + i)
  catch
    see cCatchError + nl
    if i = 2 exit ok
  done
next
see "out" + nl
""", Out("x1\nx2\nout\n")),
    Form("raise_in_catch", """
try
  try
    raise("in")
  catch
    raise("re")
  done
catch
  see cCatchError + nl
done
""", Out("re\n")),
    # A caught error inside a loop leaves the loop's own registers alone (eval
    # text meets the catch's hidden variables while the loop is open).
    Form("catch_in_for_in", """
for w in ["a", "b"]
  try
    raise(w)
  catch (e)
    see e
  done
next
see nl
""", Out("ab\n")),
    Form("give_in_loop", """
for i = 1 to 2
  give line
  see "" + i + line + nl
next
""", Out("1a\n2b\n"), stdin="a\nb\n", cells={"top_eval": Fails(E1 + "eval: a new global `line`")}),
    Form("for_in_inside_for", """
for i = 1 to 2
  for w in ["x", "y"]
    see w
  next
next
see nl
""", Out("xyxy\n")),
    Form("for_in_inside_switch", """
n = 2
switch n
on 2
  for w in ["p", "q"]
    see w
  next
off
see nl
""", Out("pq\n")),
]

# Vantra forms: the same statements in a .vesk program, run in the vesk_
# contexts (main.vesk's top level, a function, a method of a class).
VESK_HELPERS = """
class Amt
	nV = 0
	tOps = ""
	def init(nStart)
		nV = nStart
	end
	def operator(tOp, oOther)
		oSum = new Amt(0)
		oSum.tOps = tOps + tOp
		if tOp = "+"
			oSum.nV = nV + oOther.nV
		elseif tOp = "-"
			oSum.nV = nV - oOther.nV
		elseif tOp = "*"
			oSum.nV = nV * oOther.nV
		elseif tOp = "/"
			oSum.nV = nV / oOther.nV
		elseif tOp = "%"
			oSum.nV = nV % oOther.nV
		end
		return oSum
	end
	def Shown
		return String(nV) + " " + tOps
	end
end
class Box
	dV = 10.00
	fV = 3.5f
	tV = "ab"
end
"""
# The attributes of the class whose method is the vesk_method context.
VESK_CTX_ATTRIBUTES = """
	dV = 10.00
	fV = 3.5f
	tV = "ab"
	oV = new Amt(100)
"""

VESK_FORMS = [
    # 17 += 3, -= 5, *= 4, %= 7 is 4; /= 8 makes the decimal 0.5.
    Form("vesk_compound_integer", """
nA = 17
nA += 3
nA -= 5
nA *= 4
nA %= 7
print nA
nA /= 8
print nA
""", Out("4\n0.5\n"), dialect="vesk"),
    Form("vesk_compound_decimal", """
dA = 10.00
dA += 2.5
dA -= 0.25
dA *= 2
dA /= 4
dA %= 4
print dA
""", Out("2.125\n"), dialect="vesk"),
    Form("vesk_compound_float", """
fA = 3.5f
fA += 1.0f
fA -= 0.25f
fA *= 2.0f
fA /= 4.0f
fA %= 2.0f
print fA
""", Out("0.125\n"), dialect="vesk"),
    Form("vesk_compound_text", """
tA = "ab"
tA += "cd"
print tA
""", Out("abcd\n"), dialect="vesk"),
    # 10 - 3 + 3, * 3, / 3, % 3 is 1; the operator method gets each operator.
    Form("vesk_compound_object", """
oA = new Amt(10)
oA -= new Amt(3)
oA += new Amt(3)
oA *= new Amt(3)
oA /= new Amt(3)
oA %= new Amt(3)
print oA.Shown()
""", Out("1 -+*/%\n"), dialect="vesk"),
    Form("vesk_compound_items_and_members", """
vA = [10.00, 3.5f, new Amt(10), "ab"]
vA[1] -= 0.25
vA[2] -= 0.5f
vA[3] -= new Amt(4)
vA[4] += "cd"
oB = new Box
oB.dV -= 0.25
oB.fV *= 2.0f
oB.tV += "cd"
print vA[1]
print vA[2]
print vA[3].Shown()
print vA[4]
print oB.dV
print oB.fV
print oB.tV
""", Out("9.75\n3\n6 -\nabcd\n9.75\n7\nabcd\n"), dialect="vesk"),
    # The method's own attributes through this; outside a method this is
    # refused.
    Form("vesk_compound_this", """
this.dV -= 0.25
this.dV *= 2
this.fV -= 0.5f
this.oV -= new Amt(4)
this.tV += "cd"
print this.dV
print this.fV
print this.oV.Shown()
print this.tV
""", Refused("self"), cells={"vesk_method": Out("19.50\n3\n96 -\nabcd\n")}, dialect="vesk"),
    Form("vesk_catch_methods", """
try
	Raise("bad")
catch eErr
	print eErr.Message() + "|" + eErr.Code() + "|" + eErr.Cause() + "|" + eErr.Span()[1][1]
end
""", Out("bad|||file\n"), dialect="vesk"),
]
FORMS += VESK_FORMS


def indent(code, by):
    return "\n".join((" " * by + line) if line else line for line in code)


def join(*parts):
    return "\n".join(part for part in parts if part) + "\n"


def helpers(form, extra_class=""):
    return join(HELPER_FUNCS.strip("\n"), form.helpers, HELPER_CLASSES.strip("\n"), form.classes, extra_class)


def indent_tabs(code, by):
    return "\n".join(("\t" * by + line) if line else line for line in code)


def wrap_vesk(context, form):
    """The files of a Vantra cell: {name: text}; the main file is main.vesk."""
    code = form.code
    end = 'print "end"'
    helpers = VESK_HELPERS.strip("\n")
    if context == "vesk_top":
        return {"main.vesk": join(form.prelude, indent_tabs(code, 0), end, helpers)}
    if context == "vesk_func":
        return {"main.vesk": join(form.prelude, "Run()", end, "func Run", indent_tabs(code, 1), "end", helpers)}
    if context == "vesk_method":
        return {"main.vesk": join(form.prelude, "oCtx = new Ctx", "oCtx.Run()", end, helpers, "class Ctx",
                                  VESK_CTX_ATTRIBUTES.strip("\n"), "\tdef Run", indent_tabs(code, 2), "\tend", "end")}
    raise ValueError(context)


def main_file(context):
    return "main.vesk" if dialect_of(context) == "vesk" else "main.zuze"


def wrap(context, form):
    """The files of one cell: {name: text}; the main file is main.zuze (main.vesk for Vantra)."""
    if dialect_of(context) == "vesk":
        return wrap_vesk(context, form)
    code = form.code
    end = 'see "end" + nl'
    if context == "top":
        return {"main.zuze": join(form.prelude, indent(code, 0), end, helpers(form))}
    if context == "func":
        return {"main.zuze": join(form.prelude, "run()", end, "func run", indent(code, 2), helpers(form))}
    if context == "method":
        return {"main.zuze": join(form.prelude, "c = new Ctx", "c.run()", end, helpers(form),
                                  "class Ctx", "  func run", indent(code, 4))}
    if context == "attrs":
        return {"main.zuze": join(form.prelude, "c = new Ctx", end, helpers(form),
                                  "class Ctx", indent(code, 2))}
    if context == "brace":
        return {"main.zuze": join(form.prelude, "run()", end, "func run", "  bx = new Box",
                                  "  bx {", indent(code, 4), "  }",
                                  helpers(form, "class Box\n  tag = \"box\""))}
    if context == "lambda":
        return {"main.zuze": join(form.prelude, "run()", end, "func run", "  fn = func {",
                                  indent(code, 4), "  }", "  call fn()", helpers(form))}
    if context == "eval":
        text = "\n".join(code)
        assert "`" not in text
        return {"main.zuze": join(form.prelude, "run()", end, "func run",
                                  "  eval(`" + text + "`)", helpers(form))}
    if context == "top_brace":
        return {"main.zuze": join(form.prelude, "bx = new Box", "bx {", indent(code, 2), "}", end,
                                  helpers(form, "class Box\n  tag = \"box\""))}
    if context == "top_lambda":
        return {"main.zuze": join(form.prelude, "fn = func {", indent(code, 2), "}", "call fn()", end,
                                  helpers(form))}
    if context == "top_eval":
        text = "\n".join(code)
        assert "`" not in text
        return {"main.zuze": join(form.prelude, "eval(`" + text + "`)", end, helpers(form))}
    if context == "method_eval":
        text = "\n".join(code)
        assert "`" not in text
        return {"main.zuze": join(form.prelude, "c = new Ctx", "c.run()", end, helpers(form),
                                  "class Ctx", "  func run", "    eval(`" + text + "`)")}
    if context == "method_brace":
        return {"main.zuze": join(form.prelude, "c = new Ctx", "c.run()", end, helpers(form, "class Box\n  tag = \"box\""),
                                  "class Ctx", "  func run", "    bx = new Box", "    bx {", indent(code, 6), "    }")}
    if context == "method_lambda":
        return {"main.zuze": join(form.prelude, "c = new Ctx", "c.run()", end, helpers(form),
                                  "class Ctx", "  func run", "    fn = func {", indent(code, 6), "    }",
                                  "    call fn()")}
    if context == "lambda_eval":
        text = "\n".join(code)
        assert "`" not in text
        return {"main.zuze": join(form.prelude, "run()", end, "func run", "  fn = func {",
                                  "    eval(`" + text + "`)", "  }", "  call fn()", helpers(form))}
    if context == "load":
        return {"main.zuze": join(form.prelude, 'load "other.zuze"', end, helpers(form)),
                "other.zuze": join(indent(code, 0))}
    raise ValueError(context)


def write_cell(folder, context, form):
    os.makedirs(folder, exist_ok=True)
    for name, text in list(wrap(context, form).items()) + list(form.files.items()):
        with open(os.path.join(folder, name), "w", newline="\n") as f:
            f.write(text)
    if form.stdin:
        with open(os.path.join(folder, "stdin.txt"), "w", newline="\n") as f:
            f.write(form.stdin)


def run_cell(vesk, context, form):
    folder = tempfile.mkdtemp(prefix="vesk-matrix-")
    try:
        write_cell(folder, context, form)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "LANG": "C.UTF-8",
               "VESK_NOCACHE": "1"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        try:
            result = subprocess.run([vesk, main_file(context)], cwd=folder, input=form.stdin.encode(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=TIMEOUT_SECONDS, env=env)
        except subprocess.TimeoutExpired:
            return "", "timed out", -1
        return (result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace"),
                result.returncode)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def selected(args):
    """The cells to run: (context, form) pairs of the same dialect."""
    contexts = [c for c in ALL_CONTEXTS if not args.context or c in args.context.split(",")]
    forms = [f for f in FORMS if not args.form or f.name in args.form.split(",")]
    if args.context and len(contexts) != len(args.context.split(",")):
        sys.exit("unknown context in %s" % args.context)
    if args.form and len(forms) != len(args.form.split(",")):
        sys.exit("unknown form in %s" % args.form)
    return [(c, f) for c in contexts for f in forms if f.dialect == dialect_of(c)]


def command_run(args):
    args.vesk = os.path.abspath(args.vesk)
    cells = sample.sweep(selected(args), "cells", key=lambda cell: f"{cell[0]}/{cell[1].name}")
    failed = 0
    known = 0
    count = 0
    for context, form in cells:
        count += 1
        expect = form.expectation(context)
        stdout, stderr, code = run_cell(args.vesk, context, form)
        good = expect.check(stdout, code)
        if isinstance(expect, Known):
            known += 1
            state = "known fault, now passes: remove the mark" if good else "known fault"
            print("KNOWN %s/%s: %s [%s]" % (context, form.name, expect.reason, state))
            continue
        if good and not args.verbose:
            continue
        if good:
            print("ok   %s/%s" % (context, form.name))
            continue
        failed += 1
        print("FAIL %s/%s" % (context, form.name))
        print("  expected: %s" % expect.describe())
        print("  got (exit %d): %r" % (code, stdout))
        if stderr.strip():
            print("  stderr: %r" % stderr)
        print("  program:")
        for name, text in wrap(context, form).items():
            print("    == %s" % name)
            for line in text.rstrip("\n").split("\n"):
                print("    " + line)
    print("%d cells (%d forms, %d contexts): %d failed, %d known faults"
          % (count, len({f.name for _, f in cells}), len({c for c, _ in cells}), failed, known))
    return 1 if failed else 0


def command_write(args):
    for context, form in selected(args):
        folder = os.path.join(args.dir, context, form.name)
        write_cell(folder, context, form)
        with open(os.path.join(folder, "expected.txt"), "w") as f:
            f.write(form.expectation(context).describe() + "\n")
    return 0


def command_list(args):
    print("contexts: " + " ".join(ALL_CONTEXTS))
    for form in FORMS:
        marks = ", ".join("%s: %s" % (c, e.describe()) for c, e in form.cells.items())
        print("%-24s %s%s" % (form.name, form.expect.describe(), ("  [" + marks + "]") if marks else ""))
    cells = sum(1 for c in ALL_CONTEXTS for f in FORMS if f.dialect == dialect_of(c))
    print("%d forms, %d contexts: %d cells" % (len(FORMS), len(ALL_CONTEXTS), cells))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("vesk")
    run.add_argument("--context")
    run.add_argument("--form")
    run.add_argument("-v", "--verbose", action="store_true")
    write = sub.add_parser("write")
    write.add_argument("dir")
    write.add_argument("--context")
    write.add_argument("--form")
    sub.add_parser("list")
    args = parser.parse_args()
    return {"run": command_run, "write": command_write, "list": command_list}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
