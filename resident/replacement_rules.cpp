// The rules for replacing what a running program holds: how a replacement
// is compared with what it replaces, the wording of each refusal (into the
// thread's 512-byte buffer, a short fixed reason when it does not fit), and
// the starting values that attributes gained by a replaced class take in the
// objects made before it.
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/strict/strict.h"
#include "resident/resident_internal.h"

namespace vesk {

namespace {

// Fixed wordings that or_fallback returns when the full sentence does not fit the reason buffer.
// They are literals, so unlike a worded reason they stay valid after the buffer is written again.
constexpr std::string_view kNotDeclaredOnce = "a gained attribute is not declared once";
constexpr std::string_view kRunsCode = "a gained attribute's starting value is not a constant";
constexpr std::string_view kHasSubclasses = "a class with subclasses gains attributes";
constexpr std::string_view kUsedInRegion = "a gained attribute is used in the class region";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same text, so it lives as long as `t` does. A text made up of
// blanks comes back empty.
std::string_view trimmed(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// Unsigned decimal into `out` (24 bytes).
std::string_view decimal(char* out, uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes are enough. The digits come out last
  // first: 305 is stored as 5, 0, 3 and then reversed into `out`. The do-while makes zero print as
  // "0" instead of nothing.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  // The view points into the caller's `out`, which must stay alive and unchanged until the text
  // has been copied.
  return std::string_view(out, size_t(n));
}

std::string_view or_fallback(const WordedReason& w, std::string_view fallback) { return w.fits ? w.text : fallback; }

bool is_identifier_named(const SourceNode& n, std::string_view name) {
  return is_kind(n, NodeKind::Identifier) && names_equal(node_text(n), name);
}

// The value a region statement gives the attribute it declares: `*declares`
// says whether it declares `name`; `*value` is null for a bare declaration.
void declaration_of(const SourceNode& statement, std::string_view name, bool* declares, SourceNode* value) {
  *declares = false;
  *value = SourceNode{};
  // The outputs were reset above, so each early return from here on means that the statement
  // declares nothing.
  if (!is_kind(statement, NodeKind::ExpressionStatement) || named_count(statement) == 0) return;
  SourceNode first = named(statement, 0);
  // The bare form, such as `size` alone. `*value` stays null, and check_added_attributes picks the
  // starting value for that case itself.
  if (is_identifier_named(first, name)) {
    *declares = true;
    return;
  }
  // The first named child is the target and the last is the value, so `size = 3` gives the node of
  // `3`. A chained `size = width = 3` gives the inner assignment, which evaluate_constant_start
  // then answers as not constant.
  uint32_t n = named_count(first);
  if (!is_kind(first, NodeKind::AssignmentExpression) || n < 2 || !is_identifier_named(named(first, 0), name)) return;
  *declares = true;
  *value = named(first, n - 1);
}

// The marker is recognised in two shapes: a section node of its own, or a statement holding
// nothing but the identifier `private`.
bool is_private_marker_node(const SourceNode& n) {
  if (is_kind(n, NodeKind::PrivateSection)) return true;
  if (!is_kind(n, NodeKind::ExpressionStatement) || named_count(n) != 1) return false;
  SourceNode id = named(n, 0);
  return is_kind(id, NodeKind::Identifier) && names_equal(node_text(id), "private");
}

// The class region: what runs when an object is made. Everything before the
// first method, and what follows a private marker up to the next definition.
Err collect_class_region(AllocatorRef a, const SourceNode& definition, List<SourceNode>& region) {
  // The class body flattened into one sequence. The children of a private section follow directly
  // after the section node, so the second loop meets the marker first and then its contents, just
  // as if they were written at the top level.
  List<SourceNode> members;
  uint32_t at = 0;
  for (SourceNode m : named_children(definition)) {
    if (at++ == 0) continue;  // the class name
    if (!members.push(a, m)) return Err::OutOfMemory;
    if (is_kind(m, NodeKind::PrivateSection)) {
      for (SourceNode c : named_children(m)) {
        if (!members.push(a, c)) return Err::OutOfMemory;
      }
    }
  }
  // Tells whether the statements now being passed belong to the region. With `x = 1`, a method, `y
  // = 2`, `private`, `z = 3` and another method, the region is `x = 1` and `z = 3`: the first
  // method closes it before `y`, and the marker opens it again. A parent clause is skipped without
  // changing the state.
  bool open = true;
  for (const SourceNode& m : members) {
    std::string_view type = node_type_name(m);
    if (type == "class_parent") continue;
    if (type == "function_definition" || type == "class_definition") {
      open = false;
      continue;
    }
    if (is_private_marker_node(m)) {
      open = true;
      continue;
    }
    if (open && !region.push(a, m)) return Err::OutOfMemory;
  }
  members.release(a);
  return Err::Ok;
}

// A number text as a constant of the pool: integers as integers (past 32
// bits a float outside the strict dialect, as literals compile), else the
// dialect's number rules. `*found` is false when it is no number.
Err number_constant(ProgramBuilder& b, std::string_view text, bool strict, bool negate, uint32_t* index, bool* found) {
  *found = false;
  int64_t v = 0;
  bool digits = !text.empty();
  bool last_digit = false;
  __int128 acc = 0;
  for (size_t i = 0; i < text.size() && digits; ++i) {
    char c = text[i];
    // An underscore counts as a separator between digits, so `1_000` reads as 1000. A leading,
    // doubled or trailing one fails this test, falls into the digit check below and ends the
    // integer reading.
    if (c == '_' && last_digit && i + 1 < text.size()) {
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    acc = acc * 10 + (c - '0');
    // Stopping once the magnitude passes 2^63 keeps the 128-bit sum far from overflowing, however
    // long the text is. Exactly 2^63 is let through because its negative is still a valid 64-bit
    // integer.
    if (acc > (__int128(1) << 63)) digits = false;
    last_digit = true;
  }
  // The sign decides the limit: 9223372036854775808 is accepted with `negate` and becomes
  // INT64_MIN, but without it the largest integer is one less. The negation is done in 128 bits,
  // before narrowing, so it cannot overflow.
  if (digits && last_digit && (negate ? acc <= (__int128(1) << 63) : acc <= INT64_MAX)) {
    v = negate ? int64_t(-acc) : int64_t(acc);
    *found = true;
    // The range is tested after the sign is applied. Outside the strict dialect -2147483648
    // therefore stays an integer, while 2147483648 becomes a float.
    if (strict || (v >= INT32_MIN && v <= INT32_MAX)) return intern_integer_constant(b, v, index);
    return intern_float_constant(b, double(v), index);
  }
  if (strict) return number_literal_constant_value(b, text, negate, index, found);
  double x = 0;
  // Text that is no number is not an error: the call returns Ok with `*found` still false. Digit
  // runs too large for 64 bits also arrive here and become floats.
  if (!parse_float_text(text, &x)) return Err::Ok;
  *found = true;
  return intern_float_constant(b, negate ? -x : x, index);
}

}  // namespace

// Joins the pieces in the thread's buffer, so the text returned is good until the next wording on
// the same thread. For the same reason no piece may itself point into that buffer.
WordedReason word_pieces(std::initializer_list<std::string_view> pieces) {
  char* buffer = reason_buffer();
  uint64_t length = 0;
  for (std::string_view piece : pieces) {
    // Tested before each copy, so nothing is written past the end, and a text of exactly
    // kReasonBufferSize bytes still fits since no terminator is added. When a piece does not fit,
    // the whole wording is given up and no cut-off sentence is returned.
    if (length + piece.size() > kReasonBufferSize) return WordedReason{};
    if (!piece.empty()) std::memcpy(buffer + length, piece.data(), piece.size());
    length += piece.size();
  }
  return WordedReason{std::string_view(buffer, length), true};
}

WordedReason word_function_params_change(std::string_view function, uint64_t old_count, uint64_t new_count,
                                         uint64_t calls) {
  // Each number needs its own buffer, because decimal returns a view into it and word_pieces reads
  // all three views in one call.
  char a[24], b[24], c[24];
  return word_pieces({"function ", function, " takes ", decimal(a, old_count), " parameter(s) and its replacement ",
                      decimal(b, new_count), ": the running program's calls pass ", decimal(c, calls)});
}

WordedReason word_method_params_change(std::string_view cls, std::string_view method, uint64_t old_count,
                                       uint64_t new_count, uint64_t calls) {
  char a[24], b[24], c[24];
  return word_pieces({"method ", cls, ".", method, " takes ", decimal(a, old_count),
                      " parameter(s) and its replacement ", decimal(b, new_count),
                      ": the running program's calls pass ", decimal(c, calls)});
}

// The parents arrive as ready text, so a class without one is worded by the caller, which passes
// "no parent".
WordedReason word_layout_change(std::string_view cls, uint64_t old_count, std::string_view old_parent,
                                uint64_t new_count, std::string_view new_parent) {
  char a[24], b[24];
  return word_pieces({"class ", cls, ": its objects hold ", decimal(a, old_count), " attribute(s) laid out under ",
                      old_parent, "; the replacement lays out ", decimal(b, new_count), " under ", new_parent,
                      " -- a replacement keeps the attributes, their order and the parent, and may add attributes "
                      "after them"});
}

// `runs` describes the replacement and `ran` the class it replaces. With runs true and ran false
// the sentence reads "the replacement runs code at `new` ... where the class ran none".
WordedReason word_new_code_change(std::string_view cls, bool runs, bool ran) {
  return word_pieces({"class ", cls, ": the replacement ", runs ? "runs" : "runs no",
                      " code at `new` (initial values, class-region statements) where the class ",
                      ran ? "ran some" : "ran none", "; a `new ", cls, "` compiled for the old class would not"});
}

WordedReason word_added_init(std::string_view cls) {
  return word_pieces({"class ", cls, ": the replacement adds an init where the class had none; a `new ", cls,
                      "()` compiled for the old class calls none"});
}

// Serves both failures of the count: an attribute that the region never declares and one that it
// declares twice or more.
WordedReason word_attribute_not_declared_once(std::string_view cls, std::string_view attribute) {
  return word_pieces({"class ", cls, ": the attribute ", attribute, " it gains is not declared once as `", attribute,
                      "` or `", attribute,
                      " = <constant>` in its class region -- the objects made before it need its starting value "
                      "without running code"});
}

// `value` is the source text of the expression, so a long one can overflow the buffer, and the
// caller then answers with kRunsCode.
WordedReason word_attribute_runs_code(std::string_view cls, std::string_view attribute, std::string_view value) {
  return word_pieces({"class ", cls, ": the attribute ", attribute, " it gains starts as `", value,
                      "`, which runs code -- the objects made before it need a constant (a number, a string, a "
                      "symbol, TRUE, FALSE, NULL, or a list of them)"});
}

// Counts what a call has to pass. For a method, the names (this, x) and (this, this, x) both give
// 1, and a list that does not begin with `this` is counted whole. A plain function keeps its full
// count even if a parameter is called `this`.
uint64_t count_params_without_this(const FunctionRecord& f) {
  uint64_t n = f.param_names.count;
  if (!f.is_method() || n == 0 || f.param_names[0] != "this") return n;
  --n;
  // The receiver is given to every method; a method that names it as its
  // first parameter as well declares no further parameter by it.
  if (n != 0 && f.param_names[1] == "this") --n;
  return n;
}

// The methods and the parent are passed separately because the replaced state of a class exists as
// loose lists in its ReplacedClassEntry, not as a ClassRecord. The class's own methods are
// searched first, then its ancestors as the builder holds them now.
bool has_init_in_line(const ProgramBuilder& b, Optional<uint16_t> parent, const uint32_t* methods, uint64_t count) {
  auto any_init = [&](const uint32_t* list, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      if (list[i] < b.functions.count && names_equal(b.functions[list[i]].name, "init")) return true;
    }
    return false;
  };
  if (any_init(methods, count)) return true;
  // A broken parent chain ends after as many steps as there are classes.
  for (uint64_t steps = 0; parent.present && parent.value < b.classes.count && steps <= b.classes.count; ++steps) {
    const ClassRecord& k = b.classes[parent.value];
    if (any_init(k.methods.items, k.methods.count)) return true;
    parent = k.parent;
  }
  return false;
}

// Returns the first match in list order, or null. The pointer leads into `classes`, so it must not
// be kept across a change that moves that array.
const ClassRecord* find_class_named(const ClassRecord* classes, uint64_t count, std::string_view name) {
  for (uint64_t i = 0; i < count; ++i) {
    if (names_equal(classes[i].name, name)) return &classes[i];
  }
  return nullptr;
}

// The node itself is tested before the walk, which covers what lies below it. Identifiers are
// matched by their text alone, whatever they refer to, so the answer leans towards yes.
bool mentions_identifier(const SourceNode& node, std::string_view name) {
  if (is_identifier_named(node, name)) return true;
  bool found = false;
  walk_named_below(node, [&](const SourceNode& c) {
    if (found) return false;
    if (is_identifier_named(c, name)) found = true;
    return !found;
  });
  return found;
}

// Turns a literal into a starting value without running code. The last field of ConstantStart says
// how to read the first: 0 is the plain value itself, 1 an index into the constant pool, 2 the
// address of an array of items whose length is the middle field. An expression that is not
// constant is no error: the result is Ok with `*constant` false. Callers must therefore test both.
Err evaluate_constant_start(ProgramBuilder& b, AllocatorRef a, const SourceNode& node, ConstantStart* out,
                            bool* constant) {
  *constant = false;
  *out = ConstantStart{};
  std::string_view type = node_type_name(node);
  bool strict = is_strict_file_node(b, node);
  uint32_t k = 0;
  if (type == "null") {
    VESK_TRY(intern_text_constant(b, "\"\"", &k));
  } else if (type == "number") {
    bool found = false;
    VESK_TRY(number_constant(b, trimmed(node_text(node)), strict, false, &k, &found));
    if (!found) return Err::Ok;
  } else if (type == "string") {
    std::string_view text = node_text(node);
    // A string spanning lines in a file with CRLF endings loses the carriage return of each pair,
    // so it equals the same string from a file with LF endings. A carriage return on its own is
    // kept. The copy is taken from the builder's allocator and is not freed here.
    if (text.find("\r\n") != std::string_view::npos) {
      char* copy = static_cast<char*>(b.allocator.alloc(text.size(), 0));
      if (copy == nullptr) return Err::OutOfMemory;
      size_t m = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        copy[m++] = text[i];
      }
      text = std::string_view(copy, m);
    }
    VESK_TRY(intern_text_constant(b, text, &k));
  } else if (type == "symbol") {
    std::string_view text = node_text(node);
    if (!text.empty() && text[0] == ':') text.remove_prefix(1);
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
    // The symbol is rewritten as a quoted string so that it can be interned like one: `:Red`
    // becomes `"Red"`, or `"red"` in the strict dialect. The two quotes are part of the interned
    // length.
    char* copy = static_cast<char*>(b.allocator.alloc(text.size() + 3, 0));
    if (copy == nullptr) return Err::OutOfMemory;
    copy[0] = '"';
    for (size_t i = 0; i < text.size(); ++i) copy[i + 1] = strict ? char(ascii_lower(uint8_t(text[i]))) : text[i];
    copy[text.size() + 1] = '"';
    VESK_TRY(intern_text_constant(b, std::string_view(copy, text.size() + 2), &k));
  } else if (type == "boolean") {
    bool truth = names_equal(trimmed(node_text(node)), "true");
    // Outside the strict dialect a boolean is the plain number 1 or 0 and needs no pool entry. The
    // strict dialect has a boolean tag, so there the value has to come from the pool.
    if (!strict) {
      *out = ConstantStart{truth ? 1u : 0u, 0, 0};
      *constant = true;
      return Err::Ok;
    }
    bool found = false;
    // An existing boolean of the same truth is reused, so repeated starts do not add further
    // constants.
    for (uint64_t i = 0; i < b.constants.count && !found; ++i) {
      const Value& c = b.constants[i];
      if (c.tag == ValueTag::Boolean && (c.payload != 0) == truth) {
        k = uint32_t(i);
        found = true;
      }
    }
    if (!found) {
      if (!b.constants.push(b.allocator, Value{truth ? 1u : 0u, ValueTag::Boolean, 0})) return Err::OutOfMemory;
      k = uint32_t(b.constants.count - 1);
    }
  } else if (type == "unary_expression" && named_count(node) == 1) {
    std::string_view text = node_text(node);
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
    SourceNode child = named(node, 0);
    // A minus directly before a number literal is the one unary form accepted. `-5` passes, while
    // `-(5)` and `- -5` do not, since their operand is not a number node. The sign goes to
    // number_constant separately so that the most negative integer can be read.
    if (text.empty() || text[0] != '-' || !is_kind(child, NodeKind::Number)) return Err::Ok;
    bool found = false;
    VESK_TRY(number_constant(b, trimmed(node_text(child)), strict, true, &k, &found));
    if (!found) return Err::Ok;
  } else if (type == "parenthesized_expression" && named_count(node) == 1) {
    // Parentheses add nothing, so `(-5)` and `((3))` are judged by what they enclose.
    return evaluate_constant_start(b, a, named(node, 0), out, constant);
  } else if (type == "list_literal") {
    // One item that is not constant makes the whole list not constant. On success the result
    // stores the address of this array, so the list is not released and `a` must outlive the use
    // of the start. Nested lists hold such addresses inside their items.
    List<ConstantStart> items;
    for (SourceNode c : named_children(node)) {
      ConstantStart item;
      bool item_constant = false;
      VESK_TRY(evaluate_constant_start(b, a, c, &item, &item_constant));
      if (!item_constant) return Err::Ok;
      if (!items.push(a, item)) return Err::OutOfMemory;
    }
    *out = ConstantStart{reinterpret_cast<uint64_t>(items.items), items.count, 2};
    *constant = true;
    return Err::Ok;
  } else {
    // Everything else counts as running code, including names, calls and arithmetic on constants
    // such as `1 + 2`.
    return Err::Ok;
  }
  *out = ConstantStart{k, 0, 1};
  *constant = true;
  return Err::Ok;
}

// A refusal is told through `*reason`, which stays empty when the class passes; the return value
// reports failures. The attributes before `old_count` must already have been found unchanged.
// Starts are recorded as the loop goes, so a refusal at a later attribute leaves earlier ones in
// the list, and roll_back_program empties it.
Err check_added_attributes(ProgramBuilder& b, AllocatorRef a, const ClassRecord& cls, uint64_t old_count,
                           uint16_t class_index, std::string_view* reason) {
  *reason = std::string_view();
  // 1. An earlier class that inherits from it laid its own attributes out
  // after the class's.
  for (uint64_t i = 0; i < b.classes_before && i < b.classes.count; ++i) {
    if (i == class_index) continue;
    Optional<uint16_t> up = b.classes[i].parent;
    // The whole line of ancestors is followed, so a grandchild is found as well as a direct
    // subclass. The step limit ends the walk if the parent links form a loop.
    for (uint64_t steps = 0; up.present && up.value < b.classes.count && steps <= b.classes.count; ++steps) {
      if (up.value == class_index) {
        std::string_view sub = b.classes[i].name;
        *reason = or_fallback(word_pieces({"class ", cls.name, ": it gains attributes, and the program's class ", sub,
                                           " inherits from it -- ", sub, "'s own attributes come after ", cls.name,
                                           "'s, and its methods were compiled for their slots"}),
                              kHasSubclasses);
        return Err::Ok;
      }
      up = b.classes[up.value].parent;
    }
  }
  // 2. The class region.
  List<SourceNode> region;
  // Set up before the region is filled, so the list is released on each way out, including a
  // failure halfway through collecting it.
  ReleaseOnExit<SourceNode> release_region(a, region);
  VESK_TRY(collect_class_region(a, cls.definition, region));
  // 3. Each gained attribute: declared once, a constant start, not used
  // otherwise in the region.
  for (uint64_t at = old_count; at < cls.attributes.count; ++at) {
    const AttributeEntry& attribute = cls.attributes[at];
    std::string_view name = attribute.name;
    uint64_t declarations = 0;
    uint64_t declaring = 0;
    SourceNode value;
    // The scan does not stop at the first hit, because a second declaration has to be noticed:
    // `size = 1` followed by `size = 2` counts 2 and is refused.
    for (uint64_t i = 0; i < region.count; ++i) {
      bool declares = false;
      SourceNode v;
      declaration_of(region[i], name, &declares, &v);
      if (!declares) continue;
      ++declarations;
      declaring = i;
      value = v;
    }
    if (declarations != 1) {
      *reason = or_fallback(word_attribute_not_declared_once(cls.name, name), kNotDeclaredOnce);
      return Err::Ok;
    }
    ConstantStart start;
    // A bare declaration has no expression to evaluate, so its start is made here as a pool index.
    if (is_null(value)) {
      uint32_t k = 0;
      VESK_TRY(intern_text_constant(b, "NULL", &k));
      start = ConstantStart{k, 0, 1};
    } else {
      bool constant = false;
      VESK_TRY(evaluate_constant_start(b, a, value, &start, &constant));
      if (!constant) {
        *reason = or_fallback(word_attribute_runs_code(cls.name, name, node_text(value)), kRunsCode);
        return Err::Ok;
      }
    }
    for (uint64_t i = 0; i < region.count; ++i) {
      // The declaring statement can be skipped because its value was just found constant. Any
      // other mention is refused: with `size = 4` and `area = size * 2`, gaining `size` fails on
      // the second statement.
      if (i == declaring || !mentions_identifier(region[i], name)) continue;
      *reason = or_fallback(word_pieces({"class ", cls.name, ": its class region uses the attribute ", name,
                                         " it gains beyond declaring it (`", trimmed(node_text(region[i])),
                                         "`) -- the objects made before it cannot be given what that code "
                                         "computes"}),
                            kUsedInRegion);
      return Err::Ok;
    }
    uint16_t id = 0;
    VESK_TRY(intern_name(b, name, &id));
    // Grows by half plus 4, giving capacities of 4, 10 and 19 from an empty list. Room is made
    // here, where running out of memory can be reported, so the push below needs no check of its
    // own.
    if (b.attribute_starts.count == b.attribute_starts.capacity) {
      uint64_t c = b.attribute_starts.capacity;
      if (!b.attribute_starts.reserve(b.allocator, c + c / 2 + 4)) return Err::OutOfMemory;
    }
    b.attribute_starts.push(b.allocator, AttributeStart{start, attribute.slot, class_index});
  }
  return Err::Ok;
}

// The first rule broken fills `*out` and ends the check with Ok; other codes mean that the check
// itself failed. The order matters, since the later rules rely on the layout having passed. Pairs
// are added along the way, so after a refusal `pairs` may hold part of the work.
ErrorCode check_replaced_classes(ProgramBuilder& unit, const Admission& admission, ReplacementPairs& pairs,
                                 Refusal* out) {
  *out = Refusal{};
  const uint64_t first = admission.first_function;
  for (const ReplacedClassEntry& e : unit.replaced_classes) {
    // A reference into the class list, used through the whole round, so nothing called below may
    // make that list grow.
    const ClassRecord& k = unit.classes[e.class_index];
    // 10. The layout: the old attributes in their order under the same parent.
    bool changed = k.attributes.count < e.old_attributes.count || k.parent.present != e.old_has_parent ||
                   (k.parent.present && k.parent.value != e.old_parent);
    // A shorter replacement has already set `changed`, which keeps the index within its
    // attributes. Old (a, b) against new (a, b, c) passes, while (b, a) differs at the first
    // position.
    for (uint64_t i = 0; i < e.old_attributes.count && !changed; ++i) {
      changed = !names_equal(e.old_attributes[i], k.attributes[i].name);
    }
    if (changed) {
      std::string_view old_parent = "no parent";
      std::string_view new_parent = "no parent";
      if (e.old_has_parent && e.old_parent < unit.classes.count) old_parent = unit.classes[e.old_parent].name;
      if (k.parent.present && k.parent.value < unit.classes.count) new_parent = unit.classes[k.parent.value].name;
      *out = Refusal{or_fallback(word_layout_change(k.name, e.old_attributes.count, old_parent, k.attributes.count,
                                                    new_parent),
                                 "a replaced class changes its layout"),
                     1};
      return ErrorCode::Ok;
    }
    // 11. Gained attributes.
    if (k.attributes.count > e.old_attributes.count) {
      std::string_view reason;
      Err error = check_added_attributes(unit, unit.allocator, k, e.old_attributes.count, e.class_index, &reason);
      if (error != Err::Ok) return error;
      if (!reason.empty()) {
        *out = Refusal{reason, 1};
        return ErrorCode::Ok;
      }
    }
    // 12. Code at `new`.
    bool runs = k.attrs_function.present;
    // Refused in both directions: gaining code at `new` and losing it.
    if (runs != (e.old_has_attrs != 0)) {
      *out = Refusal{or_fallback(word_new_code_change(k.name, runs, e.old_has_attrs != 0),
                                 "a replaced class changes its code at new"),
                     1};
      return ErrorCode::Ok;
    }
    // 13. An init the class had none of.
    Optional<uint16_t> old_parent;
    if (e.old_has_parent) old_parent = Optional<uint16_t>::of(e.old_parent);
    // The layout check has made both parents equal, so the ancestors answer alike on both sides.
    // The refusal thus comes when the class itself gains an init and no ancestor has one; adding
    // an init below an inherited one passes.
    if (!has_init_in_line(unit, old_parent, e.old_methods.items, e.old_methods.count) &&
        has_init_in_line(unit, k.parent, k.methods.items, k.methods.count)) {
      *out = Refusal{or_fallback(word_added_init(k.name), "a replaced class adds an init"), 1};
      return ErrorCode::Ok;
    }
    // 14. Methods compiled by the unit against the methods they replace.
    for (uint32_t m : k.methods) {
      // Methods with an index below the unit's first function were compiled earlier and replace
      // nothing here.
      if (m < first) continue;
      const FunctionRecord& fresh = unit.functions[m];
      for (uint32_t o : e.old_methods) {
        // The old method may have been replaced before, so the comparison is made with its newest
        // version. The pair recorded below still starts from `o`, the index in the old method
        // list.
        const FunctionRecord& old = unit.functions[newest_version(unit, o)];
        if (!names_equal(old.name, fresh.name)) continue;
        uint64_t old_count = count_params_without_this(old);
        uint64_t new_count = count_params_without_this(fresh);
        // The counts leave out the receiver, so naming `this` in just one of the two versions is
        // no change. The old count is also passed as the number of arguments that existing calls
        // give.
        if (old_count != new_count) {
          *out = Refusal{or_fallback(word_method_params_change(k.name, fresh.name, old_count, new_count, old_count),
                                     "a replacement changes a parameter count"),
                         1};
          return ErrorCode::Ok;
        }
        if (!add_replacement_pair(pairs, unit.allocator, o, m)) return ErrorCode::OutOfMemory;
        // The first old method of the same name settles the matter. A method with no namesake runs
        // through the loop without a comparison or a pair, as it is new to the class.
        break;
      }
    }
    // The code at `new` goes to the replacement's.
    if (e.old_has_attrs && k.attrs_function.present &&
        !add_replacement_pair(pairs, unit.allocator, e.old_attrs_function, k.attrs_function.value)) {
      return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
