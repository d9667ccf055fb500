// `lower_file`: the steps from a file's syntax tree to its `file` node.
#include "fmt/fmt.h"
#include "fmt/syntax_copy.h"
#include "platform/arena_list.h"

namespace vesk {

namespace {

// Whether the compiler counts a comment among the children of `parent` as
// one inside an expression.
bool holds_comments_inside(const PlainSyntaxNode* parent) {
  std::string_view type = parent->type.view();
  return type == "arguments" || type == "list_literal" || type.ends_with("_expression");
}

// The compiler re-reads an expression, `see` or `return` statement that has
// a comment inside an expression, with its comments blanked; an anonymous
// function of the re-read text is none it lowered, and it refuses the
// statement. The lowering moves such comments out of the expressions, so
// the printed statement would compile: such a file is not printed. One
// walk of the tree with an explicit stack.
ErrorCode refuse_reread_anonymous_functions(AllocatorRef arena, const PlainSyntaxNode* root) {
  struct Frame {
    const PlainSyntaxNode* node;
    uint32_t next;
    bool function;  // an anonymous function below the node
    bool comment;   // a comment inside an expression below the node
  };
  ArenaList<Frame> stack;
  if (!stack.push(arena, Frame{root, 0, false, false})) return ErrorCode::OutOfMemory;
  while (stack.count != 0) {
    Frame& top = stack[stack.count - 1];
    if (top.next < top.node->child_count) {
      const PlainSyntaxNode* child = top.node->children[top.next++];
      if (child->is(FmtSyntax::Comment)) {
        top.comment = top.comment || holds_comments_inside(top.node);
      } else if (child->child_count != 0 || child->is(FmtSyntax::AnonymousFunction)) {
        if (!stack.push(arena, Frame{child, 0, false, false})) return ErrorCode::OutOfMemory;
      }
      continue;
    }
    const Frame done = top;
    --stack.count;
    if (done.function && done.comment &&
        (done.node->is(FmtSyntax::ExpressionStatement) || done.node->is(FmtSyntax::SeeStatement) ||
         done.node->is(FmtSyntax::ReturnStatement))) {
      return fmt_unprintable("a comment inside an expression of a statement that holds an anonymous function");
    }
    if (stack.count != 0) {
      Frame& parent = stack[stack.count - 1];
      parent.function = parent.function || done.function || done.node->is(FmtSyntax::AnonymousFunction);
      parent.comment = parent.comment || done.comment;
    }
  }
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode lower_file(AllocatorRef arena, TSParser* parser, TSNode root, std::string_view text, bool dialect,
                     FmtNode** file, const InsertedSpans* inserted) {
  PlainSyntaxNode* copy = nullptr;
  if (ErrorCode err = copy_syntax_tree(arena, root, text, 0, &copy); err != ErrorCode::Ok) return err;
  return lower_copied_file(arena, parser, copy, text, dialect, file, inserted);
}

ErrorCode lower_copied_file(AllocatorRef arena, TSParser* parser, const PlainSyntaxNode* copy, std::string_view text,
                            bool dialect, FmtNode** file, const InsertedSpans* inserted) {
  if (ErrorCode err = refuse_reread_anonymous_functions(arena, copy); err != ErrorCode::Ok) return err;
  LineTable lines;
  if (ErrorCode err = build_line_table(arena, text, &lines); err != ErrorCode::Ok) return err;
  FmtLoweringContext ctx = make_lowering_context(arena, parser, text, lines, dialect);
  if (inserted != nullptr) ctx.inserted = *inserted;
  LoweredList top{};
  if (ErrorCode err = lower_node(ctx, children_from(copy, 0), false, &top); err != ErrorCode::Ok) return err;
  FmtNode* node = make_fmt_node(arena, FmtKind::file);
  FmtNodeList* body = make_fmt_node_list(arena);
  if (node == nullptr || body == nullptr) return ErrorCode::OutOfMemory;
  *body = top.nodes;
  // Comments a header left pending belong at the end rather than nowhere.
  for (FmtNode* comment : ctx.pending_comments) {
    if (!fmt_list_push(arena, body, comment)) return ErrorCode::OutOfMemory;
  }
  node->body = body;
  *file = node;
  return ErrorCode::Ok;
}

}  // namespace vesk
