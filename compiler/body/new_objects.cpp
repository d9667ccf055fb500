// Object creation: `new K`, with its attribute initialiser, the early store
// into the variable being assigned, `init` and the brace block; the record
// and value-class rules of strict files; and the stop that a `new` of a
// class nobody defines compiles to.
#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/front/front.h"
#include "compiler/function_tables.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/unit_files.h"
#include "platform/ascii.h"

namespace vesk {

// Compiles `new` expressions. compile_new takes the pending target hint, then chooses between eval
// code, a refused record or value class, a class known now, a class looked up by name at run time,
// and a stop for an unknown one. Both object paths keep the same order: create the object in a
// temporary, run its attribute initialiser, store it early into the assigned variable, call
// `init`, run the brace block, and move it to target. The hint has to be set just before the value
// is compiled, since compile_new clears it at once.
Err compile_brace_block(ProgramBuilder& b, uint8_t object, ClassAnswer cls, uint8_t by_name, const SourceNode& n,
                        uint32_t first);

namespace {

// The builtin that tells whether an object has a method of a given name.
constexpr int32_t kBuiltinIsmethod = 177;

// Raises the mark without lowering it, up to 199.
void raise_high_water(ProgramBuilder& b, uint32_t reg) {
  uint32_t r = reg > 199 ? 199 : reg;
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
}

void set_end_position(ProgramBuilder& b, const SourceNode& n) {
  set_statement_position(b, n);
  // Must follow the call above, so that the node's last line is the one that stays.
  b.current_line = end_row(n) + 1;
}

// The list may be a direct child or sit one level down, inside a call expression that holds the
// class name and arguments together.
SourceNode arguments_of(const SourceNode& n) {
  for (SourceNode c : named_children(n)) {
    if (is_kind(c, NodeKind::Arguments)) return c;
    if (is_kind(c, NodeKind::CallExpression)) {
      for (SourceNode item : named_children(c)) {
        if (is_kind(item, NodeKind::Arguments)) return item;
      }
    }
  }
  return SourceNode{};
}

// The index of the first statement of the brace block, or the child count.
uint32_t brace_block_start(const SourceNode& n) {
  for (uint32_t i_at = 0; SourceNode child_node : named_children(n)) {
    uint32_t i = i_at++;
    Text type = node_type_name(child_node);
    // Class names and argument forms are passed over; the first child of another type opens the
    // block. Callers take a result equal to the child count to mean there is no block.
    if (type != "arguments" && type != "identifier" && type != "qualified_identifier" && type != "call_expression") {
      return i;
    }
  }
  return named_count(n);
}

// The file name's last component.
Text base_name(Text path) {
  // Both separators count, so `lib/judge_lib.vesk` gives `judge_lib.vesk`.
  size_t cut = path.find_last_of("/\\");
  return cut == Text::npos ? path : path.substr(cut + 1);
}

Text file_name_of(Text source) {
  // The file is found from the address of its source text, so this needs the original text and not
  // a copy; an unknown address gives an empty name.
  int32_t fi = unit_file_index(source.data());
  if (fi < 0) return Text();
  return unit_file_table().files[fi].name;
}

void note_pending_cause(ProgramBuilder& b, Text cause, Text written) {
  // The first cause stays, so later follow-on errors do not hide it.
  if (!b.pending_cause.empty()) return;
  b.pending_cause = cause;
  b.pending_cause_span = written;
}

// Texts joined in the compile's memory; the empty text when memory runs out.
Text joined(ProgramBuilder& b, std::initializer_list<Text> parts) { return join_texts(b.allocator, parts); }

// Gives target a value when compilation goes on after a refused `new`.
Err emit_empty_text(ProgramBuilder& b, uint8_t target) {
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"\"", &k));
  return emit(b, op::loadk, target, 0, 0, int32_t(k));
}

// The cause for a value class built with `new` outside the judges' file, or
// the empty text when the class is none of them.
Text value_class_cause(Text class_name) {
  if (names_equal(class_name, "vesksentence")) return "a sentence is made by its court -- <language>.Judge(text); written";
  if (names_equal(class_name, "veskplace")) return "a place is made by its judge -- <doors>.Place(root, text); written";
  if (names_equal(class_name, "veskinvocation")) {
    return "an invocation is made by its judge -- <doors>.Invocation(command, arguments); written";
  }
  if (names_equal(class_name, "veskendpoint")) return "an endpoint is made by its judge -- <doors>.Endpoint(peer, text); written";
  return Text();
}

bool has_init_method(ProgramBuilder& b, uint16_t class_index) {
  return find_class_method(b, class_index, "init").present != 0;
}

// Done before `init` and the brace block, so code in them that reads the variable already finds
// the new object.
Err store_early(ProgramBuilder& b, const NewTargetHint& hint, uint8_t t) {
  if (!hint.present) return Err::Ok;
  if (hint.is_global) return emit(b, op::gset, t, 0, 0, int32_t(hint.global));
  VESK_TRY(emit(b, op::move, hint.reg, t, hint.boxed ? 1 : 0, 0));
  // In the init prologue the register is also marked as assigned, since this store bypasses the
  // usual assignment.
  if (b.init_prologue) b.assigned_registers.set(hint.reg);
  return Err::Ok;
}

// The arguments into the registers after `base`, then `callm base, n, init`.
Err emit_init_call(ProgramBuilder& b, uint8_t base, const SourceNode& args, uint8_t op_code) {
  uint32_t n = named_count(args);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  // Counted from the window's base, after the arguments have taken their registers.
  raise_high_water(b, base + n + 8);
  uint16_t id = 0;
  VESK_TRY(intern_name(b, "init", &id));
  return emit(b, op_code, base, n, 0, id);
}

Err compile_object_path(ProgramBuilder& b, const SourceNode& n, uint8_t target, const ClassRecord& k,
                        const NewTargetHint& hint, bool parens) {
  uint16_t class_index = k.index;
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  VESK_TRY(emit(b, op::newobj, t, 0, 0, class_index));
  SourceNode args = arguments_of(n);
  if (k.attrs_function.present) {
    uint8_t saved = b.next_temp;
    uint8_t u = 0;
    VESK_TRY(alloc_temp_register(b, &u));
    // The initialiser gets a copy in its own window, because a call leaves its result in the base
    // register and t must keep the object.
    VESK_TRY(emit(b, op::move, u, t, 1, 0));
    raise_high_water(b, u + 8);
    set_statement_position(b, n);
    uint32_t at = 0;
    VESK_TRY(emit(b, op::call, u, 0, 0, 0, &at));
    if (!b.call_patches.push(b.allocator, CallPatch{at, k.attrs_function.value, b.current_function_index})) {
      return Err::OutOfMemory;
    }
    // Frees the window, so the `init` call below can use the same registers.
    b.next_temp = saved;
  }
  VESK_TRY(store_early(b, hint, t));
  // Without an `init` method the argument list is not compiled, so `new K(f())` does not call f in
  // that case.
  if (parens && has_init_method(b, class_index)) {
    uint8_t saved = b.next_temp;
    uint8_t u = 0;
    VESK_TRY(alloc_temp_register(b, &u));
    VESK_TRY(emit(b, op::move, u, t, 1, 0));
    VESK_TRY(emit_init_call(b, u, args, op::callm));
    b.next_temp = saved;
  }
  uint32_t first = brace_block_start(n);
  if (first < named_count(n)) VESK_TRY(compile_brace_block(b, t, ClassAnswer{class_index, 1}, 0, n, first));
  return emit(b, op::move, target, t, 1, 0);
}

// The class is not in this part of the program: it is looked up by name when
// the code runs (the part already installed may define it).
Err compile_by_name_path(ProgramBuilder& b, const SourceNode& n, const SourceNode& q, uint8_t target,
                         const NewTargetHint& hint, bool parens) {
  uint16_t id = 0;
  char buffer[kQualifiedNameLimit];
  Text name = node_text(q);
  Text qualified;
  if (qualify_name(b.current_package, buffer, name, &qualified)) {
    // The qualified name may lie in the local buffer, so it is copied into the compile's memory
    // before it is interned.
    name = join_texts(b.allocator, {qualified});
    if (name.empty()) return Err::OutOfMemory;
  }
  VESK_TRY(intern_name(b, name, &id));
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  set_end_position(b, q);
  VESK_TRY(emit(b, op::newn, t, 0, 0, id));
  uint8_t saved = b.next_temp;
  uint8_t u = 0;
  VESK_TRY(alloc_temp_register(b, &u));
  VESK_TRY(emit(b, op::move, u, t, 1, 0));
  set_statement_position(b, n);
  // Takes the place of the direct attribute initialiser call on the known-class path, on a copy of
  // the object for the same reason.
  VESK_TRY(emit(b, op::callp, u, 0, 0, 0));
  b.next_temp = saved;
  VESK_TRY(store_early(b, hint, t));
  if (parens) {
    // u0 receives the test's answer; u1 and u2 hold its two arguments, the object and the method
    // name, and must be adjacent.
    uint8_t u0 = 0, u1 = 0, u2 = 0;
    VESK_TRY(alloc_temp_register(b, &u0));
    VESK_TRY(alloc_temp_register(b, &u1));
    VESK_TRY(alloc_temp_register(b, &u2));
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, "\"init\"", &k));
    VESK_TRY(emit(b, op::move, u1, t, 1, 0));
    VESK_TRY(emit(b, op::loadk, u2, 0, 0, int32_t(k)));
    VESK_TRY(emit(b, op::bcall, u0, u1, 2, kBuiltinIsmethod));
    uint32_t skip = 0;
    // Whether the class has `init` is known only at run time, so the call and its argument code
    // are jumped over when it has none.
    VESK_TRY(emit(b, op::jfalsy, u0, 0, 0, 0, &skip));
    VESK_TRY(emit(b, op::move, u0, t, 1, 0));
    // u0 is used again as the call's base, so the next free register must be the one after it:
    // with u0 at 5, the test used 6 and 7, and the arguments then start at 6.
    b.next_temp = uint8_t(u0 + 1);
    VESK_TRY(emit_init_call(b, u0, arguments_of(n), op::callm));
    patch_d(b, skip, int32_t(code_length(b)));
    b.next_temp = saved;
  }
  uint32_t first = brace_block_start(n);
  // The empty class answer and the 1 tell the brace block that the class is known by name alone.
  if (first < named_count(n)) VESK_TRY(compile_brace_block(b, t, ClassAnswer{}, 1, n, first));
  return emit(b, op::move, target, t, 1, 0);
}

}  // namespace

// Acts just for strict sources and while no cause is pending; a record index out of range is
// ignored.
void report_missing_field(ProgramBuilder& b, uint16_t record, Text field, const SourceNode& member) {
  Text written = node_text(member);
  if (record >= b.classes.count || written.empty() || !b.pending_cause.empty()) return;
  if (!is_strict_source(b, member.source)) return;
  const ClassRecord& k = b.classes[record];
  Text suggestion;
  // Starting at 3 lets only distances below 3 become a suggestion. Names over 64 characters count
  // as 3, and between equal distances the earlier field wins.
  uint32_t best = 3;
  for (const AttributeEntry& e : k.attributes) {
    uint32_t distance = field.size() > 64 || e.name.size() > 64 ? 3 : edit_distance(field, e.name);
    if (distance < best) {
      best = distance;
      suggestion = e.name;
    }
  }
  Text cause = suggestion.empty()
                   ? joined(b, {"`", k.name, "` has no field `", field, "`; written"})
                   : joined(b, {"`", k.name, "` has no field `", field, "` -- did you mean ", suggestion, "; written"});
  note_pending_cause(b, cause, written);  // a cause that cannot be built is not noted
}

// Succeeds at compile time and leaves a trap, so the program fails only if the line runs. Target
// gets no value, since nothing runs after the trap.
Err emit_unknown_class_stop(ProgramBuilder& b, const SourceNode& expression, const SourceNode& q) {
  Text name = node_text(q);
  if (!b.unknown_classes_newed.push(b.allocator, name)) return Err::OutOfMemory;
  if (b.collect_refusals) {
    constexpr Text kCause = "new: a class the unit does not define -- R11 when the line runs";
    Text function = b.current_function != nullptr ? b.current_function->name : Text();
    uint32_t line = b.current_line != 0 ? b.current_line : start_row(q) + 1;
    // With foreign_news_apart set, the refusal goes to foreign_news alone; otherwise both lists
    // get one, this one placed at the class name and the other at the whole expression.
    if (!b.foreign_news_apart) {
      RefusalRecord r{kCause, node_excerpt(q, 50), function, q.source, line, start_byte(q)};
      if (!b.refusal_records.push(b.allocator, r)) return Err::OutOfMemory;
    }
    RefusalRecord r{kCause, node_excerpt(expression, 50), function, expression.source, line, start_byte(expression)};
    if (!b.foreign_news.push(b.allocator, r)) return Err::OutOfMemory;
  }
  constexpr Text kPrefix = "Error (R11) : Error in class name, class not found: ";
  // The name is cut at 200 characters; the 2 added to the size below are the surrounding quotes.
  uint64_t n = name.size() > 200 ? 200 : name.size();
  char* text = static_cast<char*>(b.allocator.alloc(kPrefix.size() + n + 2, 0));
  if (text == nullptr) return Err::OutOfMemory;
  text[0] = '"';
  for (size_t i = 0; i < kPrefix.size(); ++i) text[1 + i] = kPrefix[i];
  for (size_t i = 0; i < n; ++i) text[1 + kPrefix.size() + i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
  text[1 + kPrefix.size() + n] = '"';
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, Text(text, kPrefix.size() + n + 2), &k));
  TempMark mark(b);
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  set_end_position(b, q);
  VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
  return emit(b, op::trap, t, 0, 0, 0);
}

Err compile_new(ProgramBuilder& b, const SourceNode& n, uint8_t target) {
  // Taken and cleared before anything else compiles, so a `new` inside the arguments or the brace
  // block cannot store into this variable.
  NewTargetHint hint = b.objects.new_target;
  clear_new_target_hint(b);
  TempMark mark(b);
  SourceNode q = named(n, 0);
  // When the class name and arguments parse as a call, the name is the call's own first child.
  if (is_kind(q, NodeKind::CallExpression)) q = named(q, 0);
  if (is_null(q)) return refuse_node(b, n);
  Text name = node_text(q);
  // `init` runs when the expression holds an argument list of its own.
  bool parens = is_kind(n, NodeKind::NewWithParens) || has_child_token(n, "(") || !is_null(arguments_of(n));
  // Eval units have their own path, which does not receive the hint.
  if (b.eval_unit != nullptr) return compile_eval_new(b, n, q, parens, target);
  if (b.eval_marker != 0) return refuse_node(b, n);
  bool strict = is_strict_source(b, n.source);
  if (ClassRecord* k = find_class(b, name)) {
    if (k->is_record) {
      if (strict) {
        Text cause = joined(b, {"a record is built by its name, with its values: ", k->name, "(...); written"});
        // The noted cause is for strict files, but an empty text replaces the record in both
        // modes.
        note_pending_cause(b, cause.empty() ? Text("a record is built by its name; written") : cause, node_text(n));
      }
      return emit_empty_text(b, target);
    }
    Text value_cause = value_class_cause(k->name);
    // The file named judge_lib.vesk may build these classes with `new`; elsewhere they give an
    // empty text.
    if (!value_cause.empty() && !names_equal(base_name(file_name_of(n.source)), "judge_lib.vesk")) {
      if (strict) note_pending_cause(b, value_cause, node_text(n));
      return emit_empty_text(b, target);
    }
    return compile_object_path(b, n, target, *k, hint, parens);
  }
  // A missing class may still exist at run time in these two compiles; in others it becomes the
  // stop.
  if (b.admission_compile || b.library_top_level.present) return compile_by_name_path(b, n, q, target, hint, parens);
  return emit_unknown_class_stop(b, n, q);
}

void set_new_target_hint(ProgramBuilder& b, const SourceNode& value, bool is_global, uint32_t where, bool boxed) {
  // For another kind of value the function leaves the hint as it was; it does not clear it.
  if (!is_kind(value, NodeKind::NewExpression) && !is_kind(value, NodeKind::NewWithParens)) return;
  NewTargetHint& h = b.objects.new_target;
  h.present = 1;
  h.is_global = is_global ? 1 : 0;
  // `where` is a global's index or a local's register, and the field that does not apply is set to
  // 0.
  h.global = is_global ? where : 0;
  h.reg = is_global ? 0 : uint8_t(where);
  h.boxed = boxed ? 1 : 0;
}

void clear_new_target_hint(ProgramBuilder& b) { b.objects.new_target = NewTargetHint{}; }

}  // namespace vesk
