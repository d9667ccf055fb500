// Line marks of if statements and the two pending-jump slots that fill in
// their lnhi words.
#include "compiler/body/line_marks.h"

#include <cstdlib>

#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"

namespace vesk {

namespace {

// Gives the exit jumps of if branches the line data they carry, and works out the line of a
// statement that ends in a call-like expression. emit_branch_exit_jump writes a jmpl and an empty
// lnhi; when the if ends, arm_if_line_marks puts its code range in the fresh slot. The next
// statement start moves that slot to the held one with its own line, and the start after that, or
// a flush, fills in the lnhi words through patch_slot. The expression mark is separate: it is
// armed from a statement and taken when the same source span has compiled.
constexpr uint32_t kMaxMarkLine = 0xFFFFFF;

// A line travels as three operand bytes, so a larger one is held at 0xFFFFFF; 0x1000000 would
// otherwise be cut to 0.
uint32_t mark_line(uint32_t line) { return line > kMaxMarkLine ? kMaxMarkLine : line; }

// Rewrites the lnhi after each jmpl in the slot's range that jumps exactly to the slot's target,
// so jumps of nested ifs to other places stay as they are. The line goes in low byte first: 300
// becomes 44, 1, 0.
void patch_slot(ProgramBuilder& b, const PendingJumpSlot& slot, uint32_t line, uint32_t end_index) {
  uint64_t end = slot.target < b.code.count ? slot.target : b.code.count;
  // A jmpl and its lnhi take two words; the 64-bit sum cannot wrap for a large `first`.
  if (uint64_t(slot.first) + 1 >= end) return;
  uint32_t l = mark_line(line);
  for (uint64_t k = slot.first; k + 1 < end; ++k) {
    uint64_t w = b.code[k];
    if (instr_op(w) != op::jmpl || instr_d(w) != int32_t(slot.target) || instr_op(b.code[k + 1]) != op::lnhi) continue;
    b.code[k + 1] = encode_instruction(op::lnhi, uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), int32_t(end_index));
  }
}

}  // namespace

// Whether the statement's value is an expression that ends the statement:
// a call, member, subscript or parenthesised expression on the walk down
// its last children; `*found` and `*last_token` receive it and the token
// that ends it.
bool statement_expression(const SourceNode& statement, SourceNode* found, SourceNode* last_token) {
  if (!is_kind(statement, NodeKind::SeeStatement) && !is_kind(statement, NodeKind::ReturnStatement) &&
      !is_kind(statement, NodeKind::ExpressionStatement)) {
    return false;
  }
  if (child_count(statement) == 0) return false;
  SourceNode expression;
  SourceNode n = statement;
  for (;;) {
    // The first match on the way down is kept, so the outermost expression wins: for `f(g(x))`
    // that is the whole call, not an inner part.
    if (is_null(expression) && (is_kind(n, NodeKind::CallExpression) || is_kind(n, NodeKind::MemberExpression) ||
                                is_kind(n, NodeKind::SubscriptExpression) || is_kind(n, NodeKind::ParenthesizedExpression))) {
      expression = n;
    }
    SourceNode last;
    for (SourceNode c : all_children(n)) {
      if (!is_kind(c, NodeKind::Comment)) last = c;
    }
    if (is_null(last)) break;
    n = last;
  }
  // The expression must reach the statement's last token; anything after it, other than a comment,
  // rules it out.
  if (is_null(expression) || end_byte(expression) != end_byte(n)) return false;
  if (found != nullptr) *found = expression;
  if (last_token != nullptr) *last_token = n;
  return true;
}

namespace {

// The line feeds between `from` and the next token of `text`, skipping
// blanks and comments (# and // to the end of their line, /* to */).
uint32_t line_feeds_before_next_token(Text text, uint64_t from) {
  uint32_t count = 0;
  uint64_t i = from;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++count;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i += 2;
      while (i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/')) {
        if (text[i] == '\n') ++count;
        ++i;
      }
      // An unclosed comment leaves i past the end of the text, which the outer loop's bound
      // handles.
      i += 2;
    } else {
      break;
    }
  }
  return count;
}

}  // namespace

void arm_expression_line_mark(ProgramBuilder& b, const SourceNode& statement) {
  SourceNode expression, last;
  if (!statement_expression(statement, &expression, &last)) {
    b.line_mark = ProgramBuilder::ExpressionLineMark{};
    return;
  }
  uint32_t n = line_feeds_before_next_token(statement.source, end_byte(last));
  if (n == 0) {
    b.line_mark = ProgramBuilder::ExpressionLineMark{};
    return;
  }
  b.line_mark = ProgramBuilder::ExpressionLineMark{start_byte(expression), end_byte(last), n + end_row(last) + 1, 1};
}

void take_expression_line_mark(ProgramBuilder& b, const SourceNode& expression) {
  // The node is recognised by its byte span, so a smaller expression inside the marked one does
  // not take the line.
  if (b.line_mark.armed && start_byte(expression) == b.line_mark.start && end_byte(expression) == b.line_mark.end) {
    b.current_line = b.line_mark.line;
  }
}

namespace {

}  // namespace

// The held slot is settled first because the fresh one may take its place below. It is settled at
// any depth: when the reached statement has a nested statement, the nested start marks where its
// leading code ends.
void resolve_pending_jumps(ProgramBuilder& b, const SourceNode& statement) {
  if (b.held_jump_slot.armed) {
    patch_slot(b, b.held_jump_slot, b.held_jump_slot.line, code_length(b));
    b.held_jump_slot = PendingJumpSlot{};
  }
  if (b.fresh_jump_slot.armed) {
    PendingJumpSlot slot = b.fresh_jump_slot;
    b.fresh_jump_slot = PendingJumpSlot{};
    if (slot.depth == b.statement_depth) {
      slot.line = start_row(statement) + 1;
      b.held_jump_slot = slot;
    } else {
      patch_slot(b, slot, 0, slot.target);
    }
  }
}

void flush_pending_jumps(ProgramBuilder& b) {
  if (b.held_jump_slot.armed && b.held_jump_slot.depth == b.statement_depth) {
    patch_slot(b, b.held_jump_slot, b.held_jump_slot.line, code_length(b));
    b.held_jump_slot = PendingJumpSlot{};
  }
  if (b.fresh_jump_slot.armed && b.fresh_jump_slot.depth == b.statement_depth) {
    patch_slot(b, b.fresh_jump_slot, 0, b.fresh_jump_slot.target);
    b.fresh_jump_slot = PendingJumpSlot{};
  }
}

// Code from `first` on is cut and its indexes get used again, so a slot kept from there could
// patch unrelated words.
void clear_pending_jumps_from(ProgramBuilder& b, uint32_t first) {
  if (b.held_jump_slot.armed && b.held_jump_slot.first >= first) b.held_jump_slot = PendingJumpSlot{};
  if (b.fresh_jump_slot.armed && b.fresh_jump_slot.first >= first) b.fresh_jump_slot = PendingJumpSlot{};
}

void arm_if_line_marks(ProgramBuilder& b, uint32_t first) {
  PendingJumpSlot slot;
  slot.first = first;
  // The code length now is the index just after the if, which is what patch_slot compares the jump
  // targets with.
  slot.target = code_length(b);
  // Slots are compared at statement starts, before the depth is entered, while this runs one level
  // deeper.
  slot.depth = b.statement_depth > 0 ? b.statement_depth - 1 : 0;
  slot.armed = 1;
  b.fresh_jump_slot = slot;
}

bool if_uses_line_marks(const SourceNode& statement) {
  // An if whose else ends with another if asks that one in turn: a loop,
  // as such chains may run deeper than the compiler nests.
  for (SourceNode node = statement;;) {
    if (named_count(node) < 2) return false;
    SourceNode last_else;
    for (SourceNode c : named_children(node)) {
      if (is_kind(c, NodeKind::ElseClause)) last_else = c;
    }
    if (is_null(last_else)) return false;
    SourceNode last;
    for (SourceNode c : named_children(last_else)) {
      if (!is_kind(c, NodeKind::Comment)) last = c;
    }
    uint32_t m = 0;
    bool empty = is_null(last);
    if (!empty) {
      if (statement_expression(last, nullptr, nullptr)) return false;
      m = end_row(last);
    } else {
      m = start_row(last_else);
    }
    uint32_t u = end_row(node);
    // Rows decide: a last else statement ending on row 6 with the if ending on row 7 gives true.
    // On the same row the answer is no, unless that statement is an if, which is then asked.
    if (empty || m < u) return m < u;
    if (!is_kind(last, NodeKind::IfStatement)) return false;
    node = last;
  }
}

bool lines_static() {
  thread_local int cached = -1;
  // Presence alone counts, even with an empty value; -1 means not read yet.
  if (cached < 0) cached = std::getenv("VESK_LINES_STATIC") != nullptr ? 1 : 0;
  return cached == 1;
}

Err emit_branch_exit_jump(ProgramBuilder& b, const SourceNode& clause, const SourceNode& next, bool marks,
                          uint32_t* at) {
  if (!marks) return emit_instruction(b, op::jmp, 0, 0, 0, 0, at);
  // The first named child stands in for the end of a branch without statements.
  uint32_t last_row = end_row(named(clause, 0));
  for (uint32_t i_at = 0; SourceNode c : named_children(clause)) {
    uint32_t i = i_at++;
    if (i < 1) continue;
    if (is_kind(c, NodeKind::Comment)) continue;
    if (is_kind(c, NodeKind::ElseClause) || is_kind(c, NodeKind::ElseifClause)) break;
    last_row = end_row(c);
  }
  const SourceNode& line_node = !is_null(next) && last_row < start_row(next) ? next : clause;
  uint32_t line = mark_line(start_row(line_node) + 1);
  VESK_TRY(emit_instruction(b, op::jmpl, uint8_t(line), uint8_t(line >> 8), uint8_t(line >> 16), 0, at));
  // The lnhi must directly follow the jmpl, since patching and shortening both look for it at the
  // next index.
  return emit_instruction(b, op::lnhi, 0, 0, 0, 0);
}

// Copies the lnhi as it stands, and a shortened jump no longer has its old target, so patch_slot
// would not find it by that target afterwards.
void shorten_jmpl_chains(ProgramBuilder& b, uint64_t from) {
  for (uint64_t k = from; k + 1 < b.code.count; ++k) {
    uint64_t w = b.code[k];
    if (instr_op(w) != op::jmpl || (instr_a(w) | instr_b(w) | instr_c(w)) == 0) continue;
    // The step limit ends the walk when jumps form a ring.
    for (int steps = 0; steps < 64; ++steps) {
      int32_t target = instr_d(b.code[k]);
      if (target < 0 || uint64_t(target) + 1 >= b.code.count || instr_op(b.code[target]) != op::jmpl) break;
      if (uint64_t(target) == k) break;
      // With a jmpl at 10 to 20 and one at 20 to 35, the first now goes to 35 and word 21 is
      // copied over word 11.
      b.code[k] = with_d(b.code[k], instr_d(b.code[target]));
      b.code[k + 1] = b.code[target + 1];
    }
  }
}

}  // namespace vesk
