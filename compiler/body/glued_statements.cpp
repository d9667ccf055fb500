// Compiling what re-reading finds: the pieces of a glued statement in
// place of the statement the grammar produced, and an assignment that the
// grammar read as a comparison.
#include <cstring>

#include "compiler/body/line_marks.h"
#include "compiler/body/register_sharing.h"
#include "compiler/body/statements.h"
#include "compiler/core.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

// Puts the re-read context back as it was when a piece is done.
struct ContextGuard {
  // Holds the context found at construction, so it must be built before the new context is set.
  // The destructor also runs when VESK_TRY returns early, so a failed piece can't leave its
  // context behind.
  ProgramBuilder& b;
  RereadContext saved;
  explicit ContextGuard(ProgramBuilder& builder) : b(builder), saved(reread_context(builder)) {}
  ~ContextGuard() {
    if (saved.active) {
      set_reread_context(b, saved.file_text, saved.statement_start, saved.line);
    } else {
      clear_reread_context(b);
    }
  }
};

// A reparse counts only if it is present, free of syntax errors and exactly one plain "="
// assignment; other operators are turned down.
bool is_single_assignment_statement(const RereadResult& r) {
  if (!r.present || ts_node_has_error(r.node.node)) return false;
  if (!is_kind(r.node, NodeKind::ExpressionStatement) || named_count(r.node) != 1) return false;
  SourceNode a = named(r.node, 0);
  return is_kind(a, NodeKind::AssignmentExpression) && operator_of(a) == "=";
}

Text join3(AllocatorRef a, Text x, Text y, Text z) { return join_texts(a, {x, y, z}); }

}  // namespace

// Ok with *consumed still 0 means nothing was glued and no code was emitted here. *consumed is set
// only after every piece has compiled, so it stays 0 on an error too.
Err compile_glued_statement(ProgramBuilder& b, const SourceNode* statements, uint64_t count, uint64_t index,
                            uint64_t* consumed, Optional<uint64_t> share_record) {
  *consumed = 0;
  GlueResult glued = split_glued_statement(b, statements, count, index);
  if (!glued.present) return Err::Ok;
  const SourceNode& s = statements[index];
  // Register sharing measures the step over every statement it takes.
  record_share_span(b, share_record, s, statements[index + glued.consumed - 1]);
  VESK_TRY(reset_shared_registers(b, s));
  // Compiling a piece may change b.if_chain, so the value is kept here and put back before each
  // piece.
  uint8_t chain = b.if_chain;
  for (uint64_t p = 0; p < glued.count; ++p) {
    const GluedPiece& piece = glued.pieces[p];
    ContextGuard guard(b);
    set_reread_context(b, s.source, start_byte(s), start_row(s) + piece.line_offset + 1);
    b.more_statements_follow = 1;
    b.if_chain = chain;
    if (piece.returned_value) resolve_pending_jumps(b, piece.node);
    VESK_TRY(piece.returned_value ? compile_value_statement(b, piece.node) : compile_statement(b, piece.node));
  }
  *consumed = glued.consumed;
  return Err::Ok;
}

// Returns a null node when no reading as a single assignment is found; the caller turns that into
// a refusal.
SourceNode reread_comparison_as_assignment(ProgramBuilder& b, const SourceNode& statement) {
  SourceNode comparison = assignment_read_as_comparison(statement);
  if (is_null(comparison)) return SourceNode{};
  Text text = node_text(statement);
  if (text.empty()) return SourceNode{};
  uint32_t start = start_byte(statement);
  // The character search is a cheap filter. "/" may also be a division, so the tree check decides.
  if (text.find_first_of("#/") != Text::npos && expression_has_inner_comment(statement, 0)) {
    char* copy = static_cast<char*>(b.allocator.alloc(text.size(), 0));
    if (copy == nullptr) return SourceNode{};
    std::memcpy(copy, text.data(), text.size());
    blank_inner_comments(statement, start, copy, text.size(), 0);
    uint64_t length = text.size();
    // Trailing blanks, including those left by a blanked comment, are dropped before the reparse.
    while (length > 0 && (copy[length - 1] == ' ' || copy[length - 1] == '\t' || copy[length - 1] == '\r' ||
                          copy[length - 1] == '\n')) {
      --length;
    }
    text = Text(copy, length);
  }
  RereadResult r = reparse_fragment(b, text, statement.source, start);
  if (is_single_assignment_statement(r)) return r.node;
  // A chain such as a = b = c reads as a = (b = c).
  SourceNode first = named(statement, 0);
  for (SourceNode c : all_children(first)) {
    if (ts_node_is_named(c.node) || !is_kind(c, NodeKind::Equals)) continue;
    // Only the first "=" is tried. In "a = b = c" it ends at offset 3, so the head is "a =" and
    // the rest " b = c".
    uint64_t cut = end_byte(c) - start;
    if (cut > text.size()) return SourceNode{};
    Text rest = text.substr(cut);
    // The bracket takes the place of one blank, giving "a =(b = c)", so b stays at offset 4 and
    // positions still match the source.
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    Text again = join3(b.allocator, text.substr(0, cut), "(", Text(rest.data(), rest.size()));
    // The joined text holds at least the bracket, so an empty result means the join failed.
    if (again.empty()) return SourceNode{};
    again = join3(b.allocator, again, ")", Text());
    if (again.empty()) return SourceNode{};
    RereadResult chained = reparse_fragment(b, again, statement.source, start);
    return is_single_assignment_statement(chained) ? chained.node : SourceNode{};
  }
  return SourceNode{};
}

Err compile_comparison_as_assignment(ProgramBuilder& b, const SourceNode& statement) {
  SourceNode assignment = reread_comparison_as_assignment(b, statement);
  if (is_null(assignment)) {
    refuse_node_because(b, statement, "an assignment the grammar reads as a comparison (F-138)");
    return Err::Unsupported;
  }
  // An active context already describes the enclosing re-read text, so it is kept rather than
  // replaced.
  if (reread_context(b).active) return compile_statement(b, assignment);
  ContextGuard guard(b);
  set_reread_context(b, statement.source, start_byte(statement), start_row(statement) + 1);
  return compile_statement(b, assignment);
}

}  // namespace vesk
