/*
 * Two separate walks over a file's named nodes gather what the type walk later looks up. One turns
 * each named class into an entry with its parent and its direct methods; the other turns marked
 * comments into a list sorted by line, which a binary search reads back. The walks share no state.
 * Each keeps its first error in a local that the walk's callback tests, and hands it back at the
 * end.
 */
#include "check/class_signatures.h"

#include "check/name_set.h"
#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

namespace {

constexpr std::string_view kAnchorMark = "#vesk:";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The parent's lowered name: down the first named children of the parent
// field for as long as there are any.
Err parent_name(AllocatorRef a, const SourceNode& class_node, std::string_view& out) {
  out = {};
  SourceNode n = field_child(class_node, field_ids().parent);
  if (ts_node_is_null(n.node)) return Err::Ok;
  while (ts_node_named_child_count(n.node) > 0) n.node = ts_node_named_child(n.node, 0);
  bool ok = false;
  out = lowered_copy(a, node_text(n), &ok);
  return ok ? Err::Ok : Err::OutOfMemory;
}

Err methods_of(AllocatorRef a, const SourceNode& class_node, List<SignatureRecord>& out) {
  TSFieldId name = field_ids().name;
  // The two siblings before the current child, null until the loop has passed that many. They
  // shift on every child, not just on methods, so a method's return hint is sought only in what
  // directly precedes it.
  SourceNode before{TSNode{}, class_node.source};
  SourceNode before_that = before;
  for (SourceNode child : named_children(class_node)) {
    if (is_kind(child, NodeKind::ClassDefinition)) break;
    if (is_kind(child, NodeKind::FunctionDefinition) && !ts_node_is_null(field_child(child, name).node)) {
      SignatureRecord record;
      VESK_TRY(make_signature_record(a, child, return_type_hint_after(child, before, before_that), record));
      if (!out.push(a, record)) return Err::OutOfMemory;
    }
    before_that = before;
    before = child;
  }
  return Err::Ok;
}

Err class_entry(AllocatorRef a, const SourceNode& class_node, List<ClassSignature>& out) {
  SourceNode id = field_child(class_node, field_ids().name);
  // A nameless class is passed over as success, so the walk still goes below it and finds named
  // classes there.
  if (ts_node_is_null(id.node)) return Err::Ok;
  ClassSignature entry;
  VESK_TRY(parent_name(a, class_node, entry.parent));
  VESK_TRY(methods_of(a, class_node, entry.methods));
  bool ok = false;
  entry.name = copy_text(a, node_text(id), &ok);
  if (!ok) return Err::OutOfMemory;
  entry.lowercased_name = lowered_copy(a, node_text(id), &ok);
  if (!ok || !out.push(a, entry)) return Err::OutOfMemory;
  return Err::Ok;
}

}  // namespace

Err collect_class_signatures(AllocatorRef a, const SourceNode& node, List<ClassSignature>& out) {
  Err err = Err::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    // Returning false only keeps the walk from going below a node; siblings still come, and this
    // test stops them from overwriting the error.
    if (err != Err::Ok) return false;
    if (is_kind(n, NodeKind::ClassDefinition)) err = class_entry(a, n, out);
    return err == Err::Ok;
  });
  return err;
}

const std::string_view* AnchorMap::find(uint32_t line) const {
  uint64_t lo = 0, hi = anchors.count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (anchors[mid].line < line) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < anchors.count && anchors[lo].line == line ? &anchors[lo].text : nullptr;
}

Err AnchorMap::put(AllocatorRef a, uint32_t line, std::string_view text) {
  // Anchors come in source order, so the common case appends.
  uint64_t at = anchors.count;
  while (at > 0 && anchors[at - 1].line >= line) --at;
  // `at` is the first entry not before `line`; replacing an equal one keeps lines unique, which
  // `find` relies on.
  if (at < anchors.count && anchors[at].line == line) {
    anchors[at].text = text;
    return Err::Ok;
  }
  // The empty entry makes room for the shift, which runs from the back so nothing is overwritten
  // early. Putting 7 into 3, 9 moves 9 to index 2 and writes 7 at index 1.
  if (!anchors.push(a, Anchor{})) return Err::OutOfMemory;
  for (uint64_t i = anchors.count - 1; i > at; --i) anchors[i] = anchors[i - 1];
  anchors[at] = Anchor{line, text};
  return Err::Ok;
}

Err collect_anchors(AllocatorRef a, const SourceNode& node, AnchorMap& anchors) {
  Err err = Err::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    if (err != Err::Ok) return false;
    if (!is_kind(n, NodeKind::Comment)) return true;
    std::string_view text = node_text(n);
    if (text.size() < kAnchorMark.size() || text.substr(0, kAnchorMark.size()) != kAnchorMark) return true;
    text.remove_prefix(kAnchorMark.size());
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    err = anchors.put(a, ts_node_start_point(n.node).row, text);
    return err == Err::Ok;
  });
  return err;
}

}  // namespace vesk::check
