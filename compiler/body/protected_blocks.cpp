// Try, catch and finally; within and using blocks; exit, loop and the
// unwinding that every early exit out of a protected region emits first.
//
// The code of a try with a catch variable e and a finally clause:
//
//       ptry E, L1            E: the hidden local "cCatchError$" + depth
//       body
//       pend; finally code; jmp end
//   L1: resets of the body's borrowed registers
//       move e, E
//       ptry H, L2            H: "cCatchHeld$" + depth
//       catch statements
//       pend; finally code; jmp end
//   L2: resets of the catch body's borrowed registers
//       ptry N, L3            N: "cCatchNext$" + depth
//       finally code
//       pend; trap H (raised again)
//   L3: resets of the finally code's borrowed registers
//       trap N, with H linked as its cause
//   end:
#include "compiler/body/protected_blocks.h"
#include "compiler/front/declaration_index.h"

#include <charconv>
#include <cstring>

#include "compiler/body/emit_helpers.h"
#include "compiler/body/statements.h"
#include "compiler/builtins.h"
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

constexpr uint32_t kBuiltinIsobject = 51;
constexpr uint32_t kBuiltinIsmethod = 177;

constexpr Text kTooManyLoops = "exit or loop names more loops than enclose it";
constexpr Text kWithoutBlock = "within or using without its block (D52)";
constexpr Text kOwnCatch = "within or using with a catch of its own (D52)";
constexpr Text kNoDisposal = "using a class that answers none of Release, Destroy, Close (D52 A3)";
constexpr Text kRebinds = "using rebinds its name inside its block (D52 A3)";
constexpr Text kWithinGlobal = "within needs a global (D52 A2)";
constexpr Text kSecondCatch = "a try with more than one catch clause";
constexpr Text kSecondFinally = "a try with more than one finally clause";
constexpr Text kCatchAfterFinally = "a try with a catch clause after its finally clause";

Err refuse_because(ProgramBuilder& b, const SourceNode& n, Text cause) {
  refuse_node_because(b, n, cause);
  return Err::Unsupported;
}

// The identifier assigned by an expression statement holding one
// assignment to a plain name.
SourceNode assigned_identifier_of_statement(const SourceNode& statement) {
  if (!is_kind(statement, NodeKind::ExpressionStatement)) return SourceNode{};
  SourceNode assignment = sole_non_comment_child(statement);
  if (is_null(assignment) || !is_kind(assignment, NodeKind::AssignmentExpression) || named_count(assignment) < 2) {
    return SourceNode{};
  }
  SourceNode target = named(assignment, 0);
  return is_kind(target, NodeKind::Identifier) ? target : SourceNode{};
}

// The first assignment to `name` (ASCII case ignored) at or under `start`,
// in source order.
bool find_assignment_to_name(ProgramBuilder& b, const SourceNode& start, Text name, SourceNode* found) {
  *found = SourceNode{};
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, start)) return false;
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    if (is_kind(n, NodeKind::AssignmentExpression) && named_count(n) > 0) {
      SourceNode target = named(n, 0);
      if (is_kind(target, NodeKind::Identifier) && names_equal(node_text(target), name)) {
        *found = n;
        return true;
      }
    }
    if (!push_named_children_reversed(n, [&](const SourceNode& c) { return stack.push(b.allocator, c); })) {
      return false;
    }
  }
  return true;
}

// A hidden local of a try: the prefix followed by the try depth.
Err hidden_local(ProgramBuilder& b, Text prefix, uint32_t depth, uint8_t* reg) {
  char name[40];
  std::memcpy(name, prefix.data(), prefix.size());
  auto [end, ec] = std::to_chars(name + prefix.size(), name + sizeof name, depth);
  (void)ec;
  Text probe(name, size_t(end - name));
  LocalRecord* local = find_local(b, probe);
  if (local == nullptr) {
    char* kept = static_cast<char*>(b.allocator.alloc(probe.size(), 0));
    if (kept == nullptr) return Err::OutOfMemory;
    std::memcpy(kept, probe.data(), probe.size());
    VESK_TRY(find_or_add_local(b, Text(kept, probe.size()), &local));
  }
  *reg = local->reg;
  return Err::Ok;
}

void mark_assigned(ProgramBuilder& b, uint8_t reg) {
  if (b.init_prologue) b.assigned_registers.set(reg);
}

void intersect(RegisterSet& into, const RegisterSet& other) {
  for (int w = 0; w < 4; ++w) into.words[w] &= other.words[w];
}

// Compiles the named children [from, to) of `node` as one block.
Err compile_children(ProgramBuilder& b, const SourceNode& node, uint32_t from, uint32_t to) {
  List<SourceNode> list;
  for (uint32_t i_at = 0; SourceNode c : named_children(node)) {
    uint32_t i = i_at++;
    if (i < from) continue;
    if (i >= to) break;
    if (is_kind(c, NodeKind::Comment) || is_kind(c, NodeKind::PrivateSection)) continue;
    if (!list.push(b.allocator, c)) return Err::OutOfMemory;
  }
  return compile_block(b, list.items, list.count);
}

// The statements of a catch clause from `first` on, with the caught error's
// register open to them (cCatchError reads it).
Err compile_catch_body(ProgramBuilder& b, const SourceNode& catch_clause, uint32_t first, uint8_t error) {
  if (!b.catch_registers.push(b.allocator, error)) return Err::OutOfMemory;
  VESK_TRY(compile_children(b, catch_clause, first, named_count(catch_clause)));
  b.catch_registers.truncate(b.catch_registers.count - 1);
  return Err::Ok;
}

// Puts every piece of try state back as it was when the guard was made, on
// every way out of compile_try.
struct TryStateGuard {
  ProgramBuilder& b;
  uint32_t try_depth, handler_depth;
  uint64_t blocks, sets, catches;
  explicit TryStateGuard(ProgramBuilder& builder)
      : b(builder),
        try_depth(builder.try_depth),
        handler_depth(builder.handler_depth),
        blocks(builder.protected_blocks.count),
        sets(builder.written_register_sets.count),
        catches(builder.catch_registers.count) {}
  ~TryStateGuard() {
    b.try_depth = try_depth;
    b.handler_depth = handler_depth;
    b.protected_blocks.truncate(blocks);
    b.written_register_sets.truncate(sets);
    b.catch_registers.truncate(catches);
  }
};

// Opens a handler's region: one more handler, an empty written-register set.
Err open_handler_region(ProgramBuilder& b) {
  if (!b.written_register_sets.push(b.allocator, RegisterSet{})) return Err::OutOfMemory;
  ++b.handler_depth;
  return Err::Ok;
}

RegisterSet close_handler_region(ProgramBuilder& b) {
  RegisterSet set = b.written_register_sets.back();
  b.written_register_sets.truncate(b.written_register_sets.count - 1);
  --b.handler_depth;
  return set;
}

// At a catch entry: registers that borrowed a container for a write inside
// the protected code are cleared without releasing what they point at.
Err emit_written_register_resets(ProgramBuilder& b, const RegisterSet& set) {
  for (uint32_t r = 0; r < 256; ++r) {
    if (set.has(r)) VESK_TRY(emit(b, op::loadi, r, 1, 0, 0));
  }
  return Err::Ok;
}

Err push_block(ProgramBuilder& b, const SourceNode& finally_clause, const WithinUsingDescriptor& descriptor,
               bool has_descriptor) {
  ProtectedBlock block;
  block.finally_clause = finally_clause;
  block.descriptor = descriptor;
  block.has_descriptor = has_descriptor ? 1 : 0;
  block.handler_depth = b.handler_depth;
  block.catch_stack_length = uint32_t(b.catch_registers.count);
  block.loop_count = uint32_t(b.loops.count);
  block.loop_variable_count = uint32_t(b.active_loop_variables.count);
  return b.protected_blocks.push(b.allocator, block) ? Err::Ok : Err::OutOfMemory;
}

// --- Using disposal ---------------------------------------------------------

// Mode 0 checks at the block's opening that the value is an object that
// answers one of the three methods; mode 1 calls the first that it answers.
Err emit_using_disposal(ProgramBuilder& b, const WithinUsingDescriptor& descriptor, int mode) {
  uint8_t saved_temp = b.next_temp;
  uint8_t o = 0, u = 0, scratch = 0;
  VESK_TRY(alloc_temp_register(b, &o));
  VESK_TRY(compile_expression(b, descriptor.name, o));
  VESK_TRY(alloc_temp_register(b, &u));
  for (int i = 0; i < 3; ++i) VESK_TRY(alloc_temp_register(b, &scratch));
  VESK_TRY(check_register(b, uint32_t(u) + 11));
  List<uint32_t> failures, ends;
  uint32_t at = 0;
  VESK_TRY(emit(b, op::move, u + 1, o, 1, 0));
  VESK_TRY(emit(b, op::bcall, u, u + 1, 1, kBuiltinIsobject));
  VESK_TRY(emit(b, op::jfalsy, u, 0, 0, 0, &at));
  if (!failures.push(b.allocator, at)) return Err::OutOfMemory;
  const Text methods[] = {"release", "destroy", "close"};
  Optional<uint32_t> next_name;
  for (Text m : methods) {
    if (next_name.present) patch_d(b, next_name.value, int32_t(code_length(b)));
    uint16_t id = 0;
    VESK_TRY(intern_name(b, m, &id));
    uint32_t k = 0;
    VESK_TRY(intern_text_constant(b, m, &k));
    VESK_TRY(emit(b, op::move, u + 1, o, 1, 0));
    VESK_TRY(emit(b, op::loadk, u + 2, 0, 0, int32_t(k)));
    VESK_TRY(emit(b, op::bcall, u, u + 1, 2, kBuiltinIsmethod));
    VESK_TRY(emit(b, op::jfalsy, u, 0, 0, 0, &at));
    next_name = Optional<uint32_t>::of(at);
    if (mode == 1) {
      VESK_TRY(emit(b, op::move, u + 3, o, 1, 0));
      VESK_TRY(emit(b, op::callm, u + 3, 0, 0, id));
    }
    VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &at));
    if (!ends.push(b.allocator, at)) return Err::OutOfMemory;
  }
  if (!failures.push(b.allocator, next_name.value)) return Err::OutOfMemory;
  patch_jumps(b, failures, code_length(b));
  Text head = "using: ", tail = " answers none of Release, Destroy, Close";
  Text name = node_text(descriptor.name);
  size_t length = head.size() + name.size() + tail.size();
  char* message = static_cast<char*>(b.allocator.alloc(length, 0));
  if (message == nullptr) return Err::OutOfMemory;
  std::memcpy(message, head.data(), head.size());
  std::memcpy(message + head.size(), name.data(), name.size());
  std::memcpy(message + head.size() + name.size(), tail.data(), tail.size());
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, Text(message, length), &k));
  VESK_TRY(emit(b, op::loadk, u, 0, 0, int32_t(k)));
  VESK_TRY(emit(b, op::trap, u, 0, 0, 0));
  patch_jumps(b, ends, code_length(b));
  b.next_temp = saved_temp;
  return Err::Ok;
}

// The clean-up action of a within or using block, first part of every
// finally code of the block.
Err emit_block_action(ProgramBuilder& b, const WithinUsingDescriptor& descriptor, bool has_descriptor) {
  if (!has_descriptor) return Err::Ok;
  if (descriptor.kind == 1) return emit_using_disposal(b, descriptor, 1);
  return emit(b, op::gset, descriptor.reg, 0, 0, int32_t(descriptor.global));
}

Err emit_finally_code(ProgramBuilder& b, const SourceNode& finally_clause, const WithinUsingDescriptor& descriptor,
                      bool has_descriptor) {
  VESK_TRY(emit_block_action(b, descriptor, has_descriptor));
  return compile_children(b, finally_clause, 0, named_count(finally_clause));
}

// The finally code on the path of an error held in register `held`: it
// runs, then the error is raised again; an error of the finally code itself
// is raised with the held one linked to it.
Err emit_finally_for_raised_error(ProgramBuilder& b, const SourceNode& finally_clause, uint8_t held, uint32_t depth,
                                  const WithinUsingDescriptor& descriptor, bool has_descriptor) {
  uint8_t next = 0;
  VESK_TRY(hidden_local(b, "cCatchNext$", depth, &next));
  uint32_t p3 = 0;
  VESK_TRY(emit(b, op::ptry, next, 0, 0, 0, &p3));
  RegisterSet saved = b.assigned_registers;
  VESK_TRY(open_handler_region(b));
  VESK_TRY(emit_finally_code(b, finally_clause, descriptor, has_descriptor));
  RegisterSet written = close_handler_region(b);
  VESK_TRY(emit(b, op::pend, 0, 0, 0, 0));
  VESK_TRY(emit(b, op::trap, held, 1, 0, 0));
  patch_d(b, p3, int32_t(code_length(b)));
  VESK_TRY(emit_written_register_resets(b, written));
  b.assigned_registers = saved;
  mark_assigned(b, next);
  return emit(b, op::trap, next, 1, 0, int32_t(held) + 1);
}

// The clean-up of block `index` on a path that leaves it early. It compiles
// as if the block had just been opened: what it contains unwinds only what
// lies outside the block, and a try inside it nests from the block's level.
Err emit_block_cleanup(ProgramBuilder& b, uint64_t index, const ProtectedBlock& block) {
  List<ProtectedBlock> blocks_aside;
  List<RegisterSet> sets_aside;
  List<uint8_t> catches_aside;
  List<LoopContext> loops_aside;
  List<Text> variables_aside;
  for (uint64_t i = index; i < b.protected_blocks.count; ++i) {
    if (!blocks_aside.push(b.allocator, b.protected_blocks[i])) return Err::OutOfMemory;
  }
  for (uint64_t i = block.handler_depth; i < b.written_register_sets.count; ++i) {
    if (!sets_aside.push(b.allocator, b.written_register_sets[i])) return Err::OutOfMemory;
  }
  for (uint64_t i = block.catch_stack_length; i < b.catch_registers.count; ++i) {
    if (!catches_aside.push(b.allocator, b.catch_registers[i])) return Err::OutOfMemory;
  }
  // An exit or loop inside the clean-up names the loops around the block,
  // not the loops inside it that the path is leaving; their variables are
  // free again there.
  for (uint64_t i = block.loop_count; i < b.loops.count; ++i) {
    if (!loops_aside.push(b.allocator, b.loops[i])) return Err::OutOfMemory;
  }
  for (uint64_t i = block.loop_variable_count; i < b.active_loop_variables.count; ++i) {
    if (!variables_aside.push(b.allocator, b.active_loop_variables[i])) return Err::OutOfMemory;
  }
  // Loops that the clean-up ends must not end the variables of the loops
  // that the path is leaving, whose bodies compile on after it.
  decltype(b.ended_loop_variables) ended_before;
  for (const auto& v : b.ended_loop_variables) {
    if (!ended_before.push(b.allocator, v)) return Err::OutOfMemory;
  }
  uint32_t handler_depth = b.handler_depth;
  uint64_t loop_depth = b.loop_depth;
  b.protected_blocks.truncate(index);
  if (b.written_register_sets.count > block.handler_depth) b.written_register_sets.truncate(block.handler_depth);
  if (b.catch_registers.count > block.catch_stack_length) b.catch_registers.truncate(block.catch_stack_length);
  if (b.loops.count > block.loop_count) {
    b.loop_depth -= b.loops.count - block.loop_count;
    b.loops.truncate(block.loop_count);
  }
  if (b.active_loop_variables.count > block.loop_variable_count) {
    b.active_loop_variables.truncate(block.loop_variable_count);
  }
  b.handler_depth = block.handler_depth;

  Err e = emit_finally_code(b, block.finally_clause, block.descriptor, block.has_descriptor != 0);

  b.handler_depth = handler_depth;
  b.loop_depth = loop_depth;
  b.ended_loop_variables = ended_before;
  bool ok = true;
  for (const ProtectedBlock& p : blocks_aside) ok = ok && b.protected_blocks.push(b.allocator, p);
  for (const RegisterSet& s : sets_aside) ok = ok && b.written_register_sets.push(b.allocator, s);
  for (uint8_t r : catches_aside) ok = ok && b.catch_registers.push(b.allocator, r);
  for (const LoopContext& l : loops_aside) ok = ok && b.loops.push(b.allocator, l);
  for (Text t : variables_aside) ok = ok && b.active_loop_variables.push(b.allocator, t);
  if (!ok) return Err::OutOfMemory;
  return e;
}

// --- Within and using: recognition, rules, opening ----------------------------

struct BlockShape {
  SourceNode word;  // null for a plain try
  bool using_block = false;
};

Err check_within_using(ProgramBuilder& b, const SourceNode& n, BlockShape* shape) {
  *shape = BlockShape{};
  if (named_count(n) == 0) return Err::Ok;
  SourceNode first = named(n, 0);
  SourceNode word = match_within_using(first);
  if (is_null(word) || start_row(first) != start_row(n)) return Err::Ok;
  shape->word = word;
  if (named_count(n) < 3 || is_null(assigned_identifier_of_statement(named(n, 1)))) {
    return refuse_because(b, word, kWithoutBlock);
  }
  bool has_finally = false;
  for (uint32_t i_at = 0; SourceNode c : named_children(n)) {
    uint32_t i = i_at++;
    if (i < 2) continue;
    if (is_kind(c, NodeKind::CatchClause)) return refuse_because(b, child(c, 0), kOwnCatch);
    if (is_kind(c, NodeKind::FinallyClause)) has_finally = true;
  }
  if (!has_finally) return refuse_because(b, word, kWithoutBlock);
  shape->using_block = names_equal(node_text(word), "using");
  SourceNode assignment = sole_non_comment_child(named(n, 1));
  SourceNode name = named(assignment, 0);
  if (shape->using_block) {
    SourceNode value = named(assignment, 1);
    if (is_kind(value, NodeKind::NewExpression) && named_count(value) > 0) {
      SourceNode class_name = named(value, 0);
      if (is_kind(class_name, NodeKind::CallExpression)) class_name = named(class_name, 0);
      bool found = false, answers = false;
      for (uint64_t c = 0; c < b.classes.count && !found; ++c) {
        if (!names_equal(b.classes[c].name, node_text(class_name))) continue;
        found = true;
        // The class's own methods, then its parents' (a parent chain is at
        // most as long as the class table).
        Optional<uint16_t> k = Optional<uint16_t>::of(uint16_t(c));
        for (uint64_t steps = 0; k.present && steps <= b.classes.count && !answers; ++steps) {
          const ClassRecord& cls = b.classes[k.value];
          for (uint32_t f : cls.methods) {
            Text m = b.functions[f].name;
            answers |= names_equal(m, "release") || names_equal(m, "destroy") || names_equal(m, "close");
          }
          k = cls.parent;
        }
      }
      if (found && !answers) return refuse_because(b, class_name, kNoDisposal);
    }
    for (uint32_t i_at = 0; SourceNode item : named_children(n)) {
      uint32_t i = i_at++;
      if (i < 2) continue;
      SourceNode at;
      if (!find_assignment_to_name(b, item, node_text(name), &at)) return Err::OutOfMemory;
      if (!is_null(at)) return refuse_because(b, at, kRebinds);
    }
  } else {
    Text t = node_text(name);
    if (t.size() < 2 || t[0] != '$') return refuse_because(b, name, kWithinGlobal);
  }
  return Err::Ok;
}

// The opening code, before the try's own handler: an error in it is not
// caught by the block.
Err emit_within_using_opening(ProgramBuilder& b, const SourceNode& n, const BlockShape& shape, uint32_t depth,
                              WithinUsingDescriptor* descriptor) {
  SourceNode opener = named(n, 1);
  SourceNode name = named(sole_non_comment_child(opener), 0);
  *descriptor = WithinUsingDescriptor{};
  descriptor->name = name;
  if (!shape.using_block) {
    uint32_t global = 0;
    VESK_TRY(intern_global(b, node_text(name), &global));
    uint8_t saved = 0;
    VESK_TRY(hidden_local(b, "cWithin$", depth, &saved));
    VESK_TRY(compile_expression(b, name, saved));
    mark_assigned(b, saved);
    descriptor->global = global;
    descriptor->reg = saved;
  }
  VESK_TRY(compile_statement(b, opener));
  if (shape.using_block) {
    descriptor->kind = 1;
    VESK_TRY(emit_using_disposal(b, *descriptor, 0));
  }
  return Err::Ok;
}

// --- Clauses -----------------------------------------------------------------

// A clause word that the grammar read as a statement of the clause before
// it: a second catch or finally clause, or a catch after the finally.
Err refuse_extra_clause_words(ProgramBuilder& b, const SourceNode& clause) {
  bool in_finally = is_kind(clause, NodeKind::FinallyClause);
  for (SourceNode s : named_children(clause)) {
    if (!is_kind(s, NodeKind::ExpressionStatement)) continue;
    SourceNode word = sole_non_comment_child(s);
    if (is_null(word) || !is_kind(word, NodeKind::Identifier)) continue;
    if (names_equal(node_text(word), "catch")) {
      return refuse_because(b, word, in_finally ? kCatchAfterFinally : kSecondCatch);
    }
    if (names_equal(node_text(word), "finally")) return refuse_because(b, word, kSecondFinally);
  }
  return Err::Ok;
}


}  // namespace

bool is_bare_within_using(const SourceNode& statement) { return !is_null(match_within_using(statement)); }

Err refuse_bare_within_using(ProgramBuilder& b, const SourceNode& statement) {
  return refuse_because(b, match_within_using(statement), kWithoutBlock);
}

Err compile_catch_error_read(ProgramBuilder& b, uint8_t target) {
  if (!b.catch_registers.empty()) return emit(b, op::move, target, b.catch_registers.back(), 1, 0);
  return emit(b, op::bcall, target, target, 0, kBuiltinCatchlast);
}

Err compile_try(ProgramBuilder& b, const SourceNode& n) {
  BlockShape shape;
  VESK_TRY(check_within_using(b, n, &shape));
  bool has_descriptor = !is_null(shape.word);
  uint32_t body_start = has_descriptor ? 2 : 0;

  // The clauses: k is the first; Q the catch clause, F the finally clause.
  uint32_t k = named_count(n);
  SourceNode catch_clause, finally_clause;
  for (uint32_t i_at = 0; SourceNode c : named_children(n)) {
    uint32_t i = i_at++;
    if (i < body_start) continue;
    bool is_catch = is_kind(c, NodeKind::CatchClause), is_finally = is_kind(c, NodeKind::FinallyClause);
    if (!is_catch && !is_finally) continue;
    if (k == named_count(n)) k = i;
    if (is_catch && !is_null(finally_clause)) return refuse_because(b, child(c, 0), kCatchAfterFinally);
    if (is_catch && !is_null(catch_clause)) return refuse_because(b, child(c, 0), kSecondCatch);
    if (is_finally && !is_null(finally_clause)) return refuse_because(b, child(c, 0), kSecondFinally);
    VESK_TRY(refuse_extra_clause_words(b, c));
    (is_catch ? catch_clause : finally_clause) = c;
  }
  bool has_catch = !is_null(catch_clause), has_finally = !is_null(finally_clause);

  TryStateGuard guard(b);
  uint32_t depth = b.try_depth++;
  uint8_t error = 0;
  VESK_TRY(hidden_local(b, "cCatchError$", depth, &error));
  WithinUsingDescriptor descriptor;
  if (has_descriptor) VESK_TRY(emit_within_using_opening(b, n, shape, depth, &descriptor));

  // The body.
  uint32_t p1 = 0;
  VESK_TRY(emit(b, op::ptry, error, 0, 0, 0, &p1));
  RegisterSet before_body = b.assigned_registers;
  if (has_finally) VESK_TRY(push_block(b, finally_clause, descriptor, has_descriptor));
  VESK_TRY(open_handler_region(b));
  VESK_TRY(compile_children(b, n, body_start, k));
  RegisterSet body_written = close_handler_region(b);
  if (has_finally) b.protected_blocks.truncate(b.protected_blocks.count - 1);
  VESK_TRY(emit(b, op::pend, 0, 0, 0, 0));
  if (has_finally) VESK_TRY(emit_finally_code(b, finally_clause, descriptor, has_descriptor));
  RegisterSet after_body = b.assigned_registers;
  uint32_t j1 = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j1));

  // The catch entry.
  patch_d(b, p1, int32_t(code_length(b)));
  VESK_TRY(emit_written_register_resets(b, body_written));
  b.assigned_registers = before_body;
  mark_assigned(b, error);
  if (has_catch) {
    uint32_t first = 0;
    SourceNode variable = catch_variable(catch_clause, &first);
    if (!is_null(variable)) {
      Text name = node_text(variable);
      forget_ended_loop_variable(b, name);
      LocalRecord* local = nullptr;
      VESK_TRY(find_or_add_local(b, name, &local));
      uint8_t v = local->reg;
      VESK_TRY(emit(b, op::move, v, error, 1, 0));
      mark_assigned(b, v);
    }
    if (!has_finally) {
      VESK_TRY(compile_catch_body(b, catch_clause, first, error));
      intersect(b.assigned_registers, after_body);
    } else {
      uint8_t held = 0;
      VESK_TRY(hidden_local(b, "cCatchHeld$", depth, &held));
      uint32_t p2 = 0;
      VESK_TRY(emit(b, op::ptry, held, 0, 0, 0, &p2));
      RegisterSet before_catch = b.assigned_registers;
      VESK_TRY(push_block(b, finally_clause, descriptor, has_descriptor));
      VESK_TRY(open_handler_region(b));
      VESK_TRY(compile_catch_body(b, catch_clause, first, error));
      RegisterSet catch_written = close_handler_region(b);
      b.protected_blocks.truncate(b.protected_blocks.count - 1);
      VESK_TRY(emit(b, op::pend, 0, 0, 0, 0));
      VESK_TRY(emit_finally_code(b, finally_clause, descriptor, has_descriptor));
      RegisterSet after_catch = b.assigned_registers;
      uint32_t j2 = 0;
      VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j2));
      patch_d(b, p2, int32_t(code_length(b)));
      VESK_TRY(emit_written_register_resets(b, catch_written));
      b.assigned_registers = before_catch;
      mark_assigned(b, held);
      VESK_TRY(emit_finally_for_raised_error(b, finally_clause, held, depth, descriptor, has_descriptor));
      patch_d(b, j2, int32_t(code_length(b)));
      b.assigned_registers = after_body;
      intersect(b.assigned_registers, after_catch);
    }
  } else if (has_finally) {
    VESK_TRY(emit_finally_for_raised_error(b, finally_clause, error, depth, descriptor, has_descriptor));
    b.assigned_registers = after_body;
  } else {
    // The error path falls through with only what was assigned before the
    // body.
    intersect(b.assigned_registers, after_body);
  }
  patch_d(b, j1, int32_t(code_length(b)));
  return Err::Ok;
}

// --- Exit, loop and unwinding ---------------------------------------------------

Err emit_unwind_to_depth(ProgramBuilder& b, uint32_t handler_depth, uint64_t block_count) {
  uint32_t line = b.current_line;
  uint16_t file = b.current_file;
  uint32_t n = b.handler_depth;
  for (uint64_t c = b.protected_blocks.count; c > block_count; --c) {
    ProtectedBlock block = b.protected_blocks[c - 1];
    for (; n > block.handler_depth; --n) VESK_TRY(emit(b, op::pend, 0, 0, 0, 0));
    VESK_TRY(emit_block_cleanup(b, c - 1, block));
  }
  for (; n > handler_depth; --n) VESK_TRY(emit(b, op::pend, 0, 0, 0, 0));
  b.current_line = line;
  b.current_file = file;
  return Err::Ok;
}

Err emit_unwind_for_return(ProgramBuilder& b, uint8_t value_register) {
  if (b.handler_depth == 0 && b.protected_blocks.empty()) return Err::Ok;
  uint8_t floor = b.register_floor;
  if (b.register_floor <= value_register) b.register_floor = uint8_t(value_register + 1);
  Err e = emit_unwind_to_depth(b, 0, 0);
  b.register_floor = floor;
  return e;
}

Err compile_exit_or_loop_statement(ProgramBuilder& b, const SourceNode& n, bool is_exit) {
  uint64_t open = b.loops.count;
  uint64_t levels = 1;
  if (named_count(n) > 0) {
    SourceNode count = named(n, 0);
    if (!is_kind(count, NodeKind::Number)) return refuse_node(b, n);
    Text t = node_text(count);
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    uint64_t v = 0;
    bool digit_before = false;
    for (size_t i = 0; i < t.size(); ++i) {
      char ch = t[i];
      if (ch == '_' && digit_before && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') continue;
      if (ch < '0' || ch > '9') return refuse_node(b, n);
      uint64_t digit = uint64_t(ch - '0');
      if (v > (UINT64_MAX - digit) / 10) return refuse_node(b, n);
      v = v * 10 + digit;
      digit_before = true;
    }
    if (!digit_before) return refuse_node(b, n);
    levels = v == 0 ? 1 : v;
  }
  if (levels > open) return refuse_because(b, n, kTooManyLoops);
  {
    const LoopContext& target = b.loops[open - levels];
    VESK_TRY(emit_unwind_to_depth(b, target.handler_depth, target.block_count));
  }
  uint32_t j = 0;
  VESK_TRY(emit(b, op::jmp, 0, 0, 0, 0, &j));
  LoopContext& target = b.loops[open - levels];
  List<uint32_t>& list = is_exit ? target.exit_jumps : target.continue_jumps;
  return list.push(b.allocator, j) ? Err::Ok : Err::OutOfMemory;
}

}  // namespace vesk
