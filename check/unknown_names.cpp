// The unknown-class and unknown-package rules.
//
// The closed index holds the unit's class and package names lowered; its sets
// fold the name they are asked for, so a class name is looked up as written.
// A package name is asked for as its parts joined by "." (the name as written
// may hold blanks between them).
#include "check/unknown_names.h"

#include "check/findings.h"
#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

namespace {

constexpr std::string_view kNoClass = " -- no class of that name exists anywhere this program can load";
constexpr std::string_view kNoPackage = " -- no package of that name exists anywhere this program can load";
constexpr std::string_view kCheckedClosed = " -- checked closed";

// The one named child of `node`, when it has exactly one; the null node
// otherwise.
SourceNode only_named_child(const SourceNode& node) {
  SourceNode only{TSNode{}, node.source};
  uint32_t count = 0;
  for (SourceNode child : named_children(node)) {
    if (++count > 1) return SourceNode{TSNode{}, node.source};
    only = child;
  }
  return only;
}

// The identifier of a qualified name of one part; the null node otherwise.
SourceNode single_part_name(const SourceNode& qualified) {
  SourceNode name = only_named_child(qualified);
  return is_kind(name, NodeKind::Identifier) ? name : SourceNode{TSNode{}, qualified.source};
}

// The first named child of a node that is a qualified identifier.
SourceNode first_qualified_child(const SourceNode& node) {
  for (SourceNode child : named_children(node)) {
    if (is_check_kind(child, CheckKind::QualifiedIdentifier)) return child;
  }
  return SourceNode{TSNode{}, node.source};
}

Err raise_unknown(TypeWalkContext& context, const SourceNode& name, std::string_view head, std::string_view text,
                  std::string_view absent, std::string_view open_tail, Explanation open, Explanation closed) {
  if (context.checker.closed_option) {
    return raise_finding_at(*context.findings, context.allocator, closed, context.path, name,
                            {head, text, absent, kCheckedClosed});
  }
  return raise_finding_at(*context.findings, context.allocator, open, context.path, name,
                          {head, text, absent, open_tail});
}

}  // namespace

Err write_unknown_parent_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text) {
  return raise_unknown(context, name, "from ", text, kNoClass,
                       ": Error (R15) when this class is first instantiated", Explanation::UnknownClassParent,
                       Explanation::UnknownClassClosed);
}

Err write_unknown_new_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text) {
  return raise_unknown(context, name, "new ", text, kNoClass, ": Error (R11) the moment this line runs",
                       Explanation::UnknownClassNew, Explanation::UnknownClassClosed);
}

Err write_unknown_package_finding(TypeWalkContext& context, const SourceNode& name, std::string_view text) {
  return raise_unknown(context, name, "import ", text, kNoPackage, ": Error (R25) the moment this line runs",
                       Explanation::UnknownPackage, Explanation::UnknownPackageClosed);
}

Err check_new_class(TypeWalkContext& context, const SourceNode& node) {
  const NameSet* classes = context.checker.defined_classes;
  if (!context.checker.names_closed || classes == nullptr) return Err::Ok;
  SourceNode qualified = first_qualified_child(node);
  if (ts_node_is_null(qualified.node)) return Err::Ok;
  SourceNode name = single_part_name(qualified);  // a dotted name is not checked
  if (ts_node_is_null(name.node)) return Err::Ok;
  std::string_view text = node_text(name);
  if (classes->contains(text) || in_brace_expression(node)) return Err::Ok;
  return write_unknown_new_finding(context, name, text);
}

Err check_class_parent(TypeWalkContext& context, const SourceNode& node) {
  const NameSet* classes = context.checker.defined_classes;
  if (!context.checker.names_closed || classes == nullptr) return Err::Ok;
  SourceNode parent{TSNode{}, node.source};
  for (SourceNode child : named_children(node)) {
    if (is_kind(child, NodeKind::ClassParent)) {
      parent = child;
      break;
    }
  }
  if (ts_node_is_null(parent.node)) return Err::Ok;
  SourceNode qualified = only_named_child(parent);
  if (!is_check_kind(qualified, CheckKind::QualifiedIdentifier)) return Err::Ok;
  SourceNode name = single_part_name(qualified);
  if (ts_node_is_null(name.node)) return Err::Ok;
  std::string_view text = node_text(name);
  if (classes->contains(text)) return Err::Ok;
  return write_unknown_parent_finding(context, name, text);
}

Err check_import_package(TypeWalkContext& context, const SourceNode& node) {
  const NameSet* packages = context.checker.defined_packages;
  if (!context.checker.names_closed || packages == nullptr) return Err::Ok;
  SourceNode qualified = first_qualified_child(node);
  if (ts_node_is_null(qualified.node)) return Err::Ok;
  // The parts joined by "." (the set folds the letters as it looks up).
  uint64_t length = 0;
  uint64_t parts = 0;
  for (SourceNode part : named_children(qualified)) {
    if (!is_kind(part, NodeKind::Identifier)) return Err::Ok;
    length += node_text(part).size() + (parts > 0 ? 1 : 0);
    ++parts;
  }
  if (length == 0) return Err::Ok;
  char* joined = static_cast<char*>(context.arena.alloc(length, 0));
  if (joined == nullptr) return Err::OutOfMemory;
  uint64_t at = 0;
  for (SourceNode part : named_children(qualified)) {
    if (at > 0) joined[at++] = '.';
    std::string_view text = node_text(part);
    for (char c : text) joined[at++] = c;
  }
  bool known = packages->contains(std::string_view(joined, length));
  context.arena.free(joined, length, 0);
  if (known) return Err::Ok;
  return write_unknown_package_finding(context, qualified, node_text(qualified));
}

bool in_brace_expression(const SourceNode& node) { return brace_expression_depth(node) != 0; }

uint32_t brace_expression_depth(const SourceNode& node) {
  SourceNode at = node;
  for (uint32_t depth = 1; depth <= kBraceAncestorLimit; ++depth) {
    at = node_parent_with_source(at);
    switch (node_kind(at)) {
      case NodeKind::BraceExpression:
        return depth;
      case NodeKind::SourceFile:
      case NodeKind::FunctionDefinition:
      case NodeKind::ClassDefinition:
        return 0;
      default:
        if (ts_node_is_null(at.node)) return 0;
        break;
    }
  }
  return 0;
}

}  // namespace vesk::check
