// Builtins compiled to the machine's own instructions. add, insert and del
// change a list variable in place; len, substr, ascii and floor use what
// the compiler knows of their arguments' kinds; isglobal, classname,
// parentclassname and raise need a name or a position at compile time.
#include "compiler/body/builtins_inline.h"

#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

// The numbers handed to bcall to pick the substr builtin by its count of arguments, two to four.
constexpr int32_t kBuiltinSubstr2 = 69;
constexpr int32_t kBuiltinSubstr3 = 70;
constexpr int32_t kBuiltinSubstr4 = 71;

Err fresh(ProgramBuilder& b, uint8_t* reg) { return alloc_temp_register(b, reg); }

// A fresh temporary with the expression compiled into it.
Err compile_into_fresh(ProgramBuilder& b, const SourceNode& n, uint8_t* reg) {
  VESK_TRY(fresh(b, reg));
  return compile_expression(b, n, *reg);
}

// The text is passed with its quotes, as source would write it: the empty text is the two
// characters "".
Err text_constant(ProgramBuilder& b, Text quoted, uint32_t* k) { return intern_text_constant(b, quoted, k); }

Err load_empty_text(ProgramBuilder& b, uint8_t target) {
  uint32_t k = 0;
  VESK_TRY(text_constant(b, "\"\"", &k));
  return emit(b, op::loadk, target, 0, 0, int32_t(k));
}

// Whether the call stands alone as a statement, so that its value is never
// read.
bool value_is_dropped(const SourceNode& call) {
  // Parentheses are climbed first, so `(add(x, 1))` alone on a line counts as dropped just as
  // `add(x, 1)` does.
  SourceNode parent = node_parent_with_source(call);
  while (is_kind(parent, NodeKind::ParenthesizedExpression)) parent = node_parent_with_source(parent);
  return is_kind(parent, NodeKind::ExpressionStatement);
}

// Refuses the statement at a bare name that is neither a local nor a global
// of top-level code.
Err refuse_bare_name(ProgramBuilder& b, const SourceNode& n) {
  // Both ways refuse; only a name already known as a global gets the Rule A cause.
  if (find_global_name(b, node_text(n), nullptr)) {
    refuse_node_because(b, n, "bare name is not a local (Rule A)");
    return Err::Unsupported;
  }
  return refuse_node(b, n);
}

// Tells list_place who asks, since add differs in two cases: a name without a local in eval code,
// and an @name that the class lacks.
enum class ListUse { Add, Insert, Del };

// Where add, insert and del find their list.
struct ListPlace {
  uint8_t reg = 0;
  bool borrowed = false;  // fetched with ggetw or gattrw: cleared after the change
  bool is_local = false;
  bool missing = false;   // an unknown global: the r24 check stands for the call
  uint8_t missing_reg = 0;
};

// The shape of the argument decides. An expression that is no plain name goes into a temporary, a
// global or @attribute is borrowed into one, and a local is used in its own register, so a change
// reaches the variable with no write back.
Err list_place(ProgramBuilder& b, const SourceNode& arg, ListUse use, ListPlace* place) {
  if (!is_kind(arg, NodeKind::Identifier)) {
    return compile_into_fresh(b, arg, &place->reg);
  }
  Text s = node_text(arg);
  bool global = is_dollar_name(s) || is_top_level_free_name(b, s);
  // In eval code, add compiles a name that has no `$` and no local as an ordinary read, so nothing
  // is borrowed; insert and del go on to the lookups below.
  if (use == ListUse::Add && b.eval_marker != 0 && find_local(b, s) == nullptr) {
    if (!is_dollar_name(s)) return compile_into_fresh(b, arg, &place->reg);
    global = true;
  }
  if (global) {
    uint32_t g = 0;
    if (!find_global_name(b, s, &g)) {
      // Checked when it runs: the name may have been made by eval text.
      uint16_t id = 0;
      VESK_TRY(intern_name(b, s, &id));
      VESK_TRY(fresh(b, &place->missing_reg));
      place->missing = true;
      // Callers must test `missing` before using `reg`: it still holds its default 0, which is a
      // real register and not this list.
      return emit(b, op::r24, place->missing_reg, 0, 0, id);
    }
    VESK_TRY(fresh(b, &place->reg));
    place->borrowed = true;
    return emit(b, op::ggetw, place->reg, 0, 1, int32_t(g));
  }
  // A lone `@` is too short to name an attribute and falls through to the lookup of locals.
  if (s.size() >= 2 && s[0] == '@') {
    SlotAnswer attribute = find_class_attribute(b, s);
    if (!attribute.found) {
      if (use == ListUse::Add) return refuse_node(b, arg);
      refuse_node_because(b, arg, "@attribute outside a class");
      return Err::Unsupported;
    }
    VESK_TRY(fresh(b, &place->reg));
    place->borrowed = true;
    return emit(b, op::gattrw, place->reg, 0, 0, int32_t(attribute.slot));
  }
  LocalRecord* local = find_local(b, s);
  if (local == nullptr) return refuse_bare_name(b, arg);
  place->reg = local->reg;
  place->is_local = true;
  return Err::Ok;
}

// The value of add and del: the list they changed (a counted reference).
Err give_list(ProgramBuilder& b, const SourceNode& call, const ListPlace& place, uint8_t target) {
  // A dropped value leaves `target` unwritten and saves the extra reference to the list.
  if (value_is_dropped(call)) return Err::Ok;
  uint8_t from = place.missing ? place.missing_reg : place.reg;
  return emit(b, op::move, target, from, 1, 0);
}

// Must come after give_list, which still reads the list from this register. Only borrowed
// registers are overwritten; doing this to a local would lose the variable itself.
Err release_place(ProgramBuilder& b, const ListPlace& place) {
  if (!place.borrowed) return Err::Ok;
  return emit(b, op::loadi, place.reg, 1, 0, 0);
}

Err compile_add(ProgramBuilder& b, const SourceNode& call, const SourceNode& args, uint8_t target) {
  SourceNode value = named(args, 1);
  ListPlace place;
  VESK_TRY(list_place(b, named(args, 0), ListUse::Add, &place));
  // With an unknown global no code is made for the value: in `add($x, f())` the call of f is left
  // out.
  if (place.missing) return give_list(b, call, place, target);
  uint8_t v = 0;
  VESK_TRY(compile_into_fresh(b, value, &v));
  // The copy has to be made before the push, so that the list receives the copy and not the value
  // that was read.
  if (read_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, v, 0, 0, 0));
  VESK_TRY(emit(b, op::vpush, place.reg, v, 1, 1));
  VESK_TRY(give_list(b, call, place, target));
  return release_place(b, place);
}

Err compile_insert(ProgramBuilder& b, const SourceNode& args, uint8_t target) {
  SourceNode value = named(args, 2);
  ListPlace place;
  VESK_TRY(list_place(b, named(args, 0), ListUse::Insert, &place));
  if (place.missing) return Err::Ok;
  uint8_t i = 0, v = 0;
  VESK_TRY(compile_into_fresh(b, named(args, 1), &i));
  VESK_TRY(compile_into_fresh(b, value, &v));
  if (read_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, v, 0, 0, 0));
  VESK_TRY(emit(b, op::vins, place.reg, i, v, 0));
  VESK_TRY(release_place(b, place));
  // Unlike add and del, insert gives the empty text, and it loads it even where the value is
  // dropped.
  return load_empty_text(b, target);
}

Err compile_del(ProgramBuilder& b, const SourceNode& call, const SourceNode& args, uint8_t target) {
  ListPlace place;
  VESK_TRY(list_place(b, named(args, 0), ListUse::Del, &place));
  if (place.missing) return give_list(b, call, place, target);
  uint8_t i = 0;
  VESK_TRY(compile_into_fresh(b, named(args, 1), &i));
  VESK_TRY(emit(b, op::vdel, place.reg, i, 0, 0));
  // The value is the list after the removal, not the element taken out.
  VESK_TRY(give_list(b, call, place, target));
  return release_place(b, place);
}

Err compile_len(ProgramBuilder& b, const SourceNode& arg, uint8_t target) {
  uint8_t r = 0;
  VESK_TRY(compile_operand(b, arg, &r));
  // A kind known now picks the direct instruction. Any other kind, a number included, is left to
  // dlen.
  uint8_t k = expression_kind(b, arg);
  if (k == kKindList) return emit(b, op::vlen, target, r, 0, 0);
  if (k == kKindText) return emit(b, op::slen, target, r, 0, 0);
  return emit(b, op::dlen, target, r, 0, 1);
}

// floor(x / y) of two numbers: one whole division. Anything else is the
// builtin floor.
bool whole_division(const ProgramBuilder& b, const SourceNode& arg) {
  // Both operands must be known as numbers. With 7 and 2, `floor(x / y)` becomes one idiv giving
  // 3; if either kind is unknown, the call stays with the builtin.
  SourceNode x = arg;
  return is_kind(x, NodeKind::BinaryExpression) && named_count(x) >= 2 && operator_of(x) == "/" &&
         expression_kind(b, named(x, 0)) == kKindNumber && expression_kind(b, named(x, 1)) == kKindNumber;
}

Err compile_floor_division(ProgramBuilder& b, const SourceNode& arg, uint8_t target) {
  uint8_t t = 0;
  VESK_TRY(fresh(b, &t));
  // The left operand is built in `target` itself, which saves a temporary. It is written before
  // the right operand is compiled, so `target` must not be a register that the right one reads.
  VESK_TRY(compile_expression(b, named(arg, 0), target));
  VESK_TRY(compile_expression(b, named(arg, 1), t));
  return emit(b, op::idiv, target, target, t, 0);
}

Err compile_isglobal(ProgramBuilder& b, const SourceNode& call, const SourceNode& arg, uint8_t target) {
  SourceNode n = arg;
  if (is_kind(n, NodeKind::Symbol) && named_count(n) >= 1) n = named(n, 0);
  if (!is_kind(n, NodeKind::Identifier) && !is_kind(n, NodeKind::String)) {
    refuse_node_because(b, call, "isGlobal needs a literal name");
    return Err::Unsupported;
  }
  Text name = node_text(n);
  // Quotes and colons go from both ends, so `"$g"` and `':$g'` both look up `$g`. A name made only
  // of them ends up empty, which is why each loop tests for that first.
  auto stripped = [](char c) { return c == '"' || c == '\'' || c == ':'; };
  while (!name.empty() && stripped(name.front())) name.remove_prefix(1);
  while (!name.empty() && stripped(name.back())) name.remove_suffix(1);
  uint32_t g = 0;
  // A known global is still tested when the line runs; an unknown name is answered 0 here. In the
  // first pass a global set further down may not be known yet, but that code is cut and the second
  // pass compiles with all of them found.
  if (find_global_name(b, name, &g)) return emit(b, op::isglob, target, 0, 0, int32_t(g));
  return emit(b, op::loadi, target, 0, 0, 0);
}

// classname and parentclassname: the argument always runs (its effects and
// read checks), then the machine names its class.
Err compile_class_name(ProgramBuilder& b, const SourceNode& arg, uint8_t target, bool parent) {
  uint8_t t = 0;
  VESK_TRY(compile_into_fresh(b, arg, &t));
  uint32_t k = 0;
  VESK_TRY(text_constant(b, "\"Bad parameter type!\"", &k));
  // One instruction serves both builtins: the operand after the argument's register is 1 for the
  // parent's class and 0 for the object's own.
  return emit(b, op::clsname, target, t, parent ? 1 : 0, int32_t(k));
}

Err compile_raise(ProgramBuilder& b, const SourceNode& call, const SourceNode& arg, uint8_t target) {
  uint8_t t = 0;
  VESK_TRY(compile_into_fresh(b, arg, &t));
  // Set after the argument is compiled, so that a position set while compiling it does not stay in
  // force for the trap.
  set_statement_position(b, call);
  VESK_TRY(emit(b, op::trap, t, 1, 0, 0));
  return emit(b, op::loadi, target, 0, 0, 0);
}

// The count of arguments picks the form; with two, the kind of the second decides as well. Any
// count is handled here, so substr never reaches the ordinary call.
Err compile_substr(ProgramBuilder& b, const SourceNode& args, uint32_t n, uint8_t target) {
  if (n == 2 || n == 3) {
    uint8_t t1 = 0, t2 = 0;
    VESK_TRY(compile_into_fresh(b, named(args, 0), &t1));
    VESK_TRY(compile_into_fresh(b, named(args, 1), &t2));
    if (n == 3) {
      uint8_t t3 = 0;
      VESK_TRY(compile_into_fresh(b, named(args, 2), &t3));
      // bcall gets only the first register and a count, so the arguments must lie side by side.
      // That is why each is compiled into a fresh temporary, in order.
      return emit(b, op::bcall, target, t1, 3, kBuiltinSubstr3);
    }
    // `substr(s, "b")` becomes a search with sfind and `substr(s, 2)` calls the builtin. When the
    // kind is unknown, substr2d gets both values and the error text, and the choice waits until
    // the line runs.
    uint8_t k = expression_kind(b, named(args, 1));
    if (k == kKindText) return emit(b, op::sfind, target, t1, t2, 0);
    if (k == kKindNumber) return emit(b, op::bcall, target, t1, 2, kBuiltinSubstr2);
    uint32_t bad = 0;
    VESK_TRY(text_constant(b, "\"Bad parameter type!\"", &bad));
    return emit(b, op::substr2d, target, t1, t2, int32_t(bad));
  }
  // The register that the loop's first argument will take; it has to be noted before anything is
  // allocated.
  uint8_t first = b.next_temp;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r = 0;
    VESK_TRY(compile_into_fresh(b, named(args, i), &r));
  }
  if (n == 4) {
    VESK_TRY(check_register(b, first));
    return emit(b, op::bcall, target, first, 4, kBuiltinSubstr4);
  }
  // Reached with no argument, one, or more than four. Those given were compiled above, so in
  // `substr(f())` f still runs before the trap.
  uint8_t t = 0;
  VESK_TRY(fresh(b, &t));
  uint32_t k = 0;
  VESK_TRY(text_constant(b, "\"Bad parameters count!\"", &k));
  VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
  return emit(b, op::trap, t, 0, 0, 0);
}

// ascii(s[i]) of a text s: the letter's code without making the letter.
bool text_letter(const ProgramBuilder& b, const SourceNode& arg) {
  // Exactly one index, and a value known to be text; anything else goes to the ordinary builtin.
  return is_kind(arg, NodeKind::SubscriptExpression) && named_count(arg) == 2 &&
         expression_kind(b, named(arg, 0)) == kKindText;
}

Err compile_ascii_letter(ProgramBuilder& b, const SourceNode& arg, uint8_t target) {
  uint8_t s = 0, i = 0;
  SourceNode text = named(arg, 0);
  // A local text is read where it lies. Any other text is built in `target`, which sgetb then
  // reads as its source and overwrites with the code.
  if (is_kind(text, NodeKind::Identifier) && find_local(b, node_text(text)) != nullptr) {
    VESK_TRY(compile_operand(b, text, &s));
  } else {
    s = target;
    VESK_TRY(compile_expression(b, text, target));
  }
  VESK_TRY(compile_operand(b, named(arg, 1), &i));
  return emit(b, op::sgetb, target, s, i, 0);
}

// FAbs and Dec of the strict dialect are refused in favour of the builtins
// whose names say what they do.
Err compile_strict_refused(ProgramBuilder& b, const SourceNode& call, Text name, uint8_t target) {
  // The refusal travels through `pending_cause`, not the returned status, which stays that of
  // loading the empty text. A cause noted earlier is kept, so the first one found is the one
  // reported.
  if (b.strict && !name.empty() && b.pending_cause.empty()) {
    b.pending_cause = names_equal(name, "fabs")
                          ? "`FAbs` takes only a float: write Abs(x); written"
                          : "`Dec` reads hex text, and its name says decimal: write FromHex(t); written";
    b.pending_cause_span = name;
  }
  (void)call;
  return load_empty_text(b, target);
}

}  // namespace

// Tries each builtin by name and count of arguments. `handled` is true from the start, so it is
// also true when a helper fails; the caller must look at the status as well.
Err compile_inline_builtin(ProgramBuilder& b, const SourceNode& call, Text name, const SourceNode& args,
                           uint8_t target, bool* handled) {
  *handled = true;
  TempMark mark(b);
  uint32_t n = named_count(args);
  // Only len and add are refused for a wrong count. Others, such as insert with two arguments,
  // match no line below and are left to the caller.
  if ((names_equal(name, "len") && n != 1) || (names_equal(name, "add") && n < 2)) {
    refuse_node_because(b, call, "a builtin called with the wrong number of arguments");
    return Err::Unsupported;
  }
  if (names_equal(name, "len")) return compile_len(b, named(args, 0), target);
  if (names_equal(name, "floor") && n == 1 && whole_division(b, named(args, 0))) {
    return compile_floor_division(b, named(args, 0), target);
  }
  if (names_equal(name, "add")) return compile_add(b, call, args, target);
  if (names_equal(name, "isglobal") && n == 1) return compile_isglobal(b, call, named(args, 0), target);
  if (names_equal(name, "classname") && n == 1) return compile_class_name(b, named(args, 0), target, false);
  if (names_equal(name, "parentclassname") && n == 1) return compile_class_name(b, named(args, 0), target, true);
  if (names_equal(name, "insert") && n == 3) return compile_insert(b, args, target);
  if (names_equal(name, "del") && n == 2) return compile_del(b, call, args, target);
  if (names_equal(name, "raise") && n == 1) return compile_raise(b, call, named(args, 0), target);
  if (names_equal(name, "substr")) return compile_substr(b, args, n, target);
  if (names_equal(name, "ascii") && n == 1 && text_letter(b, named(args, 0))) {
    return compile_ascii_letter(b, named(args, 0), target);
  }
  // Depends on the source that holds the call, so the same name in a file that is not strict stays
  // an ordinary call.
  if ((names_equal(name, "fabs") || names_equal(name, "dec")) && is_strict_source(b, call.source)) {
    return compile_strict_refused(b, call, name, target);
  }
  // Traps with the same operands as raise, but sets no statement position first.
  if (names_equal(name, "FvrRaise") && n == 1) {
    uint8_t t = 0;
    VESK_TRY(compile_into_fresh(b, named(args, 0), &t));
    return emit(b, op::trap, t, 1, 0, 0);
  }
  *handled = false;
  // No instruction has been emitted on the way here, so the caller can compile the call from the
  // beginning. Ok with `handled` false means not taken, not done.
  return Err::Ok;
}

}  // namespace vesk
