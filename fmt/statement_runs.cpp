// Statement runs: re-reading statements the grammar split or joined wrongly.
#include "fmt/statement_runs.h"

#include <algorithm>
#include <cstring>

#include "fmt/lower_expressions.h"
#include "platform/ascii.h"

namespace vesk {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A byte that can end an operand.
bool is_operand_end(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
  if (c == ')' || c == ']' || c == '}' || c == '"' || c == '\'' || c == '`') return true;
  if (c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA) return true;
  return (c >= 0xBC && c <= 0xBE) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

bool has_leading_sign(const PlainSyntaxNode* node) {
  if (!node->is(FmtSyntax::ExpressionStatement) || node->child_count != 1) return false;
  const PlainSyntaxNode* at = node->children[0];
  while (at->is(FmtSyntax::BinaryExpression) && at->child_count != 0) at = at->children[0];
  if (!at->is(FmtSyntax::UnaryExpression) || at->child_count == 0) return false;
  std::string_view sign = at->children[0]->leaf_text.view();
  return sign == "+" || sign == "-";
}

bool joins_run(const FmtLoweringContext& ctx, const PlainSyntaxNode* first, const PlainSyntaxNode* last,
               uint32_t run_length, const PlainSyntaxNode* s) {
  if (!s->is(FmtSyntax::ExpressionStatement) && !s->is(FmtSyntax::SeeStatement)) return false;
  uint32_t e = last->end;
  if (e != 0 && e <= ctx.text.size() && ctx.text[e - 1] == '.') return true;
  bool same_line =
      ctx.lines.empty() || line_of_offset(ctx.lines, s->start) == line_of_offset(ctx.lines, e == 0 ? 0 : e - 1);
  if (!same_line) return false;
  return has_leading_sign(s) || (run_length == 1 && is_bare_return(first));
}

// A comment below the run's nodes; `in_body`: it stands among the
// statements of a body the run holds (an anonymous function's, a brace
// block's), where the lowering keeps it.
struct RunComment {
  const PlainSyntaxNode* node;
  bool in_body;
};

// Whether the children of `node` from `index` on are statements of a body
// to the lowering: all but the parameters of an anonymous function, a brace
// block's, a brace expression's after the object, a new object's after "{".
bool is_body_child(const PlainSyntaxNode* node, uint32_t index) {
  if (node->is(FmtSyntax::AnonymousFunction) || node->is(FmtSyntax::BraceBlock)) return true;
  if (node->is(FmtSyntax::BraceExpression)) {
    for (uint32_t k = 0; k < index; ++k) {
      if (!node->children[k]->is(FmtSyntax::Comment)) return true;
    }
    return false;
  }
  if (node->is(FmtSyntax::NewExpression) || node->is(FmtSyntax::NewWithParens)) {
    for (uint32_t k = 0; k < index; ++k) {
      if (!node->children[k]->named && node->children[k]->type.view() == "{") return true;
    }
  }
  return false;
}

// Every comment below the run's nodes, in source order.
ErrorCode gather_comments(FmtLoweringContext& ctx, PlainSyntaxList run, ArenaList<RunComment>* out) {
  ArenaList<const PlainSyntaxNode*> stack;
  for (uint32_t i = run.count; i-- > 0;) {
    if (!stack.push(ctx.arena, run.items[i])) return ErrorCode::OutOfMemory;
  }
  while (stack.count != 0) {
    const PlainSyntaxNode* node = stack[--stack.count];
    if (node->is(FmtSyntax::HashPair)) {
      if (ErrorCode err = check_pair_comments(node); err != ErrorCode::Ok) return err;
    }
    for (uint32_t k = node->child_count; k-- > 0;) {
      const PlainSyntaxNode* child = node->children[k];
      // Blanked, it would no longer cut the list as it does for the compiler.
      if (node->is(FmtSyntax::ParamList) && child->is(FmtSyntax::Comment)) {
        return fmt_unprintable("a comment in a parameter list");
      }
      const bool pushed = child->is(FmtSyntax::Comment) ? out->push(ctx.arena, RunComment{child, is_body_child(node, k)})
                                                        : stack.push(ctx.arena, child);
      if (!pushed) return ErrorCode::OutOfMemory;
    }
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const RunComment& a, const RunComment& b) { return a.node->start < b.node->start; });
  return ErrorCode::Ok;
}

// Re-reads `text` (a segment, wrapped or not) and appends its nodes.
// `at`: where the text's first byte stands in the context's text.
ErrorCode reread_into(FmtLoweringContext& ctx, std::string_view text, int64_t at, FmtNodeList** out) {
  return reread_fragment(ctx, text, at, out);
}

std::string_view join3(FmtLoweringContext& ctx, std::string_view a, std::string_view b, std::string_view c) {
  uint64_t length = a.size() + b.size() + c.size();
  char* text = static_cast<char*>(ctx.arena.alloc(length ? length : 1, 0));
  if (text == nullptr) return {};
  std::memcpy(text, a.data(), a.size());
  if (!b.empty()) std::memcpy(text + a.size(), b.data(), b.size());
  std::memcpy(text + a.size() + b.size(), c.data(), c.size());
  return {text, length};
}

// The nodes of one segment, which stands at `at` in the context's text, or
// null when it yields nothing.
ErrorCode read_segment(FmtLoweringContext& ctx, std::string_view segment, int64_t at, FmtNodeList** out) {
  *out = nullptr;
  if (ErrorCode err = reread_into(ctx, segment, at, out); err != ErrorCode::Ok || *out != nullptr) return err;
  std::string_view word;
  if (segment.front() == '?') {
    word = segment.substr(0, 1);
  } else {
    for (std::string_view w : {std::string_view("see"), std::string_view("give"), std::string_view("return")}) {
      if (segment.size() > w.size() && equal_ignoring_ascii_case(segment.substr(0, w.size()), w) &&
          (segment[w.size()] == ' ' || segment[w.size()] == '\t')) {
        word = segment.substr(0, w.size());
      }
    }
  }
  if (!word.empty()) {
    std::string_view rest = trim_spaces(segment.substr(word.size()));
    if (rest.empty()) return ErrorCode::Ok;
    std::string_view head = join3(ctx, word, " (", "");
    std::string_view wrapped = head.empty() ? head : join3(ctx, head, rest, ")");
    if (wrapped.empty()) return ErrorCode::OutOfMemory;
    FmtNodeList* got = nullptr;
    const int64_t rest_at = at + (rest.data() - segment.data());
    if (ErrorCode err = reread_into(ctx, wrapped, rest_at - static_cast<int64_t>(head.size()), &got);
        err != ErrorCode::Ok) {
      return err;
    }
    if (got == nullptr || got->count != 1) return ErrorCode::Ok;
    FmtNode* node = (*got)[0];
    if (!node->is(FmtKind::ret) && !node->is(FmtKind::say) && !node->is(FmtKind::see) && !node->is(FmtKind::give)) {
      return ErrorCode::Ok;
    }
    if (node->value != nullptr && node->value->is(FmtKind::paren)) {
      if (node->value->value == nullptr) return ErrorCode::Ok;
      node->value = node->value->value;
    }
    *out = got;
    return ErrorCode::Ok;
  }
  std::string_view wrapped = join3(ctx, "(", segment, ")");
  if (wrapped.empty()) return ErrorCode::OutOfMemory;
  FmtNodeList* got = nullptr;
  if (ErrorCode err = reread_into(ctx, wrapped, at - 1, &got); err != ErrorCode::Ok) return err;
  if (got == nullptr || got->count != 1) return ErrorCode::Ok;
  FmtNode* expr = (*got)[0];
  if (!expr->is(FmtKind::expr) || expr->value == nullptr || !expr->value->is(FmtKind::paren) ||
      expr->value->value == nullptr || !expr->value->value->is(FmtKind::call)) {
    return ErrorCode::Ok;
  }
  expr->value = expr->value->value;
  *out = got;
  return ErrorCode::Ok;
}

// A statement that is the bare operator `--` or `++`, printed as written.
ErrorCode sign_line_statement(FmtLoweringContext& ctx, std::string_view segment, FmtNodeList** out) {
  FmtNode* word = make_fmt_node(ctx.arena, FmtKind::id);
  FmtNode* statement = make_fmt_node(ctx.arena, FmtKind::expr);
  FmtNodeList* list = make_fmt_node_list(ctx.arena);
  if (word == nullptr || statement == nullptr || list == nullptr) return ErrorCode::OutOfMemory;
  word->text = fmt_text(segment);
  statement->value = word;
  if (!fmt_list_push(ctx.arena, list, statement)) return ErrorCode::OutOfMemory;
  *out = list;
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode lower_statement_run(FmtLoweringContext& ctx, PlainSyntaxList list, uint32_t index, LoweredList* out,
                              uint32_t* after) {
  *after = 0;
  const PlainSyntaxNode* first = list.items[index];
  uint32_t end_index = index + 1;
  while (end_index < list.count &&
         joins_run(ctx, first, list.items[end_index - 1], end_index - index, list.items[end_index])) {
    ++end_index;
  }
  const PlainSyntaxNode* last = list.items[end_index - 1];
  if (first->start > last->end || last->end > ctx.text.size()) return ErrorCode::Ok;
  uint32_t length = last->end - first->start;
  // One statement on one line has no split point and keeps its comments:
  // no run, and no copy to find that out.
  if (end_index == index + 1 && std::memchr(ctx.text.data() + first->start, '\n', length) == nullptr) {
    return ErrorCode::Ok;
  }
  char* fragment = static_cast<char*>(ctx.arena.alloc(length ? length : 1, 0));
  if (fragment == nullptr) return ErrorCode::OutOfMemory;
  if (length) std::memcpy(fragment, ctx.text.data() + first->start, length);
  PlainSyntaxList run{list.items + index, end_index - index};

  // The comments inside expressions are taken out of the text and follow
  // the run's statements; those among a body's statements stay in the text,
  // where the lowering of the re-read text keeps them (printed there, they
  // are read back there). The cuts are found with every comment blanked.
  ArenaList<RunComment> comments;
  if (ErrorCode err = gather_comments(ctx, run, &comments); err != ErrorCode::Ok) return err;
  bool take_comments = false;
  for (const RunComment& c : comments) take_comments = take_comments || !c.in_body;
  char* scan = fragment;
  if (comments.count != 0) {
    if ((scan = static_cast<char*>(ctx.arena.alloc(length ? length : 1, 0))) == nullptr) return ErrorCode::OutOfMemory;
    if (length) std::memcpy(scan, fragment, length);
  }
  FmtNodeList taken{};
  for (const RunComment& c : comments) {
    if (!c.in_body) {
      FmtNode* node = make_comment_node(ctx, c.node);
      if (node == nullptr || !fmt_list_push(ctx.arena, &taken, node)) return ErrorCode::OutOfMemory;
    }
    for (uint32_t b = std::max(c.node->start, first->start); b < c.node->end && b < last->end; ++b) {
      const uint32_t at = b - first->start;
      if (scan[at] != '\r' && scan[at] != '\n') scan[at] = ' ';
      if (!c.in_body && fragment[at] != '\r' && fragment[at] != '\n') fragment[at] = ' ';
    }
  }

  ArenaList<uint32_t> splits;
  if (!splits.push(ctx.arena, 0)) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < length; ++i) {
    if (scan[i] != '\n') continue;
    uint32_t k = i;
    while (k > 0 && scan[k - 1] != '\n' && is_blank(scan[k - 1])) --k;
    if (k == 0 || scan[k - 1] == '\n' || !is_operand_end(static_cast<unsigned char>(scan[k - 1]))) continue;
    uint32_t n = i + 1;
    while (n < length && is_blank(scan[n])) ++n;
    if (n < length && (scan[n] == '+' || scan[n] == '-')) {
      if (!splits.push(ctx.arena, n)) return ErrorCode::OutOfMemory;
    }
  }
  if (run.count == 1 && splits.count == 1 && !take_comments) return ErrorCode::Ok;

  FmtNodeList nodes{};
  for (uint32_t s = 0; s < splits.count; ++s) {
    uint32_t from = splits[s];
    uint32_t to = s + 1 < splits.count ? splits[s + 1] : length;
    std::string_view segment = trim_spaces({fragment + from, to - from});
    if (segment.empty()) continue;
    FmtNodeList* got = nullptr;
    const int64_t segment_at = int64_t{first->start} + (segment.data() - fragment);
    if (ErrorCode err = read_segment(ctx, segment, segment_at, &got); err != ErrorCode::Ok) return err;
    if (got == nullptr && s > 0 && (segment == "--" || segment == "++")) {
      // A line of its own that holds only the operator: the compiler reads
      // it as a statement, never as the end of the line above. Printed as
      // written, on its own line, it stays one.
      if (ErrorCode err = sign_line_statement(ctx, segment, &got); err != ErrorCode::Ok) return err;
    }
    if (got == nullptr && splits.count > 1) {
      // The compiler cuts the statement at each line that begins with a
      // sign, and this piece reads as no statement to the formatter: kept
      // whole, it would join the line above.
      return fmt_unprintable("a line that begins with a sign and reads as no statement of its own");
    }
    if (got == nullptr) return ErrorCode::Ok;  // the run is abandoned
    for (FmtNode* n : *got) {
      if (!fmt_list_push(ctx.arena, &nodes, n)) return ErrorCode::OutOfMemory;
    }
  }
  for (FmtNode* c : taken) {
    if (!fmt_list_push(ctx.arena, &nodes, c)) return ErrorCode::OutOfMemory;
  }
  for (FmtNode* n : nodes) {
    if (ErrorCode err = append_lowered_node(ctx, out, n, last->end); err != ErrorCode::Ok) return err;
  }
  *after = end_index;
  return ErrorCode::Ok;
}

}  // namespace vesk
