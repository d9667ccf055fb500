// `lower_node`: one list of sibling syntax nodes into document-tree nodes.
#include <algorithm>

#include "fmt/lower_expressions.h"
#include "fmt/lower_statements.h"
#include "fmt/regroup_definitions.h"
#include "fmt/statement_runs.h"
#include "fmt/syntax_copy.h"
#include "platform/ascii.h"

namespace vesk {

namespace {

constexpr std::string_view kPrivateWord = "private";

bool is_trailing_comment_kind(FmtKind kind) {
  switch (kind) {
    case FmtKind::package: case FmtKind::class_: case FmtKind::private_: case FmtKind::func:
    case FmtKind::expr: case FmtKind::ret: case FmtKind::say: case FmtKind::see: case FmtKind::give:
    case FmtKind::if_: case FmtKind::while_: case FmtKind::for_: case FmtKind::dowhile: case FmtKind::switch_:
    case FmtKind::try_: case FmtKind::load: case FmtKind::import: case FmtKind::exit: case FmtKind::loop:
    case FmtKind::bye: case FmtKind::scanner:
      return true;
    default:
      return false;
  }
}

// The leaf text of an "expression_statement" that is one bare identifier;
// empty otherwise.
std::string_view bare_word(const PlainSyntaxNode* node) {
  if (!node->is(FmtSyntax::ExpressionStatement) || node->child_count != 1) return {};
  const PlainSyntaxNode* only = node->children[0];
  return only->is(FmtSyntax::Identifier) ? only->leaf_text.view() : std::string_view();
}

ErrorCode append_all(FmtLoweringContext& ctx, LoweredList* out, const FmtNodeList& nodes, uint32_t end) {
  for (FmtNode* node : nodes) {
    if (ErrorCode err = append_lowered_node(ctx, out, node, end); err != ErrorCode::Ok) return err;
  }
  return ErrorCode::Ok;
}

// A lowering of a class body or private section inside the lowering `out`:
// its moved-out nodes go on `out`'s list, after those there now. The caller
// takes the list back whatever the result.
LoweredList share_moved_out(const LoweredList* out) {
  LoweredList inner{};
  inner.moved_out = out->moved_out;
  inner.moved_from = out->moved_out.count;
  return inner;
}

// Stable by `pos`; a list already in order (the usual case) is left alone.
void sort_by_pos(FmtNodeList& list) {
  auto by_pos = [](const FmtNode* a, const FmtNode* b) { return a->pos < b->pos; };
  if (!std::is_sorted(list.begin(), list.end(), by_pos)) std::stable_sort(list.begin(), list.end(), by_pos);
}

// Lowers one statement with the pending comments set aside, and appends its
// nodes and then the comments met inside it.
ErrorCode lower_single_statement(FmtLoweringContext& ctx, const PlainSyntaxNode* child, LoweredList* out) {
  FmtNodeList nodes{};
  if (ErrorCode err = lower_statement_with_comments(ctx, child, &nodes); err != ErrorCode::Ok) return err;
  return append_all(ctx, out, nodes, child->end);
}

ErrorCode place_comment(FmtLoweringContext& ctx, const PlainSyntaxNode* child, bool class_body_mode,
                        LoweredList* out) {
  FmtNode* comment = make_comment_node(ctx, child);
  if (comment == nullptr) return ErrorCode::OutOfMemory;
  if (class_body_mode && out->moved_out.count > out->moved_from) {
    // It follows a class that was moved out: it goes with it.
    return fmt_list_push(ctx.arena, &out->moved_out, comment) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  }
  if (out->nodes.count != 0) {
    FmtNode* last = out->nodes[out->nodes.count - 1];
    uint32_t end = out->recorded_ends[out->recorded_ends.count - 1];
    if (is_trailing_comment_kind(last->fmt_kind()) && last->trailing_comment == nullptr &&
        line_of_offset(ctx.lines, child->start) == line_of_offset(ctx.lines, end == 0 ? 0 : end - 1)) {
      last->trailing_comment = comment;
      return ErrorCode::Ok;
    }
  }
  return append_lowered_node(ctx, out, comment, child->end);
}

bool holds_comment(PlainSyntaxNode* const* children, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (children[i]->is(FmtSyntax::Comment)) return true;
  }
  return false;
}

ErrorCode pend_comment(FmtLoweringContext& ctx, const PlainSyntaxNode* child) {
  FmtNode* comment = make_comment_node(ctx, child);
  if (comment == nullptr || !fmt_list_push(ctx.arena, &ctx.pending_comments, comment)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

// Comments met in a definition's header (after its name, around its
// parent) open its body, so no text is lost and the order holds.
ErrorCode prepend_pending(FmtLoweringContext& ctx, const FmtNodeList& header_comments, FmtNodeList** body) {
  if (header_comments.count == 0) return ErrorCode::Ok;
  FmtNodeList* joined = make_fmt_node_list(ctx.arena);
  if (joined == nullptr) return ErrorCode::OutOfMemory;
  for (FmtNode* c : header_comments) {
    if (!fmt_list_push(ctx.arena, joined, c)) return ErrorCode::OutOfMemory;
  }
  if (*body != nullptr) {
    for (FmtNode* n : **body) {
      if (!fmt_list_push(ctx.arena, joined, n)) return ErrorCode::OutOfMemory;
    }
  }
  *body = joined;
  return ErrorCode::Ok;
}

ErrorCode lower_private_section(FmtLoweringContext& ctx, const PlainSyntaxNode* child, LoweredList* out) {
  FmtNode* marker = make_fmt_node(ctx.arena, FmtKind::private_);
  if (marker == nullptr) return ErrorCode::OutOfMemory;
  if (ErrorCode err = append_lowered_node(ctx, out, marker, child->start + uint32_t(kPrivateWord.size()));
      err != ErrorCode::Ok) {
    return err;
  }
  LoweredList inner = share_moved_out(out);
  ErrorCode err = lower_node(ctx, children_from(child, child->child_count >= 2 ? 1 : 0), true, &inner);
  out->moved_out = inner.moved_out;
  if (err != ErrorCode::Ok) return err;
  for (uint32_t i = 0; i < inner.nodes.count; ++i) {
    if ((err = append_lowered_node(ctx, out, inner.nodes[i], inner.recorded_ends[i])) != ErrorCode::Ok) return err;
  }
  return ErrorCode::Ok;
}

ErrorCode lower_class(FmtLoweringContext& ctx, const PlainSyntaxNode* child, bool class_body_mode,
                      LoweredList* out) {
  if (child->child_count < 2 || child->children[1]->leaf_text.empty()) return ErrorCode::Shape;
  FmtNode* klass = make_fmt_node(ctx.arena, FmtKind::class_);
  if (klass == nullptr) return ErrorCode::OutOfMemory;
  klass->name = child->children[1]->leaf_text;
  klass->pos = child->start;
  FmtNodeList saved = ctx.pending_comments;
  ctx.pending_comments = {};
  uint32_t body_from = 2;
  ErrorCode err = ErrorCode::Ok;
  // The compiler finds the parent behind comments after the name too; those
  // comments open the body. Inside the parent clause a comment is part of
  // the parent's name to it (a class it does not find): no text printed
  // without the comment there means the same.
  uint32_t parent_at = 2;
  while (parent_at < child->child_count && child->children[parent_at]->is(FmtSyntax::Comment)) ++parent_at;
  if (parent_at < child->child_count && child->children[parent_at]->is(FmtSyntax::ClassParent)) {
    const PlainSyntaxNode* parent = child->children[parent_at];
    if (parent->child_count == 0) {
      err = ErrorCode::Shape;
    } else if (holds_comment(parent->children, parent->child_count) ||
               holds_comment(parent->children[parent->child_count - 1]->children,
                             parent->children[parent->child_count - 1]->child_count)) {
      err = fmt_unprintable("a comment inside a class's parent clause");
    } else {
      for (uint32_t i = 2; i < parent_at && err == ErrorCode::Ok; ++i) err = pend_comment(ctx, child->children[i]);
      if (err == ErrorCode::Ok) {
        err = collect_identifier_texts(ctx, parent->children[parent->child_count - 1], &klass->parent_path);
      }
    }
    body_from = parent_at + 1;
  }
  FmtNodeList header_comments = ctx.pending_comments;
  ctx.pending_comments = saved;
  if (err != ErrorCode::Ok) return err;
  // In a class body the class and what its body moves out form a group of
  // the enclosing moved-out list: the class goes first, its body's lowering
  // appends the rest.
  LoweredList inner{};
  if (class_body_mode) {
    if (!fmt_list_push(ctx.arena, &out->moved_out, klass)) return ErrorCode::OutOfMemory;
    inner = share_moved_out(out);
  }
  err = lower_node(ctx, children_from(child, body_from), true, &inner);
  if (class_body_mode) out->moved_out = inner.moved_out;
  if (err != ErrorCode::Ok) return err;
  FmtNodeList* body = make_fmt_node_list(ctx.arena);
  if (body == nullptr) return ErrorCode::OutOfMemory;
  *body = inner.nodes;
  klass->body = body;
  if ((err = prepend_pending(ctx, header_comments, &klass->body)) != ErrorCode::Ok) return err;
  if (class_body_mode) return ErrorCode::Ok;
  if ((err = append_lowered_node(ctx, out, klass, child->end)) != ErrorCode::Ok) return err;
  // Every nested body sorted its part already; one stable sort of the whole
  // group gives the same order.
  sort_by_pos(inner.moved_out);
  return append_all(ctx, out, inner.moved_out, child->end);
}

ErrorCode lower_package(FmtLoweringContext& ctx, const PlainSyntaxNode* child, LoweredList* out) {
  if (child->child_count < 2) return ErrorCode::Shape;
  FmtNode* package = make_fmt_node(ctx.arena, FmtKind::package);
  if (package == nullptr) return ErrorCode::OutOfMemory;
  FmtNodeList saved = ctx.pending_comments;
  ctx.pending_comments = {};
  ErrorCode err = collect_identifier_texts(ctx, child->children[1], &package->path);
  FmtNodeList header_comments = ctx.pending_comments;
  ctx.pending_comments = saved;
  if (err != ErrorCode::Ok) return err;
  // The compiler reads a comment inside the name as part of it.
  if (header_comments.count != 0) return fmt_unprintable("a comment inside a package's name");
  LoweredList inner{};
  if ((err = lower_node(ctx, children_from(child, 2), false, &inner)) != ErrorCode::Ok) return err;
  package->body = make_fmt_node_list(ctx.arena);
  if (package->body == nullptr) return ErrorCode::OutOfMemory;
  FmtNodeList nested{};
  for (FmtNode* node : inner.nodes) {
    FmtNodeList* to = node->is(FmtKind::package) ? &nested : package->body;
    if (!fmt_list_push(ctx.arena, to, node)) return ErrorCode::OutOfMemory;
  }
  if ((err = prepend_pending(ctx, header_comments, &package->body)) != ErrorCode::Ok) return err;
  if ((err = append_lowered_node(ctx, out, package, child->end)) != ErrorCode::Ok) return err;
  return append_all(ctx, out, nested, child->end);
}

ErrorCode lower_function(FmtLoweringContext& ctx, const PlainSyntaxNode* child, LoweredList* out) {
  if (child->child_count < 2 || child->children[1]->leaf_text.empty()) return ErrorCode::Shape;
  FmtNode* func = make_fmt_node(ctx.arena, FmtKind::func);
  if (func == nullptr) return ErrorCode::OutOfMemory;
  func->name = child->children[1]->leaf_text;
  // Where the definition starts: the printer finds a Vantra header's line by it.
  func->pos = child->start;
  uint32_t body_from = 2;
  FmtNodeList header_comments{};
  // The compiler looks for the parameters right after the name: behind a
  // comment they are no parameters to it, and no header prints them so.
  for (uint32_t i = 2; i < child->child_count && child->children[i]->is(FmtSyntax::Comment); ++i) {
    if (i + 1 < child->child_count && child->children[i + 1]->is(FmtSyntax::ParamList)) {
      return fmt_unprintable("a comment before a definition's parameters");
    }
  }
  if (child->child_count > 2 && child->children[2]->is(FmtSyntax::ParamList)) {
    FmtNodeList saved = ctx.pending_comments;
    ctx.pending_comments = {};
    ErrorCode err = lower_param_list(ctx, children_from(child->children[2], 0), &func->params);
    header_comments = ctx.pending_comments;
    ctx.pending_comments = saved;
    if (err != ErrorCode::Ok) return err;
    body_from = 3;
  }
  LoweredList inner{};
  ErrorCode err = lower_node(ctx, children_from(child, body_from), false, &inner);
  if (err != ErrorCode::Ok) return err;
  func->body = make_fmt_node_list(ctx.arena);
  if (func->body == nullptr) return ErrorCode::OutOfMemory;
  *func->body = inner.nodes;
  if ((err = prepend_pending(ctx, header_comments, &func->body)) != ErrorCode::Ok) return err;
  return append_lowered_node(ctx, out, func, child->end);
}

// Whether `next` begins with a quote right where `before` ends with a
// letter of a name: `Money"12.50"`, which the grammar reads as a name and a
// text, two statements, while a program that declares the language Money
// reads one literal of it. Printed apart, the two would be two statements
// for good.
bool is_name_joined_to_text(const FmtLoweringContext& ctx, const PlainSyntaxNode* before,
                            const PlainSyntaxNode* next) {
  if (before->end == 0 || before->end != next->start || next->start >= ctx.text.size()) return false;
  const char quote = ctx.text[next->start];
  if (quote != '"' && quote != '\'' && quote != '`') return false;
  const auto last = static_cast<unsigned char>(ctx.text[before->end - 1]);
  return (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9') ||
         last == '_' || last >= 0x80;
}

ErrorCode lower_list(FmtLoweringContext& ctx, PlainSyntaxList list, bool class_body_mode, LoweredList* out) {
  PlainSyntaxList items{};
  if (ErrorCode err = regroup_definitions(ctx, list, &items); err != ErrorCode::Ok) return err;
  for (uint32_t i = 0; i < items.count; ++i) {
    const PlainSyntaxNode* child = items.items[i];
    ErrorCode err = ErrorCode::Ok;
    if (i > 0 && is_name_joined_to_text(ctx, items.items[i - 1], child)) {
      return fmt_unprintable("a name joined to a text (a literal of a declared language)");
    }
    // The lift pairs the blocks of a whole file and gives them all up when
    // one fails: printed on two lines, this one would no longer open a
    // block, and the others would pair otherwise.
    if (i + 1 < items.count && is_unlifted_block_line(ctx, child, items.items[i + 1])) {
      return fmt_unprintable("a `within` or `using` line the lift does not read as a block");
    }
    switch (child->syntax) {
      case FmtSyntax::Comment:
        err = place_comment(ctx, child, class_body_mode, out);
        break;
      case FmtSyntax::PrivateSection:
        // Only a class body holds one; elsewhere its content would be lost.
        err = class_body_mode ? lower_private_section(ctx, child, out) : fmt_unprintable(child->type.view());
        break;
      case FmtSyntax::ClassDefinition:
        err = lower_class(ctx, child, class_body_mode, out);
        break;
      case FmtSyntax::PackageDefinition:
        err = lower_package(ctx, child, out);
        break;
      case FmtSyntax::FunctionDefinition:
        err = lower_function(ctx, child, out);
        break;
      case FmtSyntax::ScannerCommand: {
        FmtNode* scanner = make_fmt_node(ctx.arena, FmtKind::scanner);
        if (scanner == nullptr) return ErrorCode::OutOfMemory;
        scanner->text = source_slice(ctx, child);
        err = append_lowered_node(ctx, out, scanner, child->end);
        break;
      }
      default: {
        std::string_view word = bare_word(child);
        if (equal_ignoring_ascii_case(word, kPrivateWord)) {
          FmtNode* marker = make_fmt_node(ctx.arena, FmtKind::private_);
          if (marker == nullptr) return ErrorCode::OutOfMemory;
          err = append_lowered_node(ctx, out, marker, child->end);
          break;
        }
        // A stray `end` is a statement the compiler skips; a stray
        // `endfunc` it reads as a name (an uninitialized variable), so that
        // one is no word to drop: it goes on as a statement, which the
        // expression lowering refuses as a name spelled as a keyword.
        if (equal_ignoring_ascii_case(word, "end")) {
          // In a Vantra file every `end` closes a block for the block
          // rewriter, so one the grammar leaves stray cannot be dropped: the
          // printed text would close its blocks elsewhere.
          if (ctx.dialect) {
            err = fmt_unprintable("an `end` that closes no block");
            break;
          }
          // A bare exit or loop takes an expression on the next line as its
          // value: with the `end` gone, it would take the next statement.
          const uint32_t kept = out->nodes.count;
          if (kept > 0 && i + 1 < items.count) {
            const FmtNode* last = out->nodes[kept - 1];
            if ((last->is(FmtKind::exit) || last->is(FmtKind::loop)) && last->value == nullptr) {
              err = fmt_unprintable("an `end` between a bare exit or loop and the next statement");
            }
          }
          break;
        }
        if (child->is(FmtSyntax::ExpressionStatement) || child->is(FmtSyntax::SeeStatement) ||
            child->is(FmtSyntax::ReturnStatement)) {
          uint32_t after = 0;
          if ((err = lower_statement_run(ctx, items, i, out, &after)) != ErrorCode::Ok) return err;
          if (after != 0) {
            i = after - 1;
            break;
          }
          err = lower_single_statement(ctx, child, out);
          break;
        }
        if (is_statement_type(child)) {
          err = lower_single_statement(ctx, child, out);
          break;
        }
        // Tokens (keywords, end words, brackets) are dropped; a named node
        // would lose text (a definition's parts are consumed before its body).
        if (child->named) err = fmt_unprintable(child->type.view());
        break;
      }
    }
    if (err != ErrorCode::Ok) return err;
  }
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode append_lowered_node(FmtLoweringContext& ctx, LoweredList* list, FmtNode* node, uint32_t recorded_end) {
  if (!fmt_list_push(ctx.arena, &list->nodes, node)) return ErrorCode::OutOfMemory;
  if (!list->recorded_ends.push(ctx.arena, recorded_end)) return ErrorCode::OutOfMemory;
  return ErrorCode::Ok;
}

ErrorCode lower_node(FmtLoweringContext& ctx, PlainSyntaxList list, bool class_body_mode, LoweredList* out) {
  if (ctx.depth >= FORMAT_DEPTH_LIMIT) return fmt_too_deep();
  ++ctx.depth;
  ErrorCode err = lower_list(ctx, list, class_body_mode, out);
  --ctx.depth;
  return err;
}

ErrorCode lower_param_list(FmtLoweringContext& ctx, PlainSyntaxList children, FmtNodeList** out) {
  FmtNodeList* params = make_fmt_node_list(ctx.arena);
  if (params == nullptr) return ErrorCode::OutOfMemory;
  for (uint32_t i = 0; i < children.count; ++i) {
    const PlainSyntaxNode* child = children.items[i];
    FmtNode* param = nullptr;
    if (child->is(FmtSyntax::Identifier)) {
      if (child->leaf_text.empty()) return ErrorCode::Shape;
      // The first name of `func f x` is read by the scanner, whose words may
      // hold a vertical tab or form feed; within parentheses such a name is
      // a lexical error.
      std::string_view name = child->leaf_text.view();
      if (name.find_first_of("\v\f") != std::string_view::npos) {
        return fmt_unprintable("a parameter name that holds a vertical tab or form feed");
      }
      if ((param = make_fmt_node(ctx.arena, FmtKind::param)) == nullptr) return ErrorCode::OutOfMemory;
      param->name = child->leaf_text;
    } else if (child->is(FmtSyntax::TypedParameter)) {
      if (child->child_count < 2 || child->children[0]->leaf_text.empty() || child->children[1]->leaf_text.empty()) {
        return ErrorCode::Shape;
      }
      if ((param = make_fmt_node(ctx.arena, FmtKind::param)) == nullptr) return ErrorCode::OutOfMemory;
      param->name = child->children[1]->leaf_text;
      param->type_name = child->children[0]->leaf_text;
    } else if (child->is(FmtSyntax::Comment)) {
      // The compiler takes the parameters only up to a comment among them:
      // the list printed whole would declare others.
      return fmt_unprintable("a comment in a parameter list");
    } else {
      continue;
    }
    if (!fmt_list_push(ctx.arena, params, param)) return ErrorCode::OutOfMemory;
  }
  *out = params;
  return ErrorCode::Ok;
}

ErrorCode collect_identifier_texts(FmtLoweringContext& ctx, const PlainSyntaxNode* node, DottedName* out) {
  *out = {};
  uint32_t count = 0;
  for (uint32_t i = 0; i < node->child_count; ++i) count += node->children[i]->is(FmtSyntax::Identifier);
  if (count != 0) {
    out->parts = static_cast<FmtText*>(ctx.arena.alloc(uint64_t{count} * sizeof(FmtText), 3));
    if (out->parts == nullptr) return ErrorCode::OutOfMemory;
  }
  for (uint32_t i = 0; i < node->child_count; ++i) {
    const PlainSyntaxNode* child = node->children[i];
    if (child->is(FmtSyntax::Identifier)) {
      out->parts[out->count++] = child->leaf_text;
    } else if (child->is(FmtSyntax::Comment)) {
      FmtNode* comment = make_comment_node(ctx, child);
      if (comment == nullptr || !fmt_list_push(ctx.arena, &ctx.pending_comments, comment)) {
        return ErrorCode::OutOfMemory;
      }
    }
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
