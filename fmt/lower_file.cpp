// `lower_file`: the steps from a file's syntax tree to its `file` node.
#include "fmt/fmt.h"
#include "fmt/syntax_copy.h"

namespace vesk {

ErrorCode lower_file(AllocatorRef arena, TSParser* parser, TSNode root, std::string_view text, bool dialect,
                     FmtNode** file, const InsertedSpans* inserted) {
  PlainSyntaxNode* copy = nullptr;
  if (ErrorCode err = copy_syntax_tree(arena, root, text, 0, &copy); err != ErrorCode::Ok) return err;
  return lower_copied_file(arena, parser, copy, text, dialect, file, inserted);
}

ErrorCode lower_copied_file(AllocatorRef arena, TSParser* parser, const PlainSyntaxNode* copy, std::string_view text,
                            bool dialect, FmtNode** file, const InsertedSpans* inserted) {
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
