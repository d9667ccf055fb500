// The strict rules around an assignment statement and a loop variable: names
// that every older file reads as built in, the type letters of the name
// assigned (a literal of another type is refused; any other value is checked
// when it runs), and the boolean a Ziri call gives to a b-lettered name.
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

// The letters a for-in loop checks on every item.
constexpr Text kItemCheckedLetters = "bidntfvoherms";

// Letter 0 stands for a name without a type letter and matches no list.
bool letter_in(uint8_t letter, Text letters) { return letter != 0 && letters.find(char(letter)) != Text::npos; }

// Lowers ASCII letters only; other bytes are copied as they are. The copy has no terminating zero
// and is owned by `a`. Empty when the allocation fails, which the caller sees as an empty cause.
Text lower_copy(AllocatorRef a, Text name) {
  char* out = static_cast<char*>(a.alloc(name.size(), 0));
  if (out == nullptr) return Text();
  for (uint64_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    out[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  return Text(out, name.size());
}

// Top-level names that every older file reads as built in.
bool is_reserved_top_level_name(Text name) {
  for (Text reserved : {"nl", "cr", "tab", "stdin", "stdout", "stderr"}) {
    if (names_equal(name, reserved)) return true;
  }
  return false;
}

// Each word carries its article because it is set straight into a sentence: letter 'i' gives "i is
// the letter of an integer".
Text letter_word(uint8_t letter) {
  switch (letter) {
    case 'b': return "a boolean";
    case 'd': return "a decimal";
    case 'f': return "a float";
    case 'h': return "a handle";
    case 'i': return "an integer";
    case 'm': return "a map";
    case 'n': return "a number";
    case 'o': return "an object";
    case 'r': return "a record";
    case 's': return "a sentence";
    case 't': return "a text";
    case 'v': return "a vector";
    default: return "a value";
  }
}

Text literal_word(uint8_t kind) {
  switch (kind) {
    case 'b': return "a boolean";
    case 'd': return "a decimal";
    case 'f': return "a float";
    case 'i': return "an integer";
    case 'm': return "a map";
    case 't': return "a text";
    case 'v': return "a vector";
    default: return "an object";
  }
}

// The kind of the value a plain assignment gives, for the letter test: 0
// when it is not known from the source.
uint8_t assigned_value_kind(ProgramBuilder& b, const SourceNode& value) {
  // A `new` of a record class answers 0, so its letter is tested when the program runs. An unknown
  // class, or one that is no record, goes on to the literal tests below.
  if (is_kind(value, NodeKind::NewExpression) || is_kind(value, NodeKind::NewWithParens)) {
    SourceNode name = named_count(value) > 0 ? named(value, 0) : SourceNode{};
    // With arguments, as in `new Point(1, 2)`, the child is a call, and the class name is that
    // call's first child.
    if (is_kind(name, NodeKind::CallExpression) && named_count(name) > 0) name = named(name, 0);
    ClassRecord* k = is_null(name) ? nullptr : find_class(b, node_text(name));
    if (k != nullptr && k->is_record) return 0;
  }
  if (is_map_literal_position(b, value)) return 'm';
  return literal_kind(value);
}

// The name whose letters an assignment's target carries: a plain name, or
// a member of the method's own object; empty otherwise.
Text lettered_name(const ProgramBuilder& b, const SourceNode& target) {
  // Both `iCount = 1` and an assignment to member `iCount` of the method's own object answer
  // `iCount`. A member of another object answers empty and so gets no letter check.
  if (is_kind(target, NodeKind::Identifier)) return node_text(target);
  if (is_kind(target, NodeKind::MemberExpression) && named_count(target) >= 2 && is_this_of_method(b, named(target, 0))) {
    return node_text(named(target, 1));
  }
  return Text();
}

// The run-time check of the value the target now holds.
Err emit_target_letter_check(ProgramBuilder& b, const SourceNode& assignment, const SourceNode& target, uint8_t letter,
                             Text name) {
  // The value was compiled just before and may have moved the position, so it is set back to the
  // assignment for the check.
  set_statement_position(b, assignment);
  Text written = node_text(target);
  // A local is tested in the register where it lives. Names with `$` or `@`, members and names
  // that are no local are read back into a temporary first.
  if (is_kind(target, NodeKind::Identifier) && !written.empty() && written[0] != '$' && written[0] != '@') {
    if (LocalRecord* local = find_local(b, written)) return emit_letter_check(b, local->reg, letter, name);
  }
  uint8_t saved = b.next_temp;
  uint8_t t = 0;
  Err e = alloc_temp_register(b, &t);
  if (e == Err::Ok) e = compile_expression(b, target, t);
  if (e == Err::Ok) e = emit_letter_check(b, t, letter, name);
  // Runs on the error path too, so the temporary is given back whatever failed above.
  b.next_temp = saved;
  return e;
}

// Clears the mark on every way out, the early returns of VESK_TRY included, so that it cannot
// reach a call in a later statement.
struct ZuzeMarkGuard {
  ProgramBuilder& b;
  ~ZuzeMarkGuard() { clear_zuze_call_mark(b); }
};

}  // namespace

// Tests the name first, then the value against the name's letter, and emits a run-time check only
// for what the source leaves open. A broken letter rule is merely noted here: the statement still
// compiles and answers Ok, and `compile_statement_checked` turns the noted cause into a refusal. A
// reserved name is refused at once.
Err compile_assignment_statement(ProgramBuilder& b, const SourceNode& n) {
  ZuzeMarkGuard guard{b};
  if (named_count(n) < 2) return compile_plain_assignment(b, n);
  SourceNode target = named(n, 0);
  SourceNode value = named(n, 1);
  bool strict = b.strict != 0;
  bool in_eval = b.eval_marker != 0;
  if (strict && !in_eval && is_kind(target, NodeKind::Identifier)) {
    Text written = node_text(target);
    if (is_reserved_top_level_name(written) && is_top_level_free_name(b, written)) {
      Text cause = join_texts(b.allocator, {"NAME_RESERVED -- `", written, "` is `", lower_copy(b.allocator, written),
                                            "`, which every older file of the program reads as built in; a top-level "
                                            "value of that name would replace it for all of them: name it otherwise"});
      // The joined text has fixed words in it, so an empty result can only mean that memory ran
      // out.
      if (cause.empty()) return Err::OutOfMemory;
      refuse_node_because(b, n, cause);
      return Err::Unsupported;
    }
  }
  if (!strict || in_eval) return compile_plain_assignment(b, n);
  Text name = lettered_name(b, target);
  if (name.empty()) return compile_plain_assignment(b, n);
  // Skipped when a cause is already pending, so that the first one found is the one reported.
  if (b.pending_cause.empty()) {
    Text cause = check_name_letters(b, name, false);
    if (!cause.empty()) {
      // The statement is compiled before the cause is noted, so an error of the compile itself is
      // returned in its place.
      VESK_TRY(compile_plain_assignment(b, n));
      note_cause(b, cause, name);
      return Err::Ok;
    }
  }
  NameLetters letters = parse_name_letters(name);
  uint8_t letter = letters.present ? letters.letter : 0;
  if (!is_checked_letter(letter)) return compile_plain_assignment(b, n);

  bool verified = false;
  bool compiled = false;
  // For a compound operator the literal alone can settle the test: `iCount += 1` keeps an integer
  // and `tName += "x"` keeps a text. Other pairs, such as letter 'd' with `+= 1`, are checked at
  // run time.
  if (operator_of(n) != "=") {
    uint8_t kind = literal_kind(value);
    verified = ((letter == 'f' || letter == 'n' || letter == 'i') && kind == 'i') || (letter == 't' && kind == 't');
  } else {
    uint8_t kind = assigned_value_kind(b, value);
    if (kind == 0) {
      // A value of unknown kind compiles here, except for letter 'b': that one waits until the
      // call mark can be set below.
      if (letter != 'b') {
        VESK_TRY(compile_plain_assignment(b, n));
        compiled = true;
      }
    } else {
      bool number_literal = kind == 'i' || kind == 'd' || kind == 'f';
      // Letter 'n' takes integer, decimal and float literals alike, while letter 'i' with a
      // decimal literal is a mismatch. Kind '0' agrees with every letter.
      bool mismatch = kind != '0' && kind != letter && !(letter == 'n' && number_literal);
      if (mismatch && b.pending_cause.empty()) {
        char letter_text[1] = {char(letter)};
        Text cause = join_texts(b.allocator, {Text(letter_text, 1), " is the letter of ", letter_word(letter),
                                              ", and this literal is ", literal_word(kind), "; written"});
        note_cause(b, cause, name);
      }
      // A literal settles the outer kind only. When the name also has an element letter and no
      // cause is pending, the run-time check is still emitted.
      verified = !(b.pending_cause.empty() && letters.element != 0);
    }
  }
  if (!compiled) {
    // Set before the compile, because the call is compiled inside it; the guard clears the mark
    // afterwards.
    if (letter == 'b' && operator_of(n) == "=" && is_zuze_valued_call(b, value)) set_zuze_call_mark(b, value);
    VESK_TRY(compile_plain_assignment(b, n));
  }
  // With a cause pending the statement will be refused, so a check would serve nothing.
  if (verified || !b.pending_cause.empty() || !b.objects.braces.empty()) return Err::Ok;
  // The name `none` may be assigned whatever the letter is.
  if (is_kind(value, NodeKind::Identifier) && node_text(value) == "none") return Err::Ok;
  return emit_target_letter_check(b, n, target, letter, name);
}

// Only notes a cause; the statement being compiled is refused for it later. A cause already
// pending is left alone.
void check_loop_variable_letters(ProgramBuilder& b, const SourceNode& loop, Text name) {
  if (b.eval_marker != 0 || name.empty() || !b.pending_cause.empty() || !is_strict_file_node(b, loop)) return;
  note_cause(b, check_name_letters(b, name, true), name);
}

// `reg` holds the item to test. A name that breaks the letter rules gets its cause noted and no
// run-time check, since the statement is refused anyway.
Err check_for_in_item_letters(ProgramBuilder& b, const SourceNode& loop, Text name, uint8_t reg) {
  if (b.eval_marker != 0 || !is_strict_file_node(b, loop)) return Err::Ok;
  if (!name.empty() && b.pending_cause.empty()) {
    Text cause = check_name_letters(b, name, true);
    if (!cause.empty()) {
      note_cause(b, cause, name);
      return Err::Ok;
    }
  }
  NameLetters letters = parse_name_letters(name);
  if (!letters.present || !letter_in(letters.letter, kItemCheckedLetters)) return Err::Ok;
  return emit_letter_check(b, reg, letters.letter, name);
}

}  // namespace vesk
