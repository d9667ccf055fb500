// Calls that go to an object: obj.m(...) (`callm`, resolved by name when it
// runs), super.m(...) (a direct call of the parent's method), a bare call
// inside a brace block (the brace object's method first, with a fallback
// when the class is unknown), a bare call of the current object's method,
// and, in strict files, a record built by calling its name.
#include <cstdio>

#include "compiler/body/emit_helpers.h"
#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/builtins.h"
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

// Compiles calls whose receiver is an object, and strict record construction. compile_object_call
// picks the path from the callee's form and the surroundings, and leaves `*handled` false when the
// call should be compiled as an ordinary one. Apart from exported calls and records, the paths
// share a register window: the receiver in `base`, the arguments right after it, the result back
// in `base` and then moved to `target`. Along the way they note callees or method names on the
// current function, and direct calls leave a patch entry for their destination.
struct BuiltinRow {
  Text name;
  uint32_t arity;
  int32_t id;
};

// The rows come from the shared table file; a row is matched by name and argument count together,
// and its id becomes the operand of bcall.
constexpr BuiltinRow kRows[] = {
#define X(name, arity, id, id_name) {name, arity, id},
#include "compiler/builtin_table.inc"
#undef X
};

// The inner double quotes belong to the constant: literals handed to intern_text_constant here are
// written with their quotes.
constexpr Text kLessArguments = "\"Error (R19) : Calling function with less number of parameters\"";
constexpr Text kExtraArguments = "\"Error (R20) : Calling function with extra number of parameters\"";

// The mark rises but does not fall, and stops at 199: base 195 with 3 arguments asks for 206 and
// records 199.
void raise_high_water(ProgramBuilder& b, uint32_t reg) {
  uint32_t r = reg > 199 ? 199 : reg;
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
}

SourceNode arguments_of(const SourceNode& call) {
  for (uint32_t i_at = 0; SourceNode c : named_children(call)) {
    uint32_t i = i_at++;
    // Child 0 is the callee, so the search starts after it.
    if (i < 1) continue;
    if (is_kind(c, NodeKind::Arguments)) return c;
  }
  return SourceNode{};
}

// The program function a bare call of `name` reaches.
Optional<uint32_t> program_function_named(const ProgramBuilder& b, Text name) {
  // Methods, top-level code and lambdas cannot be reached by a bare name. The first match decides,
  // and a replaced function yields the index of its replacement.
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (f.is_method() || f.is_top_level || f.is_lambda) continue;
    if (names_equal(f.name, name)) return Optional<uint32_t>::of(f.replaced_by.present ? f.replaced_by.value : uint32_t(i));
  }
  return {};
}

// The parameters a call passes to the function (a method's "this" is not
// passed).
uint32_t passed_parameters(const FunctionRecord& f) {
  uint64_t p = f.param_names.count;
  // A method declared with this, a and b therefore counts 2, which can be compared directly with
  // the number of written arguments.
  if (f.is_method() && p > 0 && f.param_names[0] == "this") --p;
  return uint32_t(p);
}

// The arguments into base + 1, base + 2, ...
Err compile_arguments(ProgramBuilder& b, const SourceNode& args) {
  // The registers must be adjacent, because the call instruction names just the base and at most a
  // count.
  for (SourceNode c : named_children(args)) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, c, r));
  }
  return Err::Ok;
}

// The window of a call on the current object: `this` (register 0) first,
// then the call's arguments; *base is the window's first register.
Err open_this_call_window(ProgramBuilder& b, const SourceNode& args, uint8_t* base) {
  VESK_TRY(alloc_temp_register(b, base));
  VESK_TRY(emit(b, op::move, *base, 0, 1, 0));
  return compile_arguments(b, args);
}

// Compiles to a trap instead of failing the compile, so the error appears when the line runs.
// Callers come here with unequal counts: 1 given for 2 wanted takes the R19 text, 3 given the R20
// text.
Err emit_arity_stop(ProgramBuilder& b, uint32_t given, uint32_t wanted) {
  uint8_t t = 0;
  VESK_TRY(alloc_temp_register(b, &t));
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, given < wanted ? kLessArguments : kExtraArguments, &k));
  VESK_TRY(emit(b, op::loadk, t, 0, 0, int32_t(k)));
  return emit(b, op::trap, t, 0, 0, 0);
}

// Appends the entry to the list (unless it holds it already, with `once`).
template <typename T>
Err note_once(ProgramBuilder& b, List<T>& list, T entry, bool once) {
  if (once) {
    // A linear search, so without `once` repeated entries are accepted and no search is made.
    for (T x : list) {
      if (x == entry) return Err::Ok;
    }
  }
  return list.push(b.allocator, entry) ? Err::Ok : Err::OutOfMemory;
}

Err note_callee(ProgramBuilder& b, uint32_t function, bool once) {
  return note_once(b, b.current_function->direct_callees, function, once);
}

Err note_method_name(ProgramBuilder& b, uint16_t id, bool once) {
  return note_once(b, b.current_function->dispatch_names, id, once);
}

// The call is emitted with an empty destination; the patch entry keeps its index, the callee and
// the calling function so that the destination can be filled in.
Err emit_direct_call(ProgramBuilder& b, uint8_t base, uint32_t callee) {
  uint32_t at = 0;
  VESK_TRY(emit(b, op::call, base, 0, 0, 0, &at));
  if (!b.call_patches.push(b.allocator, CallPatch{at, callee, b.current_function_index})) return Err::OutOfMemory;
  return Err::Ok;
}

// Returns Unsupported so that a caller can record the cause and leave in one statement.
Err refuse_because(ProgramBuilder& b, const SourceNode& n, Text cause) {
  refuse_node_because(b, n, cause);
  return Err::Unsupported;
}

Err compile_super_call(ProgramBuilder& b, const SourceNode& call, const SourceNode& callee, uint8_t target) {
  if (b.eval_marker != 0) return refuse_because(b, call, "eval: super inside an eval string");
  const FunctionRecord* f = b.current_function;
  if (!f->is_method()) return refuse_because(b, call, "super outside a class");
  // Reading class_index is valid here because the is_method test above has passed.
  const ClassRecord& k = b.classes[f->class_index.value];
  if (!k.parent.present) return refuse_because(b, call, "super with no parent class");
  Text name = node_text(named(callee, 1));
  // The search starts at the parent, so an override in the current class is passed over.
  Optional<uint32_t> method = find_class_method(b, k.parent.value, name);
  if (!method.present) return refuse_because(b, call, "super: no such method on the parent");
  SourceNode args = arguments_of(call);
  uint32_t n = named_count(args);
  uint8_t base = 0;
  VESK_TRY(open_this_call_window(b, args, &base));
  uint32_t p = passed_parameters(b.functions[method.value]);
  // The arguments are already compiled at this point, so their code runs before the stop does.
  if (n != p) return emit_arity_stop(b, n, p);
  raise_high_water(b, base + n + 8);
  // Set after the arguments, whose compilation may have moved the position to their own lines.
  set_statement_position(b, call);
  VESK_TRY(emit_direct_call(b, base, method.value));
  ++compile_stats().func_index;
  VESK_TRY(note_callee(b, method.value, false));
  return emit(b, op::move, target, base, 1, 0);
}

// In a strict file a member called by a name that the program declares
// (as a method or an attribute of some class) only in another letter case.
void check_member_spelling(ProgramBuilder& b, Text name) {
  // An earlier pending cause is kept, and a program without classes has nothing to compare with.
  if (!b.strict || !b.pending_cause.empty() || name.empty() || b.classes.count == 0) return;
  Text first;
  for (const ClassRecord& k : b.classes) {
    for (uint32_t m : k.methods) {
      Text declared = m < b.functions.count ? b.functions[m].name : Text();
      // An exact match in any class ends the check, even when another class spells the name
      // differently. Otherwise the first name that differs in letter case is reported: a call of
      // `Getname` is checked against a declared `GetName`.
      if (declared == name) return;
      if (first.empty() && names_equal(declared, name)) first = declared;
    }
    for (const AttributeEntry& e : k.attributes) {
      if (e.name == name) return;
      if (first.empty() && names_equal(e.name, name)) first = e.name;
    }
  }
  if (!first.empty()) check_spelling_of_match(b, name, first);
}

// While an admission compiles, o.m(...) whose o names no variable of the
// code (no local, global or attribute) calls what an app exports as o.m;
// the name is looked up when the call runs.
bool is_export_call(ProgramBuilder& b, const SourceNode& object) {
  if (!b.admission_compile || b.eval_unit != nullptr || b.eval_marker != 0) return false;
  // Inside a brace block a bare name may belong to the brace object, so it is not taken for an
  // exported one.
  if (!is_kind(object, NodeKind::Identifier) || !b.objects.braces.empty()) return false;
  Text o = node_text(object);
  if (o.empty() || o[0] == '$' || o[0] == '@') return false;
  if (names_equal(o, "this") || names_equal(o, "self") || names_equal(o, "super")) return false;
  if (find_local(b, o) != nullptr || find_global_name(b, o, nullptr)) return false;
  const FunctionRecord* f = b.current_function;
  // An attribute of the current class, inherited ones included, takes precedence over an exported
  // name.
  if (f != nullptr && f->class_index.present && find_inherited_attribute(b, o).found) return false;
  return true;
}

Err compile_export_call(ProgramBuilder& b, const SourceNode& callee, Text object, Text name, const SourceNode& args,
                        uint8_t target) {
  uint32_t n = named_count(args);
  // Sixteen arguments are the most this path accepts.
  if (n >= 17) return refuse_node(b, callee);
  Text dotted = join_texts(b.allocator, {object, ".", name});
  if (dotted.empty()) return Err::OutOfMemory;
  uint16_t id = 0;
  VESK_TRY(intern_name(b, dotted, &id));
  if (!b.native_call_names.push(b.allocator, id)) return Err::OutOfMemory;
  ++b.native_sites;
  if (!b.current_function->checked_names.push(b.allocator, id)) return Err::OutOfMemory;
  set_statement_position(b, callee);
  // nchk comes before the argument code and ncall after it, both with the id of the dotted name,
  // so the name is dealt with before an argument can have side effects.
  VESK_TRY(emit(b, op::nchk, 0, 0, 0, id));
  // Without arguments this is simply the next free register, still a valid operand for ncall. The
  // window has no receiver slot, so the first argument sits in `first` itself.
  uint8_t first = b.next_temp;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    VESK_TRY(compile_expression(b, named(args, i), r));
  }
  set_statement_position(b, callee);
  VESK_TRY(emit(b, op::ncall, target, first, n, id));
  // Gives the argument registers back, as the result went straight to target.
  b.next_temp = first;
  return Err::Ok;
}

Err compile_method_call(ProgramBuilder& b, const SourceNode& call, const SourceNode& callee, uint8_t target) {
  SourceNode object = named(callee, 0);
  SourceNode member = named(callee, 1);
  if (named_count(callee) < 2 || !is_kind(member, NodeKind::Identifier)) return refuse_node(b, call);
  Text name = node_text(member);
  // Tested before the spelling check, because an exported name need not be declared by a class of
  // this program.
  if (is_export_call(b, object)) return compile_export_call(b, callee, node_text(object), name, arguments_of(call), target);
  check_member_spelling(b, name);
  SourceNode args = arguments_of(call);
  uint32_t n = named_count(args);
  uint8_t base = 0;
  VESK_TRY(alloc_temp_register(b, &base));
  VESK_TRY(compile_expression(b, object, base));
  VESK_TRY(compile_arguments(b, args));
  raise_high_water(b, base + n + 8);
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  // The static class affects just what is noted about the current function: the exact method when
  // it is known, else the name. The instruction is callm by name either way.
  ClassAnswer cls = static_class_of(b, object);
  Optional<uint32_t> method;
  if (cls.known) method = find_class_method(b, cls.class_index, name);
  if (method.present) {
    VESK_TRY(note_callee(b, method.value, true));
  } else {
    VESK_TRY(note_method_name(b, id, true));
  }
  set_statement_position(b, callee);
  VESK_TRY(emit(b, op::callm, base, n, 0, id));
  return emit(b, op::move, target, base, 1, 0);
}

// The instructions that run when the brace object has no method of the
// name: a builtin, the list builtins, a program function or a native.
Err emit_brace_fallback(ProgramBuilder& b, const SourceNode& args, Text name, uint8_t base, uint8_t target,
                        int32_t row, Optional<uint32_t> function, uint16_t id, List<uint32_t>& done_jumps) {
  uint32_t n = named_count(args);
  uint32_t j = 0;
  // The builtin, `len` and `add` cases end with a jump past the caller's closing move. The
  // function and native cases leave their result in `base` and fall through to that move.
  if (row >= 0) {
    VESK_TRY(emit(b, op::bcall, target, base + 1, n, row));
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
    return done_jumps.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
  }
  if (!function.present && names_equal(name, "len") && n == 1) {
    VESK_TRY(emit(b, op::dlen, target, base + 1, 0, 1));
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
    return done_jumps.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
  }
  if (!function.present && names_equal(name, "add") && n == 2) {
    // A value that would be shared is copied in its argument register before it is pushed.
    if (read_needs_copy(b, named(args, 1))) VESK_TRY(emit(b, op::copyv, base + 2, 0, 0, 0));
    VESK_TRY(emit(b, op::vpush, base + 1, base + 2, 1, 1));
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
    return done_jumps.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
  }
  if (function.present) {
    uint32_t p = passed_parameters(b.functions[function.value]);
    // The stop sits inside the fallback, so a wrong count matters only when the object has no such
    // method.
    if (n != p) return emit_arity_stop(b, n, p);
    // A plain function takes no receiver, so the arguments slide down over it: base + 1 goes to
    // base, then base + 2 to base + 1. Going upwards keeps a value from being overwritten before
    // it has moved.
    for (uint32_t i = 0; i < n; ++i) VESK_TRY(emit(b, op::move, base + i, base + i + 1, 1, 0));
    VESK_TRY(emit_direct_call(b, base, function.value));
    compile_stats().func_index += 2;
    return note_callee(b, function.value, false);
  }
  // A native by the method's name: listed among the natives called, but
  // not a NATIVE call site of its own (the method call is the site).
  if (!b.native_call_names.push(b.allocator, id)) return Err::OutOfMemory;
  // No sliding is needed here, since ncall is told where its arguments start.
  return emit(b, op::ncall, base, base + 1, n, id);
}

Err compile_brace_call(ProgramBuilder& b, const SourceNode& call, Text name, uint8_t target, bool* handled) {
  const BraceEntry e = b.objects.braces.back();
  Optional<uint32_t> method;
  if (e.class_known) {
    method = find_class_method(b, e.class_index, name);
    // `*handled` is still false here and no code has been emitted, so the caller can start afresh.
    if (!method.present) return Err::Ok;  // an ordinary call, not of the current object
  }
  *handled = true;
  SourceNode args = arguments_of(call);
  uint32_t n = named_count(args);
  uint8_t base = 0;
  VESK_TRY(alloc_temp_register(b, &base));
  VESK_TRY(emit(b, op::move, base, e.object_register, 1, 0));
  VESK_TRY(compile_arguments(b, args));
  raise_high_water(b, base + n + 8);
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  if (method.present) {
    VESK_TRY(note_callee(b, method.value, false));
  } else {
    VESK_TRY(note_method_name(b, id, false));
  }
  set_statement_position(b, call);
  // With the class known and the method found, no fallback is required.
  if (method.present) {
    VESK_TRY(emit(b, op::callm, base, n, 0, id));
    return emit(b, op::move, target, base, 1, 0);
  }
  Optional<uint32_t> function = program_function_named(b, name);
  int32_t row = -1;
  bool found = false;
  // A program function hides a builtin of the same name, so the table is not searched for one.
  if (!function.present && b.eval_marker == 0) {
    for (const BuiltinRow& r : kRows) {
      if (names_equal(r.name, name) && r.arity == n) row = r.id;
    }
    found = row >= 0 || (names_equal(name, "len") && n == 1) || (names_equal(name, "add") && n == 2);
  }
  bool builtin_name = false;
  for (const BuiltinRow& r : kRows) builtin_name |= names_equal(r.name, name);
  // A builtin name without a usable row, because the argument count fits none or the code is an
  // eval string, gets a plain callm and no fallback.
  if (!function.present && !found && builtin_name) {
    VESK_TRY(emit(b, op::callm, base, n, 0, id));
    return emit(b, op::move, target, base, 1, 0);
  }
  // The jmp after callmf leads past the fallback to the closing move. The fallback is entered by
  // passing over that jmp, so nothing may be put between the two instructions.
  VESK_TRY(emit(b, op::callmf, base, n, 0, id));
  uint32_t j1 = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j1));
  List<uint32_t> done_jumps;
  // Frees the list on each way out, including the early returns inside VESK_TRY.
  ReleaseOnExit<uint32_t> scratch_done_jumps(b.allocator, done_jumps);
  VESK_TRY(emit_brace_fallback(b, args, name, base, target, row, function, id, done_jumps));
  patch_d(b, j1, int32_t(code_length(b)));
  VESK_TRY(emit(b, op::move, target, base, 1, 0));
  // These jumps land after the move: their branches do not leave a result in `base`, and the move
  // would replace what they put in target.
  patch_jumps(b, done_jumps, code_length(b));
  return Err::Ok;
}

// The method index serves the callee note; the call itself is by name, so the object's own class
// decides at run time which method runs. The argument count is not compared here.
Err compile_current_object_call(ProgramBuilder& b, const SourceNode& call, uint32_t method, Text name,
                                uint8_t target) {
  SourceNode args = arguments_of(call);
  uint32_t n = named_count(args);
  uint8_t base = 0;
  VESK_TRY(open_this_call_window(b, args, &base));
  raise_high_water(b, base + n + 8);
  VESK_TRY(note_callee(b, method, false));
  set_statement_position(b, call);
  uint16_t id = 0;
  VESK_TRY(intern_name(b, name, &id));
  VESK_TRY(emit(b, op::callm, base, n, 0, id));
  return emit(b, op::move, target, base, 1, 0);
}

// The text "`<Record>` is built from <N> values, in this order: <fields>;
// written", or the empty text without memory.
Text record_arity_message(ProgramBuilder& b, const ClassRecord& k) {
  // Twenty digits are enough for a 64-bit count, so 24 characters also hold the ending zero.
  char count[24];
  int m = std::snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(k.attributes.count));
  // The fixed pieces come to 50 characters, which the 64 covers, and 2 more per field pay for the
  // separators. `put` does not check bounds, so longer wording needs a larger size here.
  uint64_t size = k.name.size() + 64 + uint64_t(m);
  for (const AttributeEntry& e : k.attributes) size += e.name.size() + 2;
  char* out = static_cast<char*>(b.allocator.alloc(size, 0));
  if (out == nullptr) return Text();
  uint64_t at = 0;
  auto put = [&](Text t) {
    for (char c : t) out[at++] = c;
  };
  put("`");
  put(k.name);
  put("` is built from ");
  put(Text(count, size_t(m)));
  put(" values, in this order: ");
  for (uint64_t i = 0; i < k.attributes.count; ++i) {
    if (i > 0) put(", ");
    put(k.attributes[i].name);
  }
  put("; written");
  return Text(out, at);
}

Err compile_record_call(ProgramBuilder& b, const SourceNode& call, const ClassRecord& k, uint8_t target) {
  SourceNode args = arguments_of(call);
  uint32_t n = named_count(args);
  // A wrong count does not fail the compile: strict code notes a cause, unless one is pending, and
  // target receives an empty text so that compilation can go on.
  if (n != k.attributes.count) {
    if (b.strict && b.pending_cause.empty() && !node_text(named(call, 0)).empty()) {
      Text cause = record_arity_message(b, k);
      // Without memory for the full message a fixed text is used, so the cause is still noted.
      b.pending_cause = cause.empty() ? Text("a record built from the wrong number of values; written") : cause;
      b.pending_cause_span = node_text(call);
    }
    uint32_t empty = 0;
    VESK_TRY(intern_text_constant(b, "\"\"", &empty));
    return emit(b, op::loadk, target, 0, 0, int32_t(empty));
  }
  uint16_t id = 0;
  VESK_TRY(intern_name(b, k.name, &id));
  uint8_t o = 0;
  VESK_TRY(alloc_temp_register(b, &o));
  // Adding 1 keeps 0 free for objects made without a name mark, as `new` does. Name id 299 gives
  // 300, sent as 44 and 1.
  uint32_t mark = uint32_t(id) + 1;
  VESK_TRY(emit(b, op::newobj, o, mark & 0xFF, mark >> 8, k.index));
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r = 0;
    VESK_TRY(alloc_temp_register(b, &r));
    SourceNode value = named(args, i);
    VESK_TRY(compile_expression(b, value, r));
    // The copy is made in the temporary before the store, so the record does not share the value
    // with where it was read.
    if (value_needs_copy(b, value)) VESK_TRY(emit(b, op::copyv, r, 0, 0, 0));
    Text field = k.attributes[i].name;
    NameLetters letters = parse_name_letters(field);
    // A field name that carries a checked letter has its value checked before it is stored.
    if (letters.present && is_checked_letter(letters.letter)) {
      VESK_TRY(emit_letter_check(b, r, letters.letter, field));
    }
    // The slot is looked up by field name, not taken from the argument's position; the first equal
    // name supplies it.
    for (const AttributeEntry& e : k.attributes) {
      if (!names_equal(e.name, field)) continue;
      VESK_TRY(emit(b, op::sattr, o, r, 0, int32_t(e.slot)));
      break;
    }
    // Drops back to just above the object, so the next field uses the same temporary and long
    // records do not use up registers.
    b.next_temp = uint8_t(o + 1);
  }
  return emit(b, op::move, target, o, 1, 0);
}

}  // namespace

// The order of the tests is the order of precedence: member calls, strict records, the brace
// object, then the current object's method.
Err compile_object_call(ProgramBuilder& b, const SourceNode& call, uint8_t target, bool* handled) {
  *handled = false;
  SourceNode callee = named(call, 0);
  if (is_kind(callee, NodeKind::MemberExpression)) {
    *handled = true;
    if (is_kind(named(callee, 0), NodeKind::Super)) return compile_super_call(b, call, callee, target);
    return compile_method_call(b, call, callee, target);
  }
  // Any other callee is called by its source text (`x[1](2)` calls "x[1]").
  Text name = node_text(callee);
  if (b.eval_marker == 0 && is_kind(callee, NodeKind::Identifier) && is_strict_source(b, call.source)) {
    ClassRecord* k = find_class(b, name);
    if (k != nullptr && k->is_record) {
      *handled = true;
      return compile_record_call(b, call, *k, target);
    }
  }
  // This returns even when the call is not handled, so inside a brace block the current object's
  // own methods are not tried for a bare name.
  if (!b.objects.braces.empty()) return compile_brace_call(b, call, name, target, handled);
  const FunctionRecord* f = b.current_function;
  if (b.eval_marker == 0 && f->is_method()) {
    Optional<uint32_t> method = find_class_method(b, f->class_index.value, name);
    if (method.present) {
      *handled = true;
      return compile_current_object_call(b, call, method.value, name, target);
    }
  }
  // Reached with `*handled` false: the caller compiles an ordinary call.
  return Err::Ok;
}

}  // namespace vesk
