// The checked compile of one body statement: it decides whether the
// statement follows the strict rules, reports a refusal that the function's
// head left pending, applies the rules that look at the statement's shape,
// compiles it, and turns a cause noted along the way into its refusal.
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

// Both limits count bytes. The longer one is for the latest and the first refusal, the shorter for
// the collected records.
constexpr uint64_t kExcerptLimit = 60;
constexpr uint64_t kRecordExcerptLimit = 50;

// Compares addresses, not contents: true when `inner` is a view into the bytes of `outer`. Only
// then does the difference of the two pointers give a usable offset.
bool lies_inside(Text inner, Text outer) {
  if (inner.data() == nullptr || outer.data() == nullptr) return false;
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

Text capped(Text t, uint64_t limit) { return t.size() > limit ? t.substr(0, limit) : t; }

// Everything compile_statement_checked changes, put back on every return.
struct CheckedState {
  // Statements nest, so the compile of an inner one must leave the outer one's strictness, text
  // and pending cause as they were. `pending_refusal` is deliberately not among the fields: once
  // reported it stays cleared.
  ProgramBuilder& b;
  uint8_t strict;
  Text statement_text;
  Text cause;
  Text span;
  uint32_t span_line;
  explicit CheckedState(ProgramBuilder& builder)
      : b(builder),
        strict(builder.strict),
        statement_text(builder.statement_text),
        cause(builder.pending_cause),
        span(builder.pending_cause_span),
        span_line(builder.pending_cause_line) {}
  ~CheckedState() {
    b.strict = strict;
    b.statement_text = statement_text;
    b.pending_cause = cause;
    b.pending_cause_span = span;
    b.pending_cause_line = span_line;
  }
};

// The stop carries the statement's line unless the cause has its own.
Err refuse_pending(ProgramBuilder& b, const SourceNode& statement) {
  // Must come before `record_refusal`, which replaces the current line when the cause has a line
  // of its own.
  set_statement_position(b, statement);
  record_refusal(b, b.pending_cause);
  return Err::Unsupported;
}

}  // namespace

// Finds the line in three ways, in this order: from the span's place in the statement's text, from
// a line noted with the cause, or from the re-read context. If none applies the line stays 0 and
// the current line is kept.
void record_refusal(ProgramBuilder& b, Text cause) {
  Text span = b.pending_cause_span;
  Text source = b.statement_text;
  const RereadContext& context = reread_context(b);
  uint32_t line = 0;
  uint32_t offset = 0;
  if (!source.empty() && lies_inside(span, source)) {
    offset = uint32_t(span.data() - source.data());
    // Refusals mostly come in text order: count on from the last one.
    ProgramBuilder::LineMemo& memo = b.refusal_line_memo;
    uint32_t from = 0;
    line = 1;
    if (memo.source == source.data() && memo.offset <= offset) {
      from = memo.offset;
      line = memo.line;
    }
    for (uint32_t k = from; k < offset; ++k) line += source[k] == '\n';
    memo = ProgramBuilder::LineMemo{source.data(), offset, line};
  } else if (b.pending_cause_line != 0) {
    line = b.pending_cause_line;
    for (uint32_t row = 1; row < line && offset < source.size(); ++offset) row += source[offset] == '\n';
  } else if (context.active) {
    line = context.line;
    offset = context.statement_start;
  }
  b.latest_refusal.cause = cause;
  b.latest_refusal.line = line;
  b.latest_refusal.excerpt = capped(span, kExcerptLimit);
  b.latest_refusal.source = source;
  if (line != 0) b.current_line = line;
  if (b.eval_marker == 0) {
    int32_t fi = unit_file_index(source.data());
    if (fi >= 0) b.current_file = uint16_t(fi);
  }
  Text function = b.current_function != nullptr ? b.current_function->name : Text();
  if (b.collect_refusals) {
    RefusalRecord r{cause, capped(span, kRecordExcerptLimit), function, source, line, offset};
    b.refusal_records.push(b.allocator, r);  // a lost record only thins a report
  }
  // Later refusals leave this one untouched, so it keeps naming the first.
  if (b.first_refusal.cause.empty()) {
    b.first_refusal.cause = cause;
    b.first_refusal.line = line;
    b.first_refusal.excerpt = capped(span, kExcerptLimit);
    b.first_refusal.function = function;
  }
}

// `statement` decides strictness and gives the position of a refusal, while `node` is what gets
// compiled; the two may differ for a re-read piece. With `value` set, the node is compiled as a
// value to return.
Err compile_statement_checked(ProgramBuilder& b, const SourceNode& statement, const SourceNode& node, bool value) {
  CheckedState saved(b);
  // Cleared so that a cause found from here on belongs to this statement; `saved` brings the outer
  // one back.
  b.pending_cause = Text();
  b.pending_cause_span = Text();
  b.pending_cause_line = 0;
  b.strict = is_strict_file_node(b, statement) ? 1 : 0;
  if (b.strict) {
    const RereadContext& context = reread_context(b);
    // For a re-read piece the file's text is used, so that lines are counted in the file and not
    // in the wrapped piece.
    b.statement_text = context.active ? context.file_text : statement.source;
    if (!b.pending_refusal.cause.empty()) {
      b.pending_cause = b.pending_refusal.cause;
      b.pending_cause_span = b.pending_refusal.location;
      b.pending_cause_line = b.pending_refusal.line;
      if (!b.pending_refusal.source.empty()) b.statement_text = b.pending_refusal.source;
      // Emptied before returning, so that only one statement is refused for the head. A statement
      // outside the strict rules leaves it waiting.
      b.pending_refusal = PendingRefusal{};
      return refuse_pending(b, statement);
    }
    check_surface_spelling(b, node);
    if (!b.pending_cause.empty()) return refuse_pending(b, statement);
    check_maybe_rules(b, node, node_parent_with_source(node));
    if (!b.pending_cause.empty()) return refuse_pending(b, statement);
  }
  Err e = value ? compile_value_statement(b, node) : compile_statement(b, node);
  // An error of the compile goes out as it is, ahead of any cause noted on the way.
  if (e != Err::Ok) return e;
  if (!b.pending_cause.empty()) return refuse_pending(b, statement);
  return Err::Ok;
}

Err compile_value_statement(ProgramBuilder& b, const SourceNode& node) {
  const FunctionRecord* f = b.current_function;
  uint32_t locals = f != nullptr ? f->local_registers : 0;
  // The first register above both the locals and the floor: with 5 locals and a floor of 7 the
  // value goes to 7 and temporaries start at 8.
  uint32_t r = b.register_floor > locals ? b.register_floor : locals;
  // Tested while `r` is still 32 bits wide, before the casts below narrow it. The function is
  // marked full only when its locals alone reach the limit.
  if (r >= kRegisterWindow) {
    if (b.eval_marker == 0 && f != nullptr && locals >= kWindowFullLocals) b.current_function->window_full = 1;
    return Err::Unsupported;
  }
  uint8_t saved = b.next_temp;
  b.next_temp = uint8_t(r + 1);
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
  set_statement_position(b, node);
  Err e = compile_expression(b, node, uint8_t(r));
  // Evaluated code ends with `halt`, a function body with `ret`, whose second operand is 0 for
  // strict files and 1 for others.
  if (e == Err::Ok && b.eval_marker != 0) e = emit_instruction(b, op::halt, uint8_t(r), 0, 0, 0);
  else if (e == Err::Ok) e = emit_instruction(b, op::ret, uint8_t(r), is_strict_file_node(b, node) ? 0 : 1, 0, 0);
  b.next_temp = saved;
  return e;
}

}  // namespace vesk
