// The lint walker's performance and advice rules: calls that copy or look up
// more than they seem to inside loops, len in a loop header, for-in loops,
// and strings rebuilt to patch a few bytes.
#include <cstdint>
#include <string_view>

#include "check/lint_rules.h"
#include "check/local_names.h"
#include "check/syntax.h"

namespace vesk::check {

namespace {

// len-in-loop-header climbs at most this many ancestors; the patch search
// keeps at most this many nodes to visit.
constexpr uint64_t kHeaderClimb = 64;
// The search array is a fixed local one, so the search allocates nothing; once it is full, further
// children are left out.
constexpr uint32_t kPatchStack = 64;

bool ends_with_statement(std::string_view type) {
  // The size test must come first: for a shorter name the subtraction would wrap and substr would
  // throw.
  constexpr std::string_view suffix = "_statement";
  return type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix;
}

}  // namespace

Err call_in_loop(LintContext& context, const SourceNode& call, const Ancestors& up, Explanation explanation,
                 std::string_view message) {
  if (!inside_loop_at(up)) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, explanation, context.file, call, {message});
}

// Climbs from the call to the nearest statement. Reaching a while or do-again loop with no other
// statement between puts the call in that loop's header.
Err len_in_loop_header(LintContext& context, const SourceNode& call, const Ancestors& up) {
  bool header = false;
  for (uint64_t i = 0; i < up.count && i < kHeaderClimb; ++i) {
    SourceNode p{up.at(i), call.source};
    CheckKind check = check_kind(p.node);
    if (check == CheckKind::WhileStatement || check == CheckKind::DoAgainStatement) {
      header = true;
      break;
    }
    NodeKind kind = node_kind(p);
    if (kind == NodeKind::ForStatement) {
      for (SourceNode child : all_children(p)) {
        if (check_kind(child.node) != CheckKind::ToToken) continue;
        // Only what follows the `to` token counts. In `for i = 1 to len(s)` the token starts 10
        // bytes in and the call 13, so it is reported; in `for i = len(s) to 1` the call starts at
        // 8, before the token at 15, and is not.
        header = ts_node_start_byte(call.node) > ts_node_start_byte(child.node);
        break;
      }
      break;
    }
    // Tested after the loop kinds, so that a loop is recognised before its own type name can end
    // the climb.
    if (kind == NodeKind::SourceFile || ends_with_statement(node_type_name(p))) break;
  }
  if (!header) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::LenInLoopHeader, context.file, call,
                          {"len() in a loop header is re-evaluated every iteration"});
}

Err advise_forin(LintContext& context, const SourceNode& for_statement) {
  for (SourceNode child : all_children(for_statement)) {
    CheckKind check = check_kind(child.node);
    if (check == CheckKind::InToken) {
      return raise_finding_at(*context.findings, context.allocator, Explanation::AdviseForIn, context.file,
                              for_statement, {"for-in loop — an indexed for is ~2x faster"});
    }
    // Either token marks a counted loop, so the scan ends before it reads the rest of the
    // statement.
    if (check == CheckKind::ToToken || node_kind(child) == NodeKind::Equals) return Err::Ok;
  }
  return Err::Ok;
}

bool rebuilds_below(const SourceNode& binary, TSNode parent) {
  // Only the outermost binary expression of a chain is searched, so `left(s, 3) + "x" + substr(s,
  // 5)` gives one finding and not one per `+`.
  if (node_kind(parent) == NodeKind::BinaryExpression) return false;
  TSNode stack[kPatchStack];
  uint32_t depth = 0;
  stack[depth++] = binary.node;
  bool left = false;
  bool substr = false;
  while (depth > 0) {
    // Nodes come off last in, first out. The order does not matter, because the two flags only
    // accumulate until both calls have been seen.
    SourceNode n{stack[--depth], binary.source};
    if (is_kind(n, NodeKind::CallExpression)) {
      std::string_view callee = callee_name(n);
      if (same_name(callee, "left")) left = true;
      if (same_name(callee, "substr")) substr = true;
      if (left && substr) return true;
    }
    for (SourceNode child : all_children(n)) {
      if (depth == kPatchStack) break;
      stack[depth++] = child.node;
    }
  }
  return false;
}

Err advise_patch_rebuild(LintContext& context, const SourceNode& binary, const Ancestors& up) {
  // The loop test runs first, which spares the subtree search for expressions outside loops.
  if (!inside_loop_at(up) || !rebuilds_below(binary, up.parent())) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::AdvisePatchRebuild, context.file, binary,
                          {"rebuilding a string to patch it — VntBuffer.Poke writes in place"});
}

}  // namespace vesk::check
