// The lint walker's control-flow rules: exit and loop statements that a run
// rejects only when it reaches them, empty handlers, and reads of the
// process-wide last error.
#include <cstdint>
#include <string_view>

#include "check/lint_rules.h"
#include "check/syntax.h"

namespace vesk::check {

namespace {

// The loops counted around an exit or loop statement stop at this many
// ancestors.
constexpr uint64_t kExitClimb = 128;

uint32_t start_byte(TSNode n) { return ts_node_start_byte(n); }

// The first named child of `n`, read with a cursor; the null node when there
// is none.
TSNode first_named_child(const SourceNode& n) {
  // Returning from inside the loop takes the first child and stops the cursor there.
  for (SourceNode c : named_children(n)) return c.node;
  return TSNode{};
}

// Reads `text` (spaces and tabs at either end dropped) as a signed decimal
// 64-bit integer: an optional sign, then digits with '_' allowed between
// digits. False for any other text or an overflow.
bool read_decimal(std::string_view text, int64_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches blank text as well as a sign with nothing after it.
  if (text.empty()) return false;
  // Accumulated negatively so that the smallest value reads too.
  int64_t value = 0;
  bool last_digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // An underscore needs a digit on both sides: `1_000` reads as 1000, while `_1`, `1_` and
      // `1__0` are refused.
      if (!last_digit || i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') return false;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tests for overflow before it can happen. With -922337203685477580 accumulated, a digit 8
    // still fits and gives INT64_MIN; a digit 9 makes the bound -922337203685477579, so the text
    // is refused.
    if (value < (INT64_MIN + digit) / 10) return false;
    value = value * 10 - digit;
    last_digit = true;
  }
  if (!negative) {
    // The smallest value has no positive counterpart, so 9223372036854775808 without a minus sign
    // is an overflow.
    if (value == INT64_MIN) return false;
    value = -value;
  }
  *out = value;
  return true;
}

// `value` in decimal in `buffer` (at least 24 bytes).
std::string_view decimal(int64_t value, char* buffer) {
  // Digits are written backwards from the end of the buffer. The returned view points into it, so
  // the buffer must outlive the view.
  char* end = buffer + 24;
  char* p = end;
  // Negating in unsigned arithmetic is defined even for INT64_MIN, where negating the signed value
  // would overflow.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  // The body runs at least once, so zero gives "0" and not an empty text.
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string_view(p, size_t(end - p));
}

}  // namespace

// The identifier's direct parent decides whether this is a read. With no parent, or one of another
// kind, it counts as a read.
Err last_error_read(LintContext& context, const SourceNode& identifier, const Ancestors& up) {
  if (!same_name(node_text(identifier), "cCatchError")) return Err::Ok;
  SourceNode parent{up.parent(), identifier.source};
  bool read = true;
  if (!ts_node_is_null(parent.node)) {
    NodeKind kind = node_kind(parent);
    if (kind == NodeKind::CatchClause) {
      read = false;
    } else if (kind == NodeKind::AssignmentExpression) {
      TSNode target = first_named_child(parent);
      // Compares positions to tell the two sides apart: an identifier that starts where the
      // assignment's first named child starts is being written, and anywhere else it is read.
      read = ts_node_is_null(target) || start_byte(target) != start_byte(identifier.node);
    } else if (kind == NodeKind::MemberExpression) {
      TSNode object = first_named_child(parent);
      // Here the test is the other way round: as the object before the dot the variable is read,
      // but after the dot the word is just a member's name.
      read = ts_node_is_null(object) || start_byte(object) == start_byte(identifier.node);
    }
  }
  if (!read) return Err::Ok;
  std::string_view message = is_inside_kind_at(up, NodeKind::CatchClause)
                                 ? "cCatchError read in its handler -- bind the error instead (`catch e`) and read e"
                                 : "cCatchError read outside a handler -- it is the last error of whoever raised, "
                                   "not this code's";
  return raise_finding_at(*context.findings, context.allocator, Explanation::LastErrorRead, context.file, identifier,
                          {message});
}

Err exit_rules(LintContext& context, const SourceNode& statement, bool is_exit, const Ancestors& up) {
  uint64_t loops = 0;
  for (uint64_t i = 0; i < up.count && i < kExitClimb; ++i) {
    TSNode p = up.at(i);
    NodeKind kind = node_kind(p);
    // Loops outside the enclosing function or class do not count, so an exit in a function defined
    // inside a loop has none around it.
    if (kind == NodeKind::FunctionDefinition || kind == NodeKind::ClassDefinition ||
        kind == NodeKind::AnonymousFunction || kind == NodeKind::SourceFile) {
      break;
    }
    CheckKind check = check_kind(p);
    if (kind == NodeKind::ForStatement || check == CheckKind::WhileStatement || check == CheckKind::DoAgainStatement) {
      ++loops;
    }
  }
  // Comes before the depth is read, so `exit 2` outside any loop gives this finding alone.
  if (loops == 0) {
    if (is_exit) {
      return raise_finding_at(*context.findings, context.allocator, Explanation::ExitOutsideLoopExit, context.file,
                              statement, {"exit outside any loop — Error (R9) the moment this line runs"});
    }
    return raise_finding_at(*context.findings, context.allocator, Explanation::ExitOutsideLoopLoop, context.file,
                            statement, {"loop outside any loop — Error (R22) the moment this line runs"});
  }
  SourceNode number{TSNode{}, statement.source};
  for (SourceNode child : all_children(statement)) {
    if (is_kind(child, NodeKind::Number)) {
      number = child;
      break;
    }
  }
  // Without a literal number there is no depth to check, and being inside a loop is enough.
  if (ts_node_is_null(number.node)) return Err::Ok;
  int64_t n = 0;
  if (!read_decimal(node_text(number), &n)) return Err::Ok;
  // The lower bound is tested first, so the unsigned cast sees only positive values. With two
  // loops around it, `exit 2` passes, while `exit 3` and `exit 0` are reported.
  if (n >= 1 && uint64_t(n) <= loops) return Err::Ok;
  // Both numbers go into one message, so each needs its own buffer.
  char n_text[24];
  char count_text[24];
  return raise_finding_at(*context.findings, context.allocator, Explanation::ExitBadDepth, context.file, number,
                          {is_exit ? "exit " : "loop ", decimal(n, n_text), " inside ",
                           decimal(int64_t(loops), count_text), " loop(s) — Error (", is_exit ? "R10" : "R23",
                           ") the moment this line runs"});
}

Err empty_catch(LintContext& context, const SourceNode& try_statement) {
  SourceNode opener{TSNode{}, try_statement.source};
  uint64_t statements = 0;
  for (SourceNode child : all_children(try_statement)) {
    std::string_view text = node_text(child);
    if (ts_node_is_null(opener.node)) {
      // The opener is a child whose whole text is the word itself. Children before it belong to
      // the try part and must not be counted as handler statements.
      if (same_name(text, "catch") || same_name(text, "but")) opener = child;
      continue;
    }
    if (same_name(text, "done") || same_name(text, "off")) break;
    // Anonymous tokens are not counted, so punctuation or keywords alone leave the handler empty.
    if (ts_node_is_named(child.node)) ++statements;
  }
  if (ts_node_is_null(opener.node) || statements > 0) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::EmptyCatch, context.file, opener,
                          {"empty catch — this leaks a VM stack slot per caught error"});
}

}  // namespace vesk::check
