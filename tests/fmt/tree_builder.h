// Hand-built document trees for the passes' and the printer's tests.
#pragma once

#include <initializer_list>
#include <string_view>

#include "fmt/fmt_node.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"

namespace vesk::fmt_test {

// Builds nodes in an arena of its own, freed with the builder.
class TreeBuilder {
 public:
  TreeBuilder() : arena_(make_arena(page_allocator())) {}
  // Ends the life of every node, list and name array the builder handed out, so a test must keep
  // the builder as long as it uses its tree.
  ~TreeBuilder() { arena_deinit(arena_); }
  // Two copies would each deinit the same arena; deleting the copies also leaves the class without
  // a move.
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  AllocatorRef allocator() { return arena_allocator(arena_); }

  FmtNode* node(FmtKind kind) { return make_fmt_node(allocator(), kind); }
  // Called with no items it still gives a list, not null, so a call without arguments or a
  // function without statements has an empty list in its field.
  FmtNodeList* list(std::initializer_list<FmtNode*> items) {
    FmtNodeList* made = make_fmt_node_list(allocator());
    for (FmtNode* item : items) fmt_list_push(allocator(), made, item);
    return made;
  }
  // Room is taken for one text more than there are parts, so an empty name still asks for some
  // bytes. The extra slot is not counted: parts a and b take room for 3 and give a count of 2.
  DottedName dotted(std::initializer_list<std::string_view> parts) {
    auto* texts = static_cast<FmtText*>(allocator().alloc(sizeof(FmtText) * (parts.size() + 1), 3));
    uint32_t n = 0;
    for (std::string_view part : parts) texts[n++] = fmt_text(part);
    return DottedName{texts, n};
  }

  // Leaves and expressions.
  FmtNode* leaf(FmtKind kind, std::string_view text) {
    FmtNode* n = node(kind);
    n->text = fmt_text(text);
    return n;
  }
  FmtNode* id(std::string_view text) { return leaf(FmtKind::id, text); }
  FmtNode* num(std::string_view text) { return leaf(FmtKind::num, text); }
  FmtNode* str(std::string_view text) { return leaf(FmtKind::str, text); }
  FmtNode* bin(std::string_view op, FmtNode* l, FmtNode* r) {
    FmtNode* n = node(FmtKind::bin);
    n->op = fmt_text(op);
    n->left = l;
    n->right = r;
    return n;
  }
  // Built as a binary node with only the kind changed, so an assignment keeps its operator and
  // both sides in the same fields as `bin`.
  FmtNode* assign(std::string_view op, FmtNode* l, FmtNode* r) {
    FmtNode* n = bin(op, l, r);
    n->kind = static_cast<uint8_t>(FmtKind::assign);
    return n;
  }
  // The operand goes into `value`, not into `left` or `right`.
  FmtNode* un(std::string_view op, FmtNode* v) {
    FmtNode* n = node(FmtKind::un);
    n->op = fmt_text(op);
    n->value = v;
    return n;
  }
  FmtNode* with_value(FmtKind kind, FmtNode* v) {
    FmtNode* n = node(kind);
    n->value = v;
    return n;
  }
  FmtNode* call(FmtNode* callee, std::initializer_list<FmtNode*> args) {
    FmtNode* n = node(FmtKind::call);
    n->callee = callee;
    n->args = list(args);
    return n;
  }
  // The member's name is a node of its own, not a text, so it is usually built with `id`.
  FmtNode* member(FmtNode* object, FmtNode* name) {
    FmtNode* n = node(FmtKind::member);
    n->object = object;
    n->member_name = name;
    return n;
  }

  // Statements.
  FmtNode* comment(std::string_view text) { return leaf(FmtKind::comment, text); }
  FmtNode* expr(FmtNode* v) { return with_value(FmtKind::expr, v); }
  FmtNode* see(FmtNode* v) { return with_value(FmtKind::see, v); }
  FmtNode* func(std::string_view name, std::initializer_list<FmtNode*> body) {
    FmtNode* n = node(FmtKind::func);
    n->name = fmt_text(name);
    n->body = list(body);
    return n;
  }
  // Takes name and body from `func` and then overwrites the kind. Whatever `func` comes to set
  // will reach these nodes too.
  FmtNode* container(FmtKind kind, std::string_view name, std::initializer_list<FmtNode*> body) {
    FmtNode* n = func(name, body);
    n->kind = static_cast<uint8_t>(kind);
    return n;
  }
  FmtNode* param(std::string_view name, std::string_view type = {}) {
    FmtNode* n = node(FmtKind::param);
    n->name = fmt_text(name);
    n->type_name = fmt_text(type);
    return n;
  }

 private:
  Arena arena_;
};

}  // namespace vesk::fmt_test
