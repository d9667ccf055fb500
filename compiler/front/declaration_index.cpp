// The declaration index of a file: the tests and walks that the file front
// end uses to learn what a file declares and which names its bodies mention.
#include "compiler/front/declaration_index.h"

#include <cstring>

#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/reread.h"
#include "front/vantra/vantra.h"

namespace vesk {

SourceNode statement_on_header_line(const SourceNode& n) {
  if (child_count(n) == 0) return SourceNode{};
  // Child 0 may be an unnamed token such as a keyword; the row where it ends is the line the value
  // must start on.
  uint32_t row = end_row(child(n, 0));
  for (SourceNode c : named_children(n)) {
    if (is_kind(c, NodeKind::Comment)) continue;
    // The first child that is not a comment decides; later ones are not tried.
    return start_row(c) == row ? c : SourceNode{};
  }
  return SourceNode{};
}

SourceNode comparison_target(const SourceNode& n) {
  SourceNode comparison = assignment_read_as_comparison(n);
  return is_null(comparison) ? SourceNode{} : named(comparison, 0);
}

Err declare_mentioned_names(ProgramBuilder& b, uint32_t function, const SourceNode& node) {
  // The callback can only say whether to enter a node, so a failure is kept here and stops further
  // work on the nodes still to come.
  Err error = Err::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    if (error != Err::Ok) return false;
    if (!is_kind(n, NodeKind::Identifier)) return true;
    Text t = node_text(n);
    // This also keeps the reads of t[0] below off an empty name.
    if (t.size() < 2) return false;
    if (t[0] == '$') {
      if (!find_global_name(b, t, nullptr) && !b.global_names_seen.push(b.allocator, t)) error = Err::OutOfMemory;
    } else if (t[0] == '@' && b.functions[function].class_index.present) {
      ClassRecord& k = b.classes[b.functions[function].class_index.value];
      bool known = false;
      for (const AttributeEntry& e : k.attributes) known = known || names_equal(e.name, t);
      // The entry joins with zeros; lay_out_class_attributes later numbers the slots by position
      // in the list.
      if (!known && !k.attributes.push(b.allocator, AttributeEntry{t, 0, 0})) error = Err::OutOfMemory;
    }
    return false;
  });
  return error;
}

// `out` may be the same Text that was passed as `second`, as callers do: the parts come by value
// and `*out` is written last, so a failed allocation leaves it unchanged. The bytes have no
// terminator: parts of 3 and 4 bytes take 9.
Err qualified_name_text(AllocatorRef a, Text first, Text second, Text* out) {
  uint64_t length = first.size() + 2 + second.size();
  char* bytes = static_cast<char*>(a.alloc(length, 0));
  if (bytes == nullptr) return Err::OutOfMemory;
  std::memcpy(bytes, first.data(), first.size());
  std::memcpy(bytes + first.size(), "::", 2);
  std::memcpy(bytes + first.size() + 2, second.data(), second.size());
  *out = Text(bytes, length);
  return Err::Ok;
}

Text locate_excerpt_in_line(Text text, uint32_t row, Text excerpt) {
  uint64_t start = 0;
  // Row 2 skips two newlines; row 0 skips none.
  for (uint32_t r = 0; r < row; ++r) {
    uint64_t newline = text.find('\n', start);
    if (newline == Text::npos) return excerpt;
    start = newline + 1;
  }
  uint64_t end = text.find('\n', start);
  // The line excludes its newline, so an excerpt that spans lines is not found and comes back as
  // it was given.
  Text line = text.substr(start, end == Text::npos ? Text::npos : end - start);
  uint64_t at = line.find(excerpt);
  if (at == Text::npos) return excerpt;
  return line.substr(at, excerpt.size());
}

SourceNode catch_variable(const SourceNode& clause, uint32_t* first) {
  *first = 0;
  if (named_count(clause) == 0) return SourceNode{};
  SourceNode c = named(clause, 0);
  if (is_kind(c, NodeKind::Identifier)) {
    *first = 1;
    return c;
  }
  uint32_t i = 0;
  while (i < named_count(clause) && is_kind(named(clause, i), NodeKind::Comment)) ++i;
  if (i == named_count(clause)) return SourceNode{};
  SourceNode s = named(clause, i);
  // A name on a later row is the first statement of the body, not the variable.
  if (!is_kind(s, NodeKind::ExpressionStatement) || start_row(s) != start_row(clause)) return SourceNode{};
  SourceNode x = sole_non_comment_child(s);
  // The name must be all of the statement and start it, so `catch (e)` or a call does not pass
  // here. With a comment before the name, i is 1 and `*first` becomes 2, past both.
  if (is_null(x) || !is_kind(x, NodeKind::Identifier) || start_byte(x) != start_byte(s)) return SourceNode{};
  *first = i + 1;
  return x;
}

}  // namespace vesk
