// Expression lowering, its repairs, and the re-reading of fragments.
#include "fmt/lower_expressions.h"

#include <cstring>

#include "fmt/lower_statements.h"
#include "front/vantra/vantra.h"
#include "platform/ascii.h"

namespace vesk {

namespace {

// Turns the plain syntax tree's expressions into `FmtNode` trees and repairs the places where the
// grammar's shape differs from the compiler's reading. `lower_expression` counts the depth and
// hands over to `lower_any`, which picks a builder by syntax type; the builders come back to
// `lower_expression` for their operands, mostly through `collect_comments`. Comments met on the
// way go to `ctx.pending_comments`. `make_expr_statement` marks an expression in
// `ctx.keep_not_at`, and `build_operator_node` reads that mark and passes it down the left
// operands. `reread_fragment` parses a piece of text again and lowers it with a context of its
// own. A result may be used only after `ErrorCode::Ok`.
constexpr std::string_view kNot = "not";
// The dialect's operator that resolves a maybe: the compiler reads it as
// `or` stands (the rewriter writes `or` over it), so it binds as `or`.
constexpr std::string_view kElse = "else";
constexpr std::string_view kEquals = "=";

// The type of an unnamed syntax node is its literal text, such as "(" or ",". The test of `named`
// keeps a named node whose type happens to be spelled the same from matching.
bool is_token(const PlainSyntaxNode* node, std::string_view text) { return !node->named && node->type.view() == text; }

// Appends at the end, so the pending comments stay in source order as long as the builders walk
// their children from left to right.
ErrorCode push_pending(FmtLoweringContext& ctx, const PlainSyntaxNode* comment) {
  FmtNode* node = make_comment_node(ctx, comment);
  if (node == nullptr || !fmt_list_push(ctx.arena, &ctx.pending_comments, node)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

// A view of the node's own child array; nothing is copied.
PlainSyntaxList all_children(const PlainSyntaxNode* node) { return {node->children, node->child_count}; }

FmtNode* new_node(FmtLoweringContext& ctx, FmtKind kind) { return make_fmt_node(ctx.arena, kind); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The index of the first child that is not a comment, from `from`; the
// child count when there is none.
uint32_t first_non_comment(const PlainSyntaxNode* node, uint32_t from) {
  while (from < node->child_count && node->children[from]->is(FmtSyntax::Comment)) ++from;
  return from;
}

// Comments between an operand and what follows it (an operator, a member's
// dot) go to the pending list, as those around the operands do: the printed
// expression has no place for them. `*i` moves past them.
ErrorCode pend_comments_at(FmtLoweringContext& ctx, const PlainSyntaxNode* node, uint32_t* i) {
  // May stop at the child count, so a caller has to check `*i` before it reads an operator there.
  for (; *i < node->child_count && node->children[*i]->is(FmtSyntax::Comment); ++*i) {
    if (ErrorCode err = push_pending(ctx, node->children[*i]); err != ErrorCode::Ok) return err;
  }
  return ErrorCode::Ok;
}

// Whether a leading `not` of the node's first operand reads as applying to
// the whole node, as the compiler's lift decides it.
bool binds_tighter_than_not(const PlainSyntaxNode* node) {
  uint32_t named = 0;
  for (uint32_t i = 0; i < node->child_count; ++i) named += node->children[i]->named;
  if (named < 2) return false;
  const PlainSyntaxNode* op = nullptr;
  for (uint32_t i = 0; i < node->child_count && op == nullptr; ++i) {
    // The first unnamed child is taken as the operator.
    if (!node->children[i]->named) op = node->children[i];
  }
  if (op == nullptr) return false;
  std::string_view o = op->type.view();
  // For `not a < b` the operator "<" is none of these four, so the `not` covers the comparison;
  // for `not a and b` it covers `a` alone.
  if (node->is(FmtSyntax::BinaryExpression)) return o != "and" && o != "or" && o != "&&" && o != "||";
  // Any assignment operator other than a plain "=" answers false.
  if (node->is(FmtSyntax::AssignmentExpression)) return o == "=";
  return false;
}

// Looks only through binary operations nested directly in one another. An "=" inside parentheses,
// a call's arguments or a list is not seen, since those nodes end the search.
bool holds_equals_sign(const PlainSyntaxNode* node, uint32_t depth) {
  // Bounds the recursion: levels 0 to 64 are examined, and an operation nested deeper counts as
  // holding an "=" without being looked at.
  if (depth >= 65) return true;
  if (node->is(FmtSyntax::AssignmentExpression)) return true;
  if (!node->is(FmtSyntax::BinaryExpression)) return false;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    if (is_token(c, kEquals)) return true;
    if (c->named && holds_equals_sign(c, depth + 1)) return true;
  }
  return false;
}

// True when only blanks stand between the position and the line break before it, or the start of
// the text. A position equal to the text's size is allowed, because the loop reads the byte before
// `at`.
bool begins_its_line(const FmtLoweringContext& ctx, uint32_t at) {
  if (at > ctx.text.size()) return false;
  while (at > 0) {
    char c = ctx.text[at - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
    --at;
  }
  return true;
}

ErrorCode lower_any(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out);
ErrorCode lower_leaf(FmtLoweringContext& ctx, FmtKind kind, FmtText text, FmtNode** out);

// Parentheses holding nothing but comments leave `value` null, and the comments go to the pending
// list.
ErrorCode build_paren_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  FmtNode* paren = new_node(ctx, FmtKind::paren);
  if (paren == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    if (is_token(c, "(") || is_token(c, ")")) continue;
    ErrorCode err = c->is(FmtSyntax::Comment) ? push_pending(ctx, c) : lower_expression(ctx, c, &paren->value);
    if (err != ErrorCode::Ok) return err;
  }
  *out = paren;
  return ErrorCode::Ok;
}

// Serves binary operations and assignments, which share one layout: left operand, operator, right
// operand, with comments possible between them. `i` moves through the children from one part to
// the next.
ErrorCode build_operator_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, bool assignment,
                              FmtNode** out) {
  // At the head of a statement line holding "=", the compiler leaves a
  // leading `not` where the grammar put it: so does the lowering, along the
  // chain of operators that bind tighter than `not`.
  const PlainSyntaxNode* keep = ctx.keep_not_at;
  // Only the marked node keeps its `not` in place, and only while its operator binds tighter than
  // `not`. Under an `and` the chain ends here, and operands further down are lifted as usual.
  bool keep_here = keep == node && binds_tighter_than_not(node);
  uint32_t left_at = first_non_comment(node, 0);
  // Hands the mark to the left operand, the only one that can hold the statement's leading `not`.
  // In `not a + b = c` it passes from the assignment to `not a + b`, and from there to `not a`.
  ctx.keep_not_at = keep_here && left_at < node->child_count ? node->children[left_at] : nullptr;
  FmtNode* left = nullptr;
  uint32_t i = 0;
  ErrorCode err = collect_comments(ctx, all_children(node), 0, &left, &i);
  // The right operand does not begin the statement, so it is lowered without a mark and its own
  // leading `not` is lifted.
  ctx.keep_not_at = nullptr;
  if (err == ErrorCode::Ok) err = pend_comments_at(ctx, node, &i);
  // Comments may have used up the remaining children; without this test the operator would be read
  // past the end of the array.
  if (err == ErrorCode::Ok && i >= node->child_count) err = ErrorCode::Shape;
  FmtText op{};
  FmtNode* right = nullptr;
  if (err == ErrorCode::Ok) {
    op = node->children[i]->type;
    if (!assignment && op.view() == "!") op = fmt_text(kNot);
    // The dialect's `else`, which the compiler reads where the rewriter
    // wrote `or` over it: printed as written.
    if (!assignment && ctx.dialect && op.view() == "or" &&
        written_at(ctx.inserted, node->children[i]->start).starts_with("else")) {
      op = fmt_text(kElse);
    }
    // `i` is the operator's index here. Afterwards it stands just past the right operand, where
    // the search for remaining comments starts.
    err = collect_comments(ctx, all_children(node), i + 1, &right, &i);
  }
  // Put back before the first return, so that a caller further up finds the mark it set, even
  // after a failure.
  ctx.keep_not_at = keep;
  if (err == ErrorCode::Ok) err = pend_remaining_comments(ctx, node, i);
  if (err != ErrorCode::Ok) return err;
  // Lifting happens inside `make_binary_node` alone. An assignment keeps its operands as they were
  // lowered, with a leading `not` still on the left one.
  if (!assignment) return make_binary_node(ctx, op, left, right, !keep_here, out);
  FmtNode* assign = new_node(ctx, FmtKind::assign);
  if (assign == nullptr) return ErrorCode::OutOfMemory;
  assign->left = left;
  assign->op = op;
  assign->right = right;
  *out = assign;
  return ErrorCode::Ok;
}

// A callee that is neither a name nor a member (`x[1](2)`, `f()(1)`): the
// compiler calls the function named by its source text, so the text is
// kept byte for byte, a name leaf. Over several lines, or written otherwise
// than the dialect's rewriter left it, there is no such text to print.
ErrorCode lower_callee_text(FmtLoweringContext& ctx, const PlainSyntaxNode* callee, FmtNode** out) {
  FmtText text = source_slice(ctx, callee);
  std::string_view view = text.view();
  if (view.find_first_of("\r\n") != std::string_view::npos) {
    // A leaf's text is printed as it stands, so a line break inside it would end up in the printed
    // line.
    return fmt_unprintable("a callee that is no name, written over more than one line");
  }
  if (ctx.dialect && !ctx.inserted.written.empty()) {
    // `substr` shortens itself when less text than the callee's length is left, and the comparison
    // then fails as it should.
    bool as_written = written_at(ctx.inserted, callee->start).substr(0, view.size()) == view;
    // Equal text is not enough: a single byte that the rewriter put in also rules the callee out.
    for (uint32_t at = callee->start; as_written && at < callee->start + view.size(); ++at) {
      as_written = !is_inserted_byte(ctx.inserted, at);
    }
    if (!as_written) return fmt_unprintable("a callee that is no name, rewritten by the dialect's front end");
  }
  return lower_leaf(ctx, FmtKind::id, text, out);
}

// The first child that is not a comment is the callee. Of the rest only comments and the argument
// list matter; without an `Arguments` child `args` stays null.
ErrorCode build_call_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  FmtNode* call = new_node(ctx, FmtKind::call);
  if (call == nullptr) return ErrorCode::OutOfMemory;
  uint32_t i = 0;
  if (ErrorCode err = pend_comments_at(ctx, node, &i); err != ErrorCode::Ok) return err;
  if (i >= node->child_count) return ErrorCode::Shape;
  const PlainSyntaxNode* callee = node->children[i++];
  // Names and members are lowered as trees and so get canonical spacing. Another callee stands for
  // a function named by its exact text and must not be reformatted.
  ErrorCode callee_err = callee->is(FmtSyntax::Identifier) || callee->is(FmtSyntax::MemberExpression)
                             ? lower_expression(ctx, callee, &call->callee)
                             : lower_callee_text(ctx, callee, &call->callee);
  if (callee_err != ErrorCode::Ok) return callee_err;
  for (; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    ErrorCode err = ErrorCode::Ok;
    if (c->is(FmtSyntax::Comment)) {
      err = push_pending(ctx, c);
    } else if (c->is(FmtSyntax::Arguments)) {
      err = lower_comma_list(ctx, all_children(c), &call->args);
    }
    if (err != ErrorCode::Ok) return err;
  }
  *out = call;
  return ErrorCode::Ok;
}

// The list is made even when there are no statements, because the printer tells a present empty
// body from an absent one.
ErrorCode lower_body_list(FmtLoweringContext& ctx, PlainSyntaxList list, FmtNodeList** out) {
  LoweredList lowered{};
  if (ErrorCode err = lower_node(ctx, list, false, &lowered); err != ErrorCode::Ok) return err;
  *out = make_fmt_node_list(ctx.arena);
  // Only the list's header is copied next. The item array is shared with `lowered`, which is not
  // used again.
  if (*out == nullptr) return ErrorCode::OutOfMemory;
  **out = lowered.nodes;
  return ErrorCode::Ok;
}

// The object is the first child that is not a comment, and everything after it is lowered as the
// body.
ErrorCode build_brace_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  FmtNode* object = nullptr;
  uint32_t i = 0;
  if (ErrorCode err = collect_comments(ctx, all_children(node), 0, &object, &i); err != ErrorCode::Ok) return err;
  FmtNode* brace = new_node(ctx, FmtKind::brace);
  if (brace == nullptr) return ErrorCode::OutOfMemory;
  if (ErrorCode err = lower_body_list(ctx, children_from(node, i), &brace->body); err != ErrorCode::Ok) return err;
  // The syntax tree may have the assignment inside the brace expression. With `x = obj { ... }`
  // the object comes back as `x = obj`, so the two nodes trade places: the brace takes `obj`, and
  // the assignment takes the brace as its value.
  if (object->is(FmtKind::assign) && object->op.view() == kEquals) {
    // x = obj { ... } is x = (obj { ... }).
    brace->object = object->right;
    // The old right side already hangs from the brace at this point; in the other order it would
    // be lost and the brace would contain itself.
    object->right = brace;
    *out = object;
    return ErrorCode::Ok;
  }
  brace->object = object;
  *out = brace;
  return ErrorCode::Ok;
}

// Lowers both written forms of `new`. What follows the class name decides between them: "{" gives
// a `body`, "(" gives `args`, and with neither both stay null.
ErrorCode build_new_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  FmtNode* made = new_node(ctx, FmtKind::new_);
  if (made == nullptr) return ErrorCode::OutOfMemory;
  uint32_t name_at = node->child_count;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    if (c->type.view() == "from") made->new_from = 1;
    // The child count serves as "not found", so the first qualified name is taken as the class and
    // later ones are left alone.
    if (name_at == node->child_count && c->is(FmtSyntax::QualifiedIdentifier)) name_at = i;
  }
  if (name_at == node->child_count) return ErrorCode::Shape;
  ErrorCode err = collect_identifier_texts(ctx, node->children[name_at], &made->path);
  if (err != ErrorCode::Ok) return err;
  uint32_t after = first_non_comment(node, name_at + 1);
  bool block = after < node->child_count && is_token(node->children[after], "{");
  // Comments outside a block have no field; those inside it are its own.
  for (uint32_t i = 0; i < (block ? after : node->child_count) && err == ErrorCode::Ok; ++i) {
    if (node->children[i]->is(FmtSyntax::Comment)) err = push_pending(ctx, node->children[i]);
  }
  if (err != ErrorCode::Ok) return err;
  if (block) {
    err = lower_body_list(ctx, children_from(node, after), &made->body);
  } else if (after < node->child_count && is_token(node->children[after], "(")) {
    // Made before any `Arguments` child is looked for, so `new X()` has a present empty list and
    // prints its "()", while `new X` has none.
    if ((made->args = make_fmt_node_list(ctx.arena)) == nullptr) return ErrorCode::OutOfMemory;
    for (uint32_t k = after + 1; k < node->child_count && err == ErrorCode::Ok; ++k) {
      if (node->children[k]->is(FmtSyntax::Arguments)) {
        err = lower_comma_list(ctx, all_children(node->children[k]), &made->args);
      }
    }
  }
  if (err != ErrorCode::Ok) return err;
  *out = made;
  return ErrorCode::Ok;
}

// All children other than the parameter list are passed on in their order, tokens and comments
// included, for `lower_body_list` to sort out. A function without a parameter list keeps `params`
// null.
ErrorCode build_lambda_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  FmtNode* lambda = new_node(ctx, FmtKind::lambda);
  if (lambda == nullptr) return ErrorCode::OutOfMemory;
  ArenaList<PlainSyntaxNode*> statements;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    PlainSyntaxNode* c = node->children[i];
    if (c->is(FmtSyntax::ParamList)) {
      if (ErrorCode err = lower_param_list(ctx, all_children(c), &lambda->params); err != ErrorCode::Ok) return err;
    } else if (!statements.push(ctx.arena, c)) {
      return ErrorCode::OutOfMemory;
    }
  }
  if (ErrorCode err = lower_body_list(ctx, {statements.items, statements.count}, &lambda->body); err != ErrorCode::Ok) {
    return err;
  }
  *out = lambda;
  return ErrorCode::Ok;
}

ErrorCode build_pair_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  // Checked before anything is lowered, so that a pair that cannot be printed leaves no comments
  // in the pending list.
  if (ErrorCode err = check_pair_comments(node); err != ErrorCode::Ok) return err;
  FmtNode* pair = new_node(ctx, FmtKind::pair);
  if (pair == nullptr) return ErrorCode::OutOfMemory;
  uint32_t i = 0;
  ErrorCode err = collect_comments(ctx, all_children(node), 0, &pair->key, &i);
  // Starts one past the child that follows the key. That child is the separator and must not be
  // lowered as the value.
  if (err == ErrorCode::Ok) err = collect_comments(ctx, all_children(node), i + 1, &pair->pair_value, &i);
  if (err == ErrorCode::Ok) err = pend_remaining_comments(ctx, node, i);
  if (err != ErrorCode::Ok) return err;
  *out = pair;
  return ErrorCode::Ok;
}

// Whether a list of the dialect was written as a map: a separator a colon
// where the rewriter wrote a comma (`any_colon`), or, for the empty map, a
// colon between its brackets where it wrote a blank.
bool written_as_map(const FmtLoweringContext& ctx, const PlainSyntaxNode* node, bool* any_colon) {
  *any_colon = false;
  // Without the text as written there is nothing to compare the commas with, and the list is an
  // ordinary one.
  if (!ctx.dialect || ctx.inserted.written.empty()) return false;
  uint32_t items = 0;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    if (is_token(c, ",")) {
      if (written_at(ctx.inserted, c->start).starts_with(":")) *any_colon = true;
    } else if (c->named && !c->is(FmtSyntax::Comment)) {
      ++items;
    }
  }
  if (*any_colon) return true;
  // Only a list without items can be the empty map; one with items would have shown a colon at one
  // of its separators.
  if (items != 0 || node->child_count < 2) return false;
  // `[:]`: the rewriter leaves "[", a blank and "]".
  std::string_view open = written_at(ctx.inserted, node->start);
  uint32_t length = node->end - node->start;
  // The written text has to cover the whole literal. For `[:]` the length is 3, and the colon is
  // found at index 1.
  if (open.size() < length) return false;
  return open.substr(0, length).find(':') != std::string_view::npos;
}

// A map literal of the dialect: its items are `pair` nodes with the
// operator ":", key and value; `[:]` when it has none. Keys and values must
// alternate, as the compiler reads them.
ErrorCode build_map_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  // A map is a `list` node whose `op` is ":", which tells it from an ordinary list even when its
  // body is empty.
  FmtNode* map = new_node(ctx, FmtKind::list);
  if (map == nullptr || (map->body = make_fmt_node_list(ctx.arena)) == nullptr) return ErrorCode::OutOfMemory;
  map->op = fmt_text(":");
  // The two variables are the reader's state. `key` is null when a key is expected, set once one
  // is read, and `after_colon` turns true when its value is due. `[a: 1, b: 2]` arrives as the
  // items a, 1, b, 2 with the separators colon, comma, colon, and gives two pairs.
  FmtNode* key = nullptr;
  bool after_colon = false;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    if (is_token(c, "[") || is_token(c, "]")) continue;
    if (is_token(c, ",")) {
      // The tree shows commas only; whether this one was a colon is known from the written text
      // alone.
      const bool colon = written_at(ctx.inserted, c->start).starts_with(":");
      // A colon follows each key, a comma each value.
      if (colon != (key != nullptr && !after_colon)) return fmt_unprintable("a map literal whose keys and values do not alternate");
      after_colon = colon;
      continue;
    }
    if (c->is(FmtSyntax::Comment)) {
      if (ErrorCode err = push_pending(ctx, c); err != ErrorCode::Ok) return err;
      continue;
    }
    FmtNode* item = nullptr;
    if (ErrorCode err = lower_expression(ctx, c, &item); err != ErrorCode::Ok) return err;
    if (key == nullptr) {
      if (after_colon) return fmt_unprintable("a map literal whose keys and values do not alternate");
      key = item;
      continue;
    }
    // Two items in a row without a colon between them.
    if (!after_colon) return fmt_unprintable("a map literal whose keys and values do not alternate");
    FmtNode* pair = new_node(ctx, FmtKind::pair);
    if (pair == nullptr) return ErrorCode::OutOfMemory;
    pair->op = fmt_text(":");
    pair->key = key;
    pair->pair_value = item;
    if (!fmt_list_push(ctx.arena, map->body, pair)) return ErrorCode::OutOfMemory;
    // Back to expecting a key. A comma may follow now, and the literal may also end after that
    // comma.
    key = nullptr;
    after_colon = false;
  }
  // The literal ended after a key or after a colon, as in `[a: 1, b]`.
  if (key != nullptr || after_colon) return fmt_unprintable("a map literal whose keys and values do not alternate");
  *out = map;
  return ErrorCode::Ok;
}

// The test for a map comes first, because the rewritten text makes a map look like a plain list of
// twice as many items.
ErrorCode build_list_node(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  bool any_colon = false;
  if (written_as_map(ctx, node, &any_colon)) return build_map_node(ctx, node, out);
  FmtNode* list = new_node(ctx, FmtKind::list);
  if (list == nullptr || (list->body = make_fmt_node_list(ctx.arena)) == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* c = node->children[i];
    // Brackets and commas are not kept, since the printer sets its own.
    if (is_token(c, "[") || is_token(c, "]") || is_token(c, ",")) continue;
    FmtNode* item = nullptr;
    ErrorCode err;
    if (c->is(FmtSyntax::Comment)) {
      err = push_pending(ctx, c);
    } else if (c->is(FmtSyntax::HashPair)) {
      err = build_pair_node(ctx, c, &item);
    } else {
      err = lower_expression(ctx, c, &item);
    }
    if (err != ErrorCode::Ok) return err;
    // `item` is still null after a comment, which has gone to the pending list and takes no place
    // in the list.
    if (item != nullptr && !fmt_list_push(ctx.arena, list->body, item)) return ErrorCode::OutOfMemory;
  }
  *out = list;
  return ErrorCode::Ok;
}

ErrorCode lower_leaf(FmtLoweringContext& ctx, FmtKind kind, FmtText text, FmtNode** out) {
  FmtNode* node = new_node(ctx, kind);
  if (node == nullptr) return ErrorCode::OutOfMemory;
  node->text = text;
  *out = node;
  return ErrorCode::Ok;
}

// The dotted text of a qualified name, built in the arena.
ErrorCode lower_qualified(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  DottedName name{};
  if (ErrorCode err = collect_identifier_texts(ctx, node, &name); err != ErrorCode::Ok) return err;
  // One dot fewer than there are parts. For the parts `a` and `bc` the length is 1 + 1 + 2 = 4,
  // the size of `a.bc`. Without parts it stays 0 instead of wrapping below zero.
  uint64_t length = name.count ? name.count - 1 : 0;
  for (uint32_t i = 0; i < name.count; ++i) length += name.parts[i].length;
  // An empty name allocates nothing, so a null pointer means lack of memory only when the length
  // is not 0.
  char* text = length ? static_cast<char*>(ctx.arena.alloc(length, 0)) : nullptr;
  if (length != 0 && text == nullptr) return ErrorCode::OutOfMemory;
  uint64_t at = 0;
  for (uint32_t i = 0; i < name.count; ++i) {
    if (i != 0) text[at++] = '.';
    if (name.parts[i].length) std::memcpy(text + at, name.parts[i].data, name.parts[i].length);
    at += name.parts[i].length;
  }
  // The whole name becomes a single `id` leaf rather than a chain of `member` nodes. Its text lies
  // in the arena and lives as long as the tree.
  return lower_leaf(ctx, FmtKind::id, {text, static_cast<uint32_t>(length)}, out);
}

// Picks the builder for a syntax type. Call it through `lower_expression`, which guards the depth;
// a direct call would leave that level uncounted.
ErrorCode lower_any(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  uint32_t i = 0;
  ErrorCode err = ErrorCode::Ok;
  switch (node->syntax) {
    case FmtSyntax::Identifier:
      // A name without text would vanish from the printed line, so it is an error of shape.
      if (node->leaf_text.empty()) return ErrorCode::Shape;
      return lower_leaf(ctx, FmtKind::id, node->leaf_text, out);
    case FmtSyntax::Number:
      if (node->leaf_text.empty()) return ErrorCode::Shape;
      return lower_leaf(ctx, FmtKind::num, node->leaf_text, out);
    case FmtSyntax::String:
      // Taken from the source with its quotes, so the contents of a string are never reformatted.
      return lower_leaf(ctx, FmtKind::str, source_slice(ctx, node), out);
    case FmtSyntax::Symbol:
      return lower_leaf(ctx, FmtKind::sym, source_slice(ctx, node), out);
    case FmtSyntax::Self: {
      // Letter case and surrounding blanks are dropped: `SELF` becomes "self". Any other spelling
      // leaves the text empty, which lets the printer tell the two apart.
      bool self = equal_ignoring_ascii_case(trim_blanks(source_slice(ctx, node).view()), "self");
      return lower_leaf(ctx, FmtKind::self_, self ? fmt_text("self") : FmtText{}, out);
    }
    case FmtSyntax::Super:
      return lower_leaf(ctx, FmtKind::super_, {}, out);
    case FmtSyntax::Boolean:
      // The leaf has to exist before its `bool_value` is set below. Any text other than "true", in
      // whatever case, gives 0.
      if ((err = lower_leaf(ctx, FmtKind::bool_, {}, out)) != ErrorCode::Ok) return err;
      (*out)->bool_value = equal_ignoring_ascii_case(source_slice(ctx, node).view(), "true") ? 1 : 0;
      return ErrorCode::Ok;
    case FmtSyntax::Null:
      return lower_leaf(ctx, FmtKind::null_, {}, out);
    case FmtSyntax::QualifiedIdentifier:
      return lower_qualified(ctx, node, out);
    case FmtSyntax::ParenthesizedExpression:
      return build_paren_node(ctx, node, out);
    case FmtSyntax::AssignmentExpression:
      return build_operator_node(ctx, node, true, out);
    case FmtSyntax::BinaryExpression:
      return build_operator_node(ctx, node, false, out);
    case FmtSyntax::UnaryExpression: {
      if (node->child_count == 0) return ErrorCode::Shape;
      FmtNode* un = new_node(ctx, FmtKind::un);
      if (un == nullptr) return ErrorCode::OutOfMemory;
      un->op = node->children[0]->type;
      if (un->op.view() == "!") un->op = fmt_text(kNot);
      // Child 0 is the operator, so the search for the operand starts at 1.
      if ((err = collect_comments(ctx, all_children(node), 1, &un->value, &i)) != ErrorCode::Ok) return err;
      if ((err = pend_remaining_comments(ctx, node, i)) != ErrorCode::Ok) return err;
      *out = un;
      return ErrorCode::Ok;
    }
    case FmtSyntax::PostfixExpression: {
      FmtNode* post = new_node(ctx, FmtKind::post);
      if (post == nullptr) return ErrorCode::OutOfMemory;
      if ((err = collect_comments(ctx, all_children(node), 0, &post->value, &i)) != ErrorCode::Ok) return err;
      // A comment between the operand and the operator is no operator.
      if ((err = pend_comments_at(ctx, node, &i)) != ErrorCode::Ok) return err;
      // An operator is an unnamed token; a named child in its place means the tree does not have
      // the expected form.
      if (i >= node->child_count || node->children[i]->named) return ErrorCode::Shape;
      post->op = node->children[i]->type;
      if ((err = pend_remaining_comments(ctx, node, i + 1)) != ErrorCode::Ok) return err;
      *out = post;
      return ErrorCode::Ok;
    }
    case FmtSyntax::CallExpression:
      return build_call_node(ctx, node, out);
    case FmtSyntax::CallKeywordExpression: {
      // Child 0 is the keyword and child 1 is what it applies to, either a block or an expression.
      if (node->child_count < 2) return ErrorCode::Shape;
      FmtNode* callkw = new_node(ctx, FmtKind::callkw);
      if (callkw == nullptr) return ErrorCode::OutOfMemory;
      const PlainSyntaxNode* second = node->children[1];
      if (second->is(FmtSyntax::BraceBlock)) {
        // Even an empty block gives a present `body`, and that is what makes the printer write
        // braces.
        err = lower_statement_block(ctx, all_children(second), &callkw->body);
      } else {
        err = lower_expression(ctx, second, &callkw->value);
      }
      if (err == ErrorCode::Ok) err = pend_remaining_comments(ctx, node, 2);
      if (err != ErrorCode::Ok) return err;
      *out = callkw;
      return ErrorCode::Ok;
    }
    case FmtSyntax::MemberExpression:
    case FmtSyntax::SubscriptExpression: {
      // Members and subscripts share their layout up to the second operand. A member has a dot
      // between the two, skipped by `i + 1`; in a subscript the index is the next child that is
      // not a comment.
      bool member = node->is(FmtSyntax::MemberExpression);
      FmtNode* made = new_node(ctx, member ? FmtKind::member : FmtKind::index);
      if (made == nullptr) return ErrorCode::OutOfMemory;
      if ((err = collect_comments(ctx, all_children(node), 0, &made->object, &i)) != ErrorCode::Ok) return err;
      if ((err = pend_comments_at(ctx, node, &i)) != ErrorCode::Ok) return err;
      FmtNode** second = member ? &made->member_name : &made->subscript;
      if ((err = collect_comments(ctx, all_children(node), member ? i + 1 : i, second, &i)) != ErrorCode::Ok) {
        return err;
      }
      if ((err = pend_remaining_comments(ctx, node, i)) != ErrorCode::Ok) return err;
      *out = made;
      return ErrorCode::Ok;
    }
    case FmtSyntax::BraceExpression:
      return build_brace_node(ctx, node, out);
    case FmtSyntax::NewExpression:
    case FmtSyntax::NewWithParens:
      return build_new_node(ctx, node, out);
    case FmtSyntax::AnonymousFunction:
      return build_lambda_node(ctx, node, out);
    case FmtSyntax::ListLiteral:
      return build_list_node(ctx, node, out);
    case FmtSyntax::HashPair:
      return build_pair_node(ctx, node, out);
    default:
      // The name of the type comes from the grammar, so it outlives the file, as the detail text
      // must.
      set_fmt_error_detail(node->type.view());
      return ErrorCode::Unsupported;
  }
}

}  // namespace

// Comments are counted as named children here. The sequence key, comment, value has a comment as
// its second and is refused; comment, key, value passes.
ErrorCode check_pair_comments(const PlainSyntaxNode* pair) {
  uint32_t named = 0;
  for (uint32_t i = 0; i < pair->child_count; ++i) {
    if (!pair->children[i]->named) continue;
    if (++named == 2 && pair->children[i]->is(FmtSyntax::Comment)) {
      return fmt_unprintable("a comment before a pair's value, which the compiler reads in its place");
    }
  }
  return ErrorCode::Ok;
}

// Takes the comments only. Other children still left, such as closing tokens, are passed over
// without an error.
ErrorCode pend_remaining_comments(FmtLoweringContext& ctx, const PlainSyntaxNode* node, uint32_t from) {
  for (uint32_t i = from; i < node->child_count; ++i) {
    if (node->children[i]->is(FmtSyntax::Comment)) {
      if (ErrorCode err = push_pending(ctx, node->children[i]); err != ErrorCode::Ok) return err;
    }
  }
  return ErrorCode::Ok;
}

// A higher number binds tighter. `not` has no row: it stands at 4, between `and` (3) and "=" (5),
// which is the bound `make_binary_node` compares with.
uint32_t operator_precedence_of(std::string_view op) {
  struct Row {
    std::string_view op;
    uint32_t precedence;
  };
  static constexpr Row kRows[] = {
      {"or", 2}, {"||", 2}, {"else", 2}, {"and", 3}, {"&&", 3}, {"=", 5},  {"!=", 5}, {"<", 6},   {">", 6},
      {"<=", 6}, {">=", 6}, {"|", 7},   {"^", 7},  {"&", 9},  {"<<", 10}, {">>", 10}, {"+", 11},
      {"-", 11}, {"*", 12}, {"/", 12},  {"%", 12}, {"**", 12}, {"^^", 12}, {":", 13},
  };
  for (const Row& row : kRows) {
    if (row.op == op) return row.precedence;
  }
  // An operator missing from the table binds like "+" and "-".
  return 11;
}

// The depth is lowered again on failure too, so the count stays right whatever the result. At
// depth 59,999 a node is still lowered; at 60,000 it is refused before anything is made.
ErrorCode lower_expression(FmtLoweringContext& ctx, const PlainSyntaxNode* node, FmtNode** out) {
  if (ctx.depth >= FORMAT_DEPTH_LIMIT) return fmt_too_deep();
  ++ctx.depth;
  ErrorCode err = lower_any(ctx, node, out);
  --ctx.depth;
  return err;
}

// Finds the next operand. Comments before it are pended first, ahead of those inside the operand,
// which keeps their source order. `start` is passed by value, so a caller may give `i + 1` and
// `&i` together.
ErrorCode collect_comments(FmtLoweringContext& ctx, PlainSyntaxList children, uint32_t start, FmtNode** out,
                           uint32_t* next) {
  for (uint32_t i = start; i < children.count; ++i) {
    const PlainSyntaxNode* c = children.items[i];
    if (c->is(FmtSyntax::Comment)) {
      if (ErrorCode err = push_pending(ctx, c); err != ErrorCode::Ok) return err;
      continue;
    }
    *next = i + 1;
    return lower_expression(ctx, c, out);
  }
  // Only comments were left, or nothing. `*next` is unchanged in this case.
  return ErrorCode::Shape;
}

// `*out` is set only on success, and then to a present list even when there are no items. A list
// already there is replaced, not extended.
ErrorCode lower_comma_list(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out) {
  FmtNodeList* list = make_fmt_node_list(ctx.arena);
  if (list == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < children.count; ++i) {
    const PlainSyntaxNode* c = children.items[i];
    if (is_token(c, ",")) continue;
    if (c->is(FmtSyntax::Comment)) {
      if (ErrorCode err = push_pending(ctx, c); err != ErrorCode::Ok) return err;
      continue;
    }
    FmtNode* item = nullptr;
    if (ErrorCode err = lower_expression(ctx, c, &item); err != ErrorCode::Ok) return err;
    if (!fmt_list_push(ctx.arena, list, item)) return ErrorCode::OutOfMemory;
  }
  *out = list;
  return ErrorCode::Ok;
}

// Makes `lower_body_list`, which is local to this file, available to the statement lowering.
ErrorCode lower_statement_block(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out) {
  return lower_body_list(ctx, children, out);
}

ErrorCode make_binary_node(FmtLoweringContext& ctx, FmtText op, FmtNode* left, FmtNode* right, bool lift_not,
                           FmtNode** out) {
  FmtNode* bin = new_node(ctx, FmtKind::bin);
  if (bin == nullptr) return ErrorCode::OutOfMemory;
  bin->op = op;
  bin->right = right;
  // Only operators above 4 take the `not` over themselves: `not a = b` ("=" is 5) becomes not (a =
  // b), while `not a and b` ("and" is 3) stays (not a) and b.
  bool lift = lift_not && operator_precedence_of(op.view()) > 4;
  // not not a = b is not (not (a = b)): the leading nots of the left operand
  // go over the operation, the innermost nearest to it, as many as the
  // compiler's lift rounds reach; a further one stays on its operand. The
  // `un` nodes move; none is copied.
  FmtNode* nots = nullptr;  // the lifted nots, innermost first, linked through `value`
  FmtNode* operand = left;
  uint32_t lifted = 0;
  // Takes the nots off from the outside in, pushing each onto the front of `nots`, so the
  // innermost ends up first. For `not not a = b` two rounds leave `a` as the operand.
  while (lift && lifted < kNotLiftRounds && operand != nullptr && operand->is(FmtKind::un) && operand->op.view() == kNot &&
         operand->value != nullptr) {
    FmtNode* inner = operand->value;
    operand->op = fmt_text(kNot);
    operand->value = nots;
    nots = operand;
    operand = inner;
    ++lifted;
  }
  bin->left = operand;
  FmtNode* result = bin;
  // Wraps the operation again, innermost `not` first, so the nots keep their original nesting. The
  // link in `value` has to be read before it is overwritten with the result so far.
  while (nots != nullptr) {
    FmtNode* outer = nots->value;
    nots->value = result;
    result = nots;
    nots = outer;
  }
  *out = result;
  return ErrorCode::Ok;
}

// Puts the operand of the `not` (or run of `not`s) that an expression begins
// with into parentheses when it is an operation, so that the text means the
// same wherever it stands.
ErrorCode parenthesize_leading_not(FmtLoweringContext& ctx, FmtNode* e) {
  // Goes down the left operands, because the leftmost one is where the printed text begins.
  FmtNode* node = e;
  while (node != nullptr && (node->is(FmtKind::bin) || node->is(FmtKind::assign))) node = node->left;
  if (node == nullptr || !node->is(FmtKind::un) || node->op.view() != kNot) return ErrorCode::Ok;
  while (node->value != nullptr && node->value->is(FmtKind::un) && node->value->op.view() == kNot) node = node->value;
  FmtNode* operand = node->value;
  // A `not` before a simple operand, as in `not a`, reads the same anywhere and needs no
  // parentheses.
  if (operand == nullptr || !(operand->is(FmtKind::bin) || operand->is(FmtKind::assign))) return ErrorCode::Ok;
  FmtNode* paren = new_node(ctx, FmtKind::paren);
  if (paren == nullptr) return ErrorCode::OutOfMemory;
  paren->value = operand;
  // Changes the tree in place: `not` over `a = b` becomes `not` over `(a = b)`, and the nodes
  // above it are untouched.
  node->value = paren;
  return ErrorCode::Ok;
}

namespace {

// The keywords that a statement may begin with as a name where they are out
// of place, and that the printed line would read as keywords: the word
// operators, which continue the line above, and the words that open or
// close a definition, which the printer may move among a definition's
// statements.
constexpr std::string_view kMisreadKeywords[] = {"and",      "or",          "end",        "endfunc",
                                                "endfunction", "endclass", "endpackage", "func",
                                                "def",      "function",    "class",      "package"};

// Whether the first word of `node` is a name spelled as one of those
// keywords (in any case).
bool begins_with_keyword_name(const PlainSyntaxNode* node) {
  while (!node->is(FmtSyntax::Identifier) && node->child_count != 0) node = node->children[0];
  // The walk down the first children ended at a token or another kind of leaf, which is not a
  // name.
  if (!node->is(FmtSyntax::Identifier)) return false;
  std::string_view word = node->leaf_text.view();
  for (std::string_view keyword : kMisreadKeywords) {
    if (equal_ignoring_ascii_case(word, keyword)) return true;
  }
  return false;
}

}  // namespace

// Lowers a statement that consists of an expression, then repairs what depends on its place in the
// line: the leading `not` and the leading sign. The `not` is handled twice, by the mark before
// lowering and by parentheses after it.
ErrorCode make_expr_statement(FmtLoweringContext& ctx, const PlainSyntaxNode* statement, FmtNode** out) {
  FmtNode* expr = new_node(ctx, FmtKind::expr);
  if (expr == nullptr) return ErrorCode::OutOfMemory;
  uint32_t head = first_non_comment(statement, 0);
  // Statements also occur inside expressions, in the body of an anonymous function for one. The
  // mark of the expression around this one is put aside and set again once the operand is lowered.
  const PlainSyntaxNode* saved = ctx.keep_not_at;
  ctx.keep_not_at = nullptr;
  if (head < statement->child_count) {
    const PlainSyntaxNode* x = statement->children[head];
    // Both conditions are needed for the compiler to leave the `not` where it stands: the
    // expression opens its line and holds an "=".
    if (begins_its_line(ctx, x->start) && holds_equals_sign(x, 0)) ctx.keep_not_at = x;
  }
  const bool at_line_start = head >= statement->child_count || begins_its_line(ctx, statement->children[head]->start);
  if (head < statement->child_count && begins_with_keyword_name(statement->children[head])) {
    return fmt_unprintable("a statement that begins with a name spelled as a keyword");
  }
  uint32_t next = 0;
  FmtNode* e = nullptr;
  ErrorCode err = collect_comments(ctx, all_children(statement), 0, &e, &next);
  ctx.keep_not_at = saved;
  if (err == ErrorCode::Ok) err = pend_remaining_comments(ctx, statement, next);
  if (err != ErrorCode::Ok) return err;
  expr->value = e;
  // Applies when the sign covers a whole operation. It then moves to the leftmost operand, since a
  // sign binds tighter than the operators after it.
  if (e->is(FmtKind::un) && (e->op.view() == "-" || e->op.view() == "+") && e->value != nullptr &&
      e->value->is(FmtKind::bin) && e->value->left != nullptr) {
    // - a / b + c, read as -(a / b + c), is ((-a) / b) + c.
    FmtNode* r = e->value;
    // Ends at the lowest operation on the left. In `- a / b + c` it goes from the "+" to the "/",
    // whose left operand `a` gets the sign, and the "+" becomes the statement's value.
    FmtNode* p = r;
    while (p->left->is(FmtKind::bin) && p->left->left != nullptr) p = p->left;
    FmtNode* sign = new_node(ctx, FmtKind::un);
    if (sign == nullptr) return ErrorCode::OutOfMemory;
    sign->op = e->op;
    sign->value = p->left;
    p->left = sign;
    expr->value = r;
  }
  // A statement that did not begin its line had its leading `not` lifted;
  // printed at the head of a line, "not a = b" would be read as (not a) = b.
  if (!at_line_start) {
    if (ErrorCode error = parenthesize_leading_not(ctx, expr->value); error != ErrorCode::Ok) return error;
  }
  *out = expr;
  return ErrorCode::Ok;
}

// Parses a fragment as the body of a made-up function and lowers its statements. `Ok` with a null
// `*out` means that the fragment cannot be read as one statement, or as a bare return and an
// expression, so a caller has to test the list as well as the error.
ErrorCode reread_fragment(FmtLoweringContext& ctx, std::string_view fragment, int64_t at, FmtNodeList** out) {
  *out = nullptr;
  constexpr std::string_view kHead = "func __reread()\n";
  // Header, fragment and a closing line break. The header is 16 bytes long, so a fragment of 10
  // bytes gives 27, and its last byte ends at offset 26.
  uint64_t length = kHead.size() + fragment.size() + 1;
  // Positions in the tree are 32 bits wide. A longer text counts as unreadable, not as an error.
  if (length > UINT32_MAX) return ErrorCode::Ok;
  char* text = static_cast<char*>(ctx.arena.alloc(length, 0));
  if (text == nullptr) return ErrorCode::OutOfMemory;
  std::memcpy(text, kHead.data(), kHead.size());
  // An empty fragment may have a null pointer, which `memcpy` must not be given.
  if (!fragment.empty()) std::memcpy(text + kHead.size(), fragment.data(), fragment.size());
  text[length - 1] = '\n';
  std::string_view source(text, length);

  ParsedSource parsed = parse_zuze_source(ctx.arena, ctx.parser, source, ctx.dialect);
  if (!parsed.parsed) return ErrorCode::Ok;
  ErrorCode err = ErrorCode::Ok;
  FmtNodeList* result = nullptr;
  // Runs once. Each `break` leads to the release of the parsed source below, which a `return` from
  // inside would skip.
  do {
    TSNode root = ts_tree_root_node(parsed.tree);
    // A syntax error leaves both `err` and `result` as they are, which gives the caller `Ok` with
    // no list.
    if (ts_node_has_error(root)) break;
    PlainSyntaxNode* copy = nullptr;
    if ((err = copy_syntax_tree(ctx.arena, root, source, 0, &copy)) != ErrorCode::Ok) break;
    ArenaList<PlainSyntaxNode*> gathered;
    for (uint32_t i = 0; i < copy->child_count && err == ErrorCode::Ok; ++i) {
      PlainSyntaxNode* c = copy->children[i];
      if (c->is(FmtSyntax::FunctionDefinition) && c->child_count > 2) {
        // The first two children belong to the function's head and are no statements of the
        // fragment.
        for (uint32_t k = 2; k < c->child_count; ++k) {
          if (is_statement_type(c->children[k]) && !gathered.push(ctx.arena, c->children[k])) {
            err = ErrorCode::OutOfMemory;
          }
        }
      } else if (is_statement_type(c) && !gathered.push(ctx.arena, c)) {
        err = ErrorCode::OutOfMemory;
      }
    }
    if (err != ErrorCode::Ok || gathered.count == 0) break;
    LineTable lines;
    if ((err = build_line_table(ctx.arena, source, &lines)) != ErrorCode::Ok) break;
    // The positions in the new tree refer to `source`, so the lowering needs a context with that
    // text and its line table. The caller's context keeps its own state.
    FmtLoweringContext fresh = make_lowering_context(ctx.arena, ctx.parser, source, lines, ctx.dialect);
    // The fragment's bytes stand where they stood in the text it was taken
    // from, past the header: what was written there is found the same way.
    fresh.inserted = ctx.inserted;
    // For a fragment taken from byte 100 with no earlier shift this is 100 - 16 = 84, so byte 16,
    // the first after the header, leads back to byte 100.
    fresh.inserted.shift = ctx.inserted.shift + at - static_cast<int64_t>(kHead.size());
    const uint32_t whole_end = static_cast<uint32_t>(length - 1);
    // The first statement reaches the end of the fragment, so it is the whole of it. A statement
    // that stops earlier would leave text behind that nobody prints.
    if (gathered[0]->end == whole_end) {
      if ((result = make_fmt_node_list(ctx.arena)) == nullptr) {
        err = ErrorCode::OutOfMemory;
        break;
      }
      err = lower_statement_with_comments(fresh, gathered[0], result);
      break;
    }
    // The other accepted form is a bare return followed by an expression that reaches the end.
    // Anything else ends with no list.
    if (gathered.count != 2) break;
    const PlainSyntaxNode* ret_syntax = gathered[0];
    const PlainSyntaxNode* expr_syntax = gathered[1];
    if (!is_bare_return(ret_syntax) || !expr_syntax->is(FmtSyntax::ExpressionStatement) ||
        expr_syntax->end != whole_end) {
      break;
    }
    FmtNodeList ret_nodes{}, expr_nodes{};
    if ((err = lower_statement_with_comments(fresh, ret_syntax, &ret_nodes)) != ErrorCode::Ok) break;
    if ((err = lower_statement_with_comments(fresh, expr_syntax, &expr_nodes)) != ErrorCode::Ok) break;
    if ((result = make_fmt_node_list(ctx.arena)) == nullptr) {
      err = ErrorCode::OutOfMemory;
      break;
    }
    // The comparison comes first, because the length given to `memchr` is unsigned and would wrap
    // if the two overlapped.
    bool line_between = ret_syntax->end <= expr_syntax->start &&
                        std::memchr(text + ret_syntax->end, '\n', expr_syntax->start - ret_syntax->end) != nullptr;
    // On separate lines they really are two statements, and both are kept in order, each with its
    // comments.
    if (line_between) {
      for (FmtNode* n : ret_nodes) {
        if (!fmt_list_push(ctx.arena, result, n)) err = ErrorCode::OutOfMemory;
      }
      for (FmtNode* n : expr_nodes) {
        if (!fmt_list_push(ctx.arena, result, n)) err = ErrorCode::OutOfMemory;
      }
      break;
    }
    // On one line the expression is the value of the return, so both statements and that value
    // have to exist before they are joined.
    if (ret_nodes.count == 0 || expr_nodes.count == 0 || expr_nodes[0]->value == nullptr) {
      err = ErrorCode::Shape;
      break;
    }
    FmtNode* m = expr_nodes[0]->value;
    if (m->is(FmtKind::assign) && m->op.view() == kEquals) {
      // Inside a return, "=" compares.
      if (m->left == nullptr || m->right == nullptr) {
        err = ErrorCode::Shape;
        break;
      }
      // The two operands are passed by value and `m` is written at the end, so it can be the
      // result as well. Lifting is on: `return not a = b` returns not (a = b).
      if ((err = make_binary_node(fresh, fmt_text(kEquals), m->left, m->right, true, &m)) != ErrorCode::Ok) break;
    }
    FmtNode* ret = new_node(ctx, FmtKind::ret);
    if (ret == nullptr) {
      err = ErrorCode::OutOfMemory;
      break;
    }
    ret->value = m;
    ret->by_ref = ret_nodes[0]->by_ref;
    if (!fmt_list_push(ctx.arena, result, ret)) err = ErrorCode::OutOfMemory;
    // Item 0 of each list has gone into the joined return. What is left follows it, first the
    // return's nodes and then the expression's.
    for (uint32_t k = 1; k < ret_nodes.count && err == ErrorCode::Ok; ++k) {
      if (!fmt_list_push(ctx.arena, result, ret_nodes[k])) err = ErrorCode::OutOfMemory;
    }
    for (uint32_t k = 1; k < expr_nodes.count && err == ErrorCode::Ok; ++k) {
      if (!fmt_list_push(ctx.arena, result, expr_nodes[k])) err = ErrorCode::OutOfMemory;
    }
  } while (false);
  // Reached from each way out of the block above, with or without an error.
  release_parsed_source(ctx.arena, parsed, source);
  // `*out` was set to null at the start, so a list left half filled by a failure is not handed
  // out.
  if (err != ErrorCode::Ok) return err;
  *out = result;
  return ErrorCode::Ok;
}

}  // namespace vesk
