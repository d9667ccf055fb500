// `lower_statement`: the 15 statement types, their clauses and repairs.
#include "fmt/lower_statements.h"

#include "fmt/lower_expressions.h"
#include "platform/ascii.h"

namespace vesk {

namespace {

// A clause and the children that belong to it: its own, then the siblings
// the grammar placed after it at the statement's level.
struct ClauseGroup {
  const PlainSyntaxNode* clause;
  ArenaList<PlainSyntaxNode*> children;

  PlainSyntaxList list() const { return {children.items, children.count}; }
  PlainSyntaxList from(uint32_t i) const {
    return i < children.count ? PlainSyntaxList{children.items + i, children.count - i} : PlainSyntaxList{};
  }
};

struct Grouping {
  ArenaList<PlainSyntaxNode*> leading;
  ArenaList<ClauseGroup> groups;
};

// Walks the statement's children from `from`: a child of type `first` or
// `second` opens a group; every other child joins the last group, or the
// leading list before the first.
ErrorCode group_clauses(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, uint32_t from, FmtSyntax first,
                        FmtSyntax second, Grouping* out) {
  for (uint32_t i = from; i < statement->child_count; ++i) {
    PlainSyntaxNode* child = statement->children[i];
    if (child->is(first) || child->is(second)) {
      ClauseGroup group{child, {}};
      for (uint32_t k = 0; k < child->child_count; ++k) {
        if (!group.children.push(ctx.arena, child->children[k])) return ErrorCode::OutOfMemory;
      }
      if (!out->groups.push(ctx.arena, group)) return ErrorCode::OutOfMemory;
      continue;
    }
    ArenaList<PlainSyntaxNode*>& to = out->groups.count ? out->groups[out->groups.count - 1].children : out->leading;
    if (!to.push(ctx.arena, child)) return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

PlainSyntaxList list_of(const ArenaList<PlainSyntaxNode*>& l) { return {l.items, l.count}; }

ErrorCode lower_body(FmtLoweringContext& ctx, PlainSyntaxList list, FmtNodeList** out) {
  LoweredList lowered{};
  if (ErrorCode err = lower_node(ctx, list, false, &lowered); err != ErrorCode::Ok) return err;
  *out = make_fmt_node_list(ctx.arena);
  if (*out == nullptr) return ErrorCode::OutOfMemory;
  **out = lowered.nodes;
  return ErrorCode::Ok;
}

bool is_token(const PlainSyntaxNode* node, std::string_view text) { return !node->named && node->type.view() == text; }

bool same_line(const FmtLoweringContext& ctx, uint32_t a, uint32_t b) {
  return line_of_offset(ctx.lines, a) == line_of_offset(ctx.lines, b);
}

ErrorCode push_comment(FmtLoweringContext& ctx, const PlainSyntaxNode* comment, FmtNodeList* to) {
  FmtNode* node = make_comment_node(ctx, comment);
  if (node == nullptr || !fmt_list_push(ctx.arena, to, node)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

// The compiler reads what a statement other than an expression, `see` or
// `return` tests, counts with or hands on (its head) as the grammar wrote
// it: a comment before or inside the head takes an operand's place, and the
// statement is refused. Moved out of the head, the comment would leave a
// statement that runs, so such a head is not printed.
constexpr std::string_view kConditionComment = "a comment before or inside a condition";
constexpr std::string_view kForComment = "a comment before or inside a `for` loop's variable or bounds";
constexpr std::string_view kSwitchComment = "a comment before or inside the value a `switch` tests";
constexpr std::string_view kCaseComment = "a comment before or inside a case's values";
constexpr std::string_view kNameComment = "a comment before or inside an imported package's name";
constexpr std::string_view kValueComment = "a comment before or inside the value of `give`, `exit` or `loop`";

// `collect_comments` for a head: `Unprintable` when a comment comes before
// the expression or inside it.
ErrorCode lower_head(FmtLoweringContext& ctx, PlainSyntaxList children, uint32_t start, FmtNode** out,
                     uint32_t* next, std::string_view detail) {
  const uint32_t pending = ctx.pending_comments.count;
  ErrorCode err = collect_comments(ctx, children, start, out, next);
  if (err == ErrorCode::Ok && ctx.pending_comments.count != pending) return fmt_unprintable(detail);
  return err;
}

ErrorCode lower_return(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* ret, FmtNodeList* out) {
  ArenaList<PlainSyntaxNode*> values;
  for (uint32_t i = 1; i < statement->child_count; ++i) {
    PlainSyntaxNode* child = statement->children[i];
    if (is_token(child, "&")) continue;
    if (!values.push(ctx.arena, child)) return ErrorCode::OutOfMemory;
  }
  for (uint32_t i = 0; i < statement->child_count; ++i) {
    if (is_token(statement->children[i], "&")) ret->by_ref = 1;
  }
  if (!fmt_list_push(ctx.arena, out, ret)) return ErrorCode::OutOfMemory;
  if (values.count == 0) return ErrorCode::Ok;
  const PlainSyntaxNode* value = nullptr;
  for (PlainSyntaxNode* v : values) {
    if (!v->is(FmtSyntax::Comment)) {
      value = v;
      break;
    }
  }
  uint32_t keyword_end = statement->child_count ? statement->children[0]->end : statement->start;
  if (value != nullptr && !ctx.lines.empty() &&
      line_of_offset(ctx.lines, value->start) > line_of_offset(ctx.lines, keyword_end == 0 ? 0 : keyword_end - 1)) {
    // The value stands on a later line: a statement of its own.
    for (PlainSyntaxNode* v : values) {
      if (v->is(FmtSyntax::Comment)) {
        if (ErrorCode err = push_comment(ctx, v, &ctx.pending_comments); err != ErrorCode::Ok) return err;
      }
    }
    FmtNodeList* reread = nullptr;
    FmtText slice = source_slice(ctx, value);
    if (ErrorCode err = reread_fragment(ctx, slice.view(), value->start, &reread); err != ErrorCode::Ok) return err;
    if (reread != nullptr) {
      for (FmtNode* n : *reread) {
        if (!fmt_list_push(ctx.arena, out, n)) return ErrorCode::OutOfMemory;
      }
      return ErrorCode::Ok;
    }
    FmtNode* expr = make_fmt_node(ctx.arena, FmtKind::expr);
    if (expr == nullptr) return ErrorCode::OutOfMemory;
    if (ErrorCode err = lower_expression(ctx, value, &expr->value); err != ErrorCode::Ok) return err;
    return fmt_list_push(ctx.arena, out, expr) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  }
  uint32_t next = 0;
  if (ErrorCode err = collect_comments(ctx, list_of(values), 0, &ret->value, &next); err != ErrorCode::Ok) return err;
  for (; next < values.count; ++next) {
    if (values[next]->is(FmtSyntax::Comment)) {
      if (ErrorCode err = push_comment(ctx, values[next], &ctx.pending_comments); err != ErrorCode::Ok) return err;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode lower_if(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node) {
  uint32_t next = 0;
  ErrorCode err = lower_head(ctx, children_from(statement, 0), 1, &node->cond, &next, kConditionComment);
  if (err != ErrorCode::Ok) return err;
  Grouping grouping{};
  err = group_clauses(ctx, statement, next, FmtSyntax::ElseifClause, FmtSyntax::ElseClause, &grouping);
  if (err != ErrorCode::Ok) return err;
  if ((node->elifs = make_fmt_node_list(ctx.arena)) == nullptr) return ErrorCode::OutOfMemory;
  for (const ClauseGroup& group : grouping.groups) {
    if (group.clause->is(FmtSyntax::ElseifClause)) {
      FmtNode* elif = make_fmt_node(ctx.arena, FmtKind::elif);
      if (elif == nullptr) return ErrorCode::OutOfMemory;
      uint32_t after = 0;
      if ((err = lower_head(ctx, group.list(), 1, &elif->cond, &after, kConditionComment)) != ErrorCode::Ok) return err;
      if ((err = lower_body(ctx, group.from(after), &elif->body)) != ErrorCode::Ok) return err;
      if (!fmt_list_push(ctx.arena, node->elifs, elif)) return ErrorCode::OutOfMemory;
    } else {
      // A second else part would be lost: the file cannot be printed.
      if (node->else_body != nullptr) return fmt_unprintable("else_clause");
      if ((err = lower_body(ctx, group.from(1), &node->else_body)) != ErrorCode::Ok) return err;
    }
  }
  return lower_body(ctx, list_of(grouping.leading), &node->then_body);
}

ErrorCode lower_for(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node) {
  // A comment anywhere from the name to the last bound (before `step` too).
  auto comment_at = [&](uint32_t k) {
    return k < statement->child_count && statement->children[k]->is(FmtSyntax::Comment);
  };
  if (comment_at(1) || comment_at(2)) return fmt_unprintable(kForComment);
  if (statement->child_count < 2 || statement->children[1]->leaf_text.empty()) return ErrorCode::Shape;
  node->name = statement->children[1]->leaf_text;
  if (statement->child_count < 3) return ErrorCode::Shape;
  PlainSyntaxList children = children_from(statement, 0);
  uint32_t i = 0;
  ErrorCode err;
  if (!is_token(statement->children[2], "=")) {
    node->for_in = 1;
    if ((err = lower_head(ctx, children, 3, &node->start, &i, kForComment)) != ErrorCode::Ok) return err;
  } else {
    if ((err = lower_head(ctx, children, 3, &node->start, &i, kForComment)) != ErrorCode::Ok) return err;
    if (comment_at(i)) return fmt_unprintable(kForComment);
    if ((err = lower_head(ctx, children, i + 1, &node->limit, &i, kForComment)) != ErrorCode::Ok) return err;
  }
  uint32_t step_at = i;
  while (comment_at(step_at)) ++step_at;
  if (step_at < statement->child_count && is_token(statement->children[step_at], "step")) {
    if (step_at != i) return fmt_unprintable(kForComment);
    if ((err = lower_head(ctx, children, i + 1, &node->step, &i, kForComment)) != ErrorCode::Ok) return err;
  }
  return lower_body(ctx, children_from(statement, i), &node->body);
}

ErrorCode lower_switch(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node, FmtNodeList* out) {
  uint32_t next = 0;
  ErrorCode err = lower_head(ctx, children_from(statement, 0), 1, &node->subject, &next, kSwitchComment);
  if (err != ErrorCode::Ok) return err;
  Grouping grouping{};
  if ((err = group_clauses(ctx, statement, next, FmtSyntax::CaseClause, FmtSyntax::OtherClause, &grouping)) !=
      ErrorCode::Ok) {
    return err;
  }
  // Between the subject and the first case the switch has no place: comments
  // there become comment lines before it; any other named node is lost text.
  for (const PlainSyntaxNode* child : grouping.leading) {
    if (child->is(FmtSyntax::Comment)) {
      if ((err = push_comment(ctx, child, out)) != ErrorCode::Ok) return err;
    } else if (child->named) {
      return fmt_unprintable(child->type.view());
    }
  }
  if ((node->cases = make_fmt_node_list(ctx.arena)) == nullptr) return ErrorCode::OutOfMemory;
  for (const ClauseGroup& group : grouping.groups) {
    if (group.clause->is(FmtSyntax::CaseClause)) {
      if (group.children.count < 2) return ErrorCode::Shape;
      FmtNode* on = make_fmt_node(ctx.arena, FmtKind::case_);
      if (on == nullptr) return ErrorCode::OutOfMemory;
      if (group.children[1]->is(FmtSyntax::Comment)) return fmt_unprintable(kCaseComment);
      const uint32_t pending = ctx.pending_comments.count;
      if ((err = lower_comma_list(ctx, children_from(group.children[1], 0), &on->on_values)) != ErrorCode::Ok) {
        return err;
      }
      if (ctx.pending_comments.count != pending) return fmt_unprintable(kCaseComment);
      if ((err = lower_body(ctx, group.from(2), &on->body)) != ErrorCode::Ok) return err;
      if (!fmt_list_push(ctx.arena, node->cases, on)) return ErrorCode::OutOfMemory;
    } else {
      if (node->other_body != nullptr) return fmt_unprintable("other_clause");
      if ((err = lower_body(ctx, group.from(1), &node->other_body)) != ErrorCode::Ok) return err;
    }
  }
  return ErrorCode::Ok;
}

// The bare word `within` or `using` of a lifted block, lower case; empty
// when the statement is not one.
std::string_view block_word(const PlainSyntaxNode* statement) {
  if (!statement->is(FmtSyntax::ExpressionStatement) || statement->child_count != 1) return {};
  const PlainSyntaxNode* only = statement->children[0];
  if (!only->is(FmtSyntax::Identifier)) return {};
  if (equal_ignoring_ascii_case(only->leaf_text.view(), "within")) return "within";
  if (equal_ignoring_ascii_case(only->leaf_text.view(), "using")) return "using";
  return {};
}

// Whether `statement` is what the lift takes as a block's opening
// assignment: a statement of one assignment (comments aside) with `=` whose
// target is a plain name. Anything else after the block word leaves the
// line as written, so printing it as a block would change its reading.
bool is_block_assignment(const PlainSyntaxNode* statement) {
  if (!statement->is(FmtSyntax::ExpressionStatement)) return false;
  const PlainSyntaxNode* assignment = nullptr;
  for (uint32_t i = 0; i < statement->child_count; ++i) {
    const PlainSyntaxNode* c = statement->children[i];
    if (c->is(FmtSyntax::Comment)) continue;
    if (assignment != nullptr) return false;
    assignment = c;
  }
  if (assignment == nullptr || !assignment->is(FmtSyntax::AssignmentExpression)) return false;
  const PlainSyntaxNode* target = nullptr;
  uint32_t named = 0;
  bool equals = false;
  for (uint32_t i = 0; i < assignment->child_count; ++i) {
    const PlainSyntaxNode* c = assignment->children[i];
    if (c->named) {
      if (named++ == 0) target = c;
    } else if (is_token(c, "=")) {
      equals = true;
    }
  }
  return named >= 2 && equals && target->is(FmtSyntax::Identifier);
}

ErrorCode lower_catch(FmtLoweringContext& ctx, const ClauseGroup& group, FmtNode** out) {
  FmtNode* node = make_fmt_node(ctx.arena, FmtKind::catch_);
  if (node == nullptr) return ErrorCode::OutOfMemory;
  uint32_t body_from = 1;
  // Behind a comment the compiler takes no name for the caught error (the
  // name becomes a statement it refuses), and the clause has no place for
  // the comment before its name.
  uint32_t named_at = 1;
  while (named_at < group.children.count && group.children[named_at]->is(FmtSyntax::Comment)) ++named_at;
  if (group.children.count > 2 && is_token(group.children[1], "(") && group.children[2]->is(FmtSyntax::Comment)) {
    return fmt_unprintable("a comment before a catch clause's name");
  }
  if (named_at > 1 && named_at < group.children.count) {
    const PlainSyntaxNode* after = group.children[named_at];
    const bool name = after->is(FmtSyntax::ExpressionStatement) && after->child_count == 1 &&
                      after->children[0]->is(FmtSyntax::Identifier) &&
                      (ctx.lines.empty() || same_line(ctx, after->start, group.children[0]->start));
    if (name || is_token(after, "(")) {
      return fmt_unprintable("a comment before a catch clause's name");
    }
  }
  if (group.children.count > 1) {
    const PlainSyntaxNode* keyword = group.children[0];
    const PlainSyntaxNode* first = group.children[1];
    if (first->is(FmtSyntax::ExpressionStatement) && first->child_count == 1 &&
        first->children[0]->is(FmtSyntax::Identifier) &&
        (ctx.lines.empty() || same_line(ctx, first->start, keyword->start))) {
      if (first->children[0]->leaf_text.empty()) return ErrorCode::Shape;
      node->name = first->children[0]->leaf_text;
      body_from = 2;
    } else if (is_token(first, "(")) {
      if (group.children.count < 3 || !group.children[2]->is(FmtSyntax::Identifier) ||
          group.children[2]->leaf_text.empty()) {
        return ErrorCode::Shape;
      }
      node->name = group.children[2]->leaf_text;
      // After the name: a comment before the ")" opens the body (the
      // token itself is dropped).
      body_from = 3;
    }
  }
  if (ErrorCode err = lower_body(ctx, group.from(body_from), &node->body); err != ErrorCode::Ok) return err;
  *out = node;
  return ErrorCode::Ok;
}

// The catch and finally parts of a try: one of each at most (a second has
// no place in the tree).
ErrorCode lower_try_clauses(FmtLoweringContext& ctx, const Grouping& grouping, FmtNode* node) {
  for (const ClauseGroup& group : grouping.groups) {
    ErrorCode err = ErrorCode::Ok;
    if (group.clause->is(FmtSyntax::CatchClause)) {
      if (node->catch_part != nullptr) return fmt_unprintable("catch_clause");
      if ((err = lower_catch(ctx, group, &node->catch_part)) != ErrorCode::Ok) return err;
    } else {
      if (node->finally_body != nullptr) return fmt_unprintable("finally_clause");
      if ((err = lower_body(ctx, group.from(1), &node->finally_body)) != ErrorCode::Ok) return err;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode lower_try(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node) {
  Grouping grouping{};
  ErrorCode err = group_clauses(ctx, statement, 1, FmtSyntax::CatchClause, FmtSyntax::FinallyClause, &grouping);
  if (err != ErrorCode::Ok) return err;
  const ArenaList<PlainSyntaxNode*>& body = grouping.leading;
  std::string_view word = body.count >= 2 ? block_word(body[0]) : std::string_view();
  if (!word.empty() && is_block_assignment(body[1]) &&
      (ctx.lines.empty() ||
       (same_line(ctx, body[0]->start, statement->start) && same_line(ctx, body[1]->start, statement->start)))) {
    // A `within`/`using` block. One the lift made (its `try` is inserted
    // text), with the single empty finally part the lift gives it, prints as
    // the block that was written, which the lift reads back the same. A try
    // written around a block prints as written, `try`, the block's line and
    // its parts: as a block it would be lifted apart from the blocks the
    // file holds, and the lift pairs the blocks of a file all together (a
    // bare `done` in its body, a written try beside a lifted one).
    uint32_t finals = 0;
    bool as_written = !is_inserted_byte(ctx.inserted, statement->start);
    for (const ClauseGroup& group : grouping.groups) {
      if (group.clause->is(FmtSyntax::CatchClause)) as_written = true;
      for (uint32_t k = 1; k < group.children.count; ++k) {
        if (group.children[k]->named || group.children[k]->is(FmtSyntax::Comment)) as_written = true;
      }
      ++finals;
    }
    if (finals != 1) as_written = true;
    node->op = fmt_text(word);
    FmtNode* assignment = nullptr;
    if ((err = make_expr_statement(ctx, body[1], &assignment)) != ErrorCode::Ok) return err;
    node->value = assignment->value;
    if ((err = lower_statement_block(ctx, {body.items + 2, body.count - 2}, &node->body)) != ErrorCode::Ok) return err;
    if (!as_written) return ErrorCode::Ok;
    node->by_ref = 1;
    return lower_try_clauses(ctx, grouping, node);
  }
  if ((err = lower_body(ctx, list_of(body), &node->body)) != ErrorCode::Ok) return err;
  return lower_try_clauses(ctx, grouping, node);
}

ErrorCode lower_do_again(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node) {
  if (statement->child_count < 1) return ErrorCode::Shape;
  uint32_t again = statement->child_count;
  for (uint32_t i = statement->child_count; i-- > 0;) {
    if (is_token(statement->children[i], "again")) {
      again = i;
      break;
    }
  }
  if (again == statement->child_count) return ErrorCode::Shape;
  uint32_t next = 0;
  ErrorCode err = lower_head(ctx, children_from(statement, 0), again + 1, &node->cond, &next, kConditionComment);
  if (err != ErrorCode::Ok) return err;
  // Comments after the condition have no other place.
  for (uint32_t i = next; i < statement->child_count; ++i) {
    if (statement->children[i]->is(FmtSyntax::Comment)) {
      if ((err = push_comment(ctx, statement->children[i], &ctx.pending_comments)) != ErrorCode::Ok) return err;
    }
  }
  return lower_body(ctx, {statement->children + 1, again - 1}, &node->body);
}

ErrorCode lower_load(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode* node) {
  if (statement->child_count < 2) return ErrorCode::Shape;
  uint32_t file = 1;
  const PlainSyntaxNode* second = statement->children[1];
  if (is_token(second, "again") || is_token(second, "package")) {
    node->op = second->type;
    file = 2;
  }
  if (file >= statement->child_count) return ErrorCode::Shape;
  // The loader would take the comment for the file's name.
  if (statement->children[file]->is(FmtSyntax::Comment)) return fmt_unprintable("a comment before a loaded file's name");
  FmtNode* literal = make_fmt_node(ctx.arena, FmtKind::str);
  if (literal == nullptr) return ErrorCode::OutOfMemory;
  literal->text = source_slice(ctx, statement->children[file]);
  node->file_literal = literal;
  return ErrorCode::Ok;
}

ErrorCode lower_numbered(FmtLoweringContext& ctx, int number, const PlainSyntaxNode* statement, FmtNodeList* out) {
  static constexpr FmtKind kKinds[] = {FmtKind::expr,   FmtKind::ret,    FmtKind::see,     FmtKind::give,
                                       FmtKind::if_,    FmtKind::for_,   FmtKind::while_,  FmtKind::switch_,
                                       FmtKind::try_,   FmtKind::dowhile, FmtKind::exit,   FmtKind::loop,
                                       FmtKind::bye,    FmtKind::load,   FmtKind::import};
  if (number == 0) {
    FmtNode* expr = nullptr;
    if (ErrorCode err = make_expr_statement(ctx, statement, &expr); err != ErrorCode::Ok) return err;
    return fmt_list_push(ctx.arena, out, expr) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  }
  FmtNode* node = make_fmt_node(ctx.arena, kKinds[number]);
  if (node == nullptr) return ErrorCode::OutOfMemory;
  if (number == 1) return lower_return(ctx, statement, node, out);
  PlainSyntaxList children = children_from(statement, 0);
  uint32_t next = 0;
  ErrorCode err = ErrorCode::Ok;
  switch (number) {
    case 2:
      if (statement->child_count < 1) return ErrorCode::Shape;
      if (statement->children[0]->leaf_text.view() == "?") node->kind = uint8_t(FmtKind::say);
      err = collect_comments(ctx, children, 1, &node->value, &next);
      break;
    case 3:
      err = lower_head(ctx, children, 1, &node->value, &next, kValueComment);
      break;
    case 4:
      err = lower_if(ctx, statement, node);
      break;
    case 5:
      err = lower_for(ctx, statement, node);
      break;
    case 6:
      if ((err = lower_head(ctx, children, 1, &node->cond, &next, kConditionComment)) == ErrorCode::Ok) {
        err = lower_body(ctx, children_from(statement, next), &node->body);
      }
      break;
    case 7:
      err = lower_switch(ctx, statement, node, out);
      break;
    case 8:
      err = lower_try(ctx, statement, node);
      break;
    case 9:
      err = lower_do_again(ctx, statement, node);
      break;
    case 10:
    case 11:
      next = 1;
      if (statement->child_count > 1) {
        err = lower_head(ctx, children, 1, &node->value, &next, kValueComment);
      }
      break;
    case 12:
      break;
    case 13:
      err = lower_load(ctx, statement, node);
      break;
    case 14:
      if (statement->child_count < 2) return ErrorCode::Shape;
      // The compiler reads the comment as (part of) the package's name.
      if (statement->children[1]->is(FmtSyntax::Comment)) return fmt_unprintable(kNameComment);
      for (uint32_t i = 0; i < statement->children[1]->child_count; ++i) {
        if (statement->children[1]->children[i]->is(FmtSyntax::Comment)) return fmt_unprintable(kNameComment);
      }
      err = collect_identifier_texts(ctx, statement->children[1], &node->path);
      break;
  }
  // Comments these statements' fields do not hold.
  if (err == ErrorCode::Ok && (number == 2 || number == 3 || number >= 10)) {
    err = pend_remaining_comments(ctx, statement, next);
  }
  if (err != ErrorCode::Ok) return err;
  return fmt_list_push(ctx.arena, out, node) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

}  // namespace

int statement_kind_number(const PlainSyntaxNode* node) {
  switch (node->syntax) {
    case FmtSyntax::ExpressionStatement: return 0;
    case FmtSyntax::ReturnStatement: return 1;
    case FmtSyntax::SeeStatement: return 2;
    case FmtSyntax::GiveStatement: return 3;
    case FmtSyntax::IfStatement: return 4;
    case FmtSyntax::ForStatement: return 5;
    case FmtSyntax::WhileStatement: return 6;
    case FmtSyntax::SwitchStatement: return 7;
    case FmtSyntax::TryStatement: return 8;
    case FmtSyntax::DoAgainStatement: return 9;
    case FmtSyntax::ExitStatement: return 10;
    case FmtSyntax::LoopStatement: return 11;
    case FmtSyntax::ByeStatement: return 12;
    case FmtSyntax::LoadStatement: return 13;
    case FmtSyntax::ImportStatement: return 14;
    default: return -1;
  }
}

ErrorCode lower_statement(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNodeList* out) {
  int number = statement_kind_number(statement);
  if (number < 0) return ErrorCode::Unsupported;
  return lower_numbered(ctx, number, statement, out);
}

ErrorCode lower_statement_with_comments(FmtLoweringContext& ctx, const PlainSyntaxNode* statement,
                                        FmtNodeList* out) {
  FmtNodeList saved = ctx.pending_comments;
  ctx.pending_comments = {};
  ErrorCode err = lower_statement(ctx, statement, out);
  for (uint32_t i = 0; err == ErrorCode::Ok && i < ctx.pending_comments.count; ++i) {
    if (!fmt_list_push(ctx.arena, out, ctx.pending_comments[i])) err = ErrorCode::OutOfMemory;
  }
  ctx.pending_comments = saved;
  return err;
}

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// How many times, up to `most`, the words `within` and `using` stand in the
// text outside comments and strings (in any case).
uint32_t block_words_in(std::string_view text, uint32_t most) {
  uint32_t found = 0;
  for (size_t at = 0; at < text.size() && found < most; ++at) {
    const char c = text[at];
    if (c == '#' || (c == '/' && at + 1 < text.size() && text[at + 1] == '/')) {
      while (at < text.size() && text[at] != '\n') ++at;
      continue;
    }
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      const size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 1;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      const size_t end = text.find(c, at + 1);
      if (end == std::string_view::npos) break;
      at = end;
      continue;
    }
    if (at > 0 && is_word_byte(text[at - 1])) continue;
    for (std::string_view word : {std::string_view("within"), std::string_view("using")}) {
      if (at + word.size() <= text.size() && equal_ignoring_ascii_case(text.substr(at, word.size()), word) &&
          (at + word.size() == text.size() || !is_word_byte(text[at + word.size()]))) {
        ++found;
      }
    }
  }
  return found;
}

}  // namespace

bool is_unlifted_block_line(const FmtLoweringContext& ctx, const PlainSyntaxNode* word,
                            const PlainSyntaxNode* next) {
  if (block_word(word).empty() || !is_block_assignment(next)) return false;
  if (!ctx.lines.empty() && !same_line(ctx, word->start, next->start)) return false;
  // Alone in its file, the line pairs with nothing once split either.
  return block_words_in(ctx.text, 2) >= 2;
}

}  // namespace vesk
