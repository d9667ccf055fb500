// `regroup_definitions`: the returned-function repair and the nesting of
// what follows a definition header.
#include "fmt/regroup_definitions.h"

#include <cstring>

namespace vesk {

namespace {

using NodeList = ArenaList<PlainSyntaxNode*>;

// These three kinds take in what follows them. A private section is not one: it ends a function,
// then stands in the list as a plain node, and what comes after it stays its sibling.
bool is_definition(const PlainSyntaxNode* node) {
  return node->is(FmtSyntax::FunctionDefinition) || node->is(FmtSyntax::ClassDefinition) ||
         node->is(FmtSyntax::PackageDefinition);
}

// Whether `next` ends the definition `r`.
bool ends_definition(const PlainSyntaxNode* r, const PlainSyntaxNode* next) {
  // The tests run from the widest kind to the narrowest, and their order carries the ranking. A
  // package ends only at another package, a class at a class or package, a function at any of the
  // three or at a private section. Swapping two lines would let a function end the class that
  // holds it.
  if (next->is(FmtSyntax::PackageDefinition)) return true;
  if (r->is(FmtSyntax::PackageDefinition)) return false;
  if (next->is(FmtSyntax::ClassDefinition)) return true;
  if (r->is(FmtSyntax::ClassDefinition)) return false;
  return next->is(FmtSyntax::FunctionDefinition) || next->is(FmtSyntax::PrivateSection);
}

ErrorCode set_children(FmtLoweringContext& ctx, PlainSyntaxNode* node, const PlainSyntaxNode* const* items,
                       uint32_t count) {
  // With a count of zero the node gets a null array, so children may be read only below
  // child_count.
  PlainSyntaxNode** children = nullptr;
  if (count != 0) {
    children = static_cast<PlainSyntaxNode**>(ctx.arena.alloc(uint64_t{count} * sizeof(PlainSyntaxNode*), 3));
    if (children == nullptr) return ErrorCode::OutOfMemory;
    std::memcpy(children, items, uint64_t{count} * sizeof(PlainSyntaxNode*));
  }
  node->children = children;
  node->child_count = count;
  return ErrorCode::Ok;
}

// Appends `extra` to the node's children.
ErrorCode append_children(FmtLoweringContext& ctx, PlainSyntaxNode* node, PlainSyntaxNode* const* extra,
                          uint32_t count) {
  // A child array has no spare room, so the joined list is built apart and copied; the old array
  // stays intact for any list still pointing into it.
  NodeList joined;
  for (uint32_t i = 0; i < node->child_count; ++i) {
    if (!joined.push(ctx.arena, node->children[i])) return ErrorCode::OutOfMemory;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!joined.push(ctx.arena, extra[i])) return ErrorCode::OutOfMemory;
  }
  return set_children(ctx, node, joined.items, joined.count);
}

PlainSyntaxNode* new_syntax_node(FmtLoweringContext& ctx, FmtSyntax syntax, std::string_view type, uint32_t start,
                                 uint32_t end) {
  void* block = ctx.arena.alloc(sizeof(PlainSyntaxNode), 3);
  if (block == nullptr) return nullptr;
  auto* node = new (block) PlainSyntaxNode{};
  node->type = fmt_text(type);
  node->syntax = syntax;
  node->named = 1;
  node->start = start;
  node->end = end;
  return node;
}

// Whether Y is `func x {` misread as a definition after the bare return Z;
// `*brace` gets the index of Y's last "}".
bool is_misread_literal(const FmtLoweringContext& ctx, const PlainSyntaxNode* z, const PlainSyntaxNode* y,
                        uint32_t* brace) {
  if (!y->is(FmtSyntax::FunctionDefinition) || y->child_count <= 2) return false;
  const PlainSyntaxNode* name = y->children[1];
  if (!name->is(FmtSyntax::Identifier)) return false;
  size_t at = name->end;
  while (at < ctx.text.size() && (ctx.text[at] == ' ' || ctx.text[at] == '\t')) ++at;
  // Only blanks may stand between the name and the brace. `func x(a) {` has a parenthesis there
  // and stays a real definition, as does a header whose brace is on the next line.
  if (at >= ctx.text.size() || ctx.text[at] != '{') return false;
  // `end` is one past the last byte, so the return's line is that of `end - 1`, with zero kept
  // from wrapping around. Without a line table this test is skipped.
  if (!ctx.lines.empty() &&
      line_of_offset(ctx.lines, y->start) != line_of_offset(ctx.lines, z->end == 0 ? 0 : z->end - 1)) {
    return false;
  }
  // The search goes backwards because statements swallowed after the literal may follow its
  // closing brace; with no brace at all the node is left as a definition.
  for (uint32_t i = y->child_count; i-- > 0;) {
    if (y->children[i]->is(FmtSyntax::CloseBrace)) {
      *brace = i;
      return true;
    }
  }
  return false;
}

ErrorCode repair_returned_functions(FmtLoweringContext& ctx, PlainSyntaxList list, NodeList* out) {
  for (uint32_t i = 0; i < list.count; ++i) {
    PlainSyntaxNode* node = list.items[i];
    // The node goes out before it is examined; a repair changes it in place, so the pointer
    // already in `out` shows the result.
    if (!out->push(ctx.arena, node)) return ErrorCode::OutOfMemory;
    PlainSyntaxNode* z = nullptr;
    PlainSyntaxNode* f = nullptr;
    if (is_bare_return(node)) {
      z = node;
    } else if (node->is(FmtSyntax::FunctionDefinition) && node->child_count != 0 &&
               is_bare_return(node->children[node->child_count - 1])) {
      f = node;
      z = node->children[node->child_count - 1];
    }
    uint32_t n = 0;
    // Take a bare return followed by Y with children `func`, `x`, `{`, `a`, `}`, `b`. Then n is 4,
    // the literal receives `func`, a parameter list holding `x`, and children 2 to 4, and `b` is
    // put back after the return.
    if (z == nullptr || i + 1 >= list.count || !is_misread_literal(ctx, z, list.items[i + 1], &n)) continue;
    PlainSyntaxNode* y = list.items[i + 1];
    PlainSyntaxNode* name = y->children[1];
    PlainSyntaxNode* params = new_syntax_node(ctx, FmtSyntax::ParamList, "param_list", name->start, name->end);
    PlainSyntaxNode* literal =
        new_syntax_node(ctx, FmtSyntax::AnonymousFunction, "anonymous_function", y->start, y->children[n]->end);
    if (params == nullptr || literal == nullptr) return ErrorCode::OutOfMemory;
    if (ErrorCode err = set_children(ctx, params, &y->children[1], 1); err != ErrorCode::Ok) return err;
    NodeList parts;
    if (!parts.push(ctx.arena, y->children[0]) || !parts.push(ctx.arena, params)) return ErrorCode::OutOfMemory;
    for (uint32_t k = 2; k <= n; ++k) {
      if (!parts.push(ctx.arena, y->children[k])) return ErrorCode::OutOfMemory;
    }
    if (ErrorCode err = set_children(ctx, literal, parts.items, parts.count); err != ErrorCode::Ok) return err;
    if (ErrorCode err = append_children(ctx, z, &literal, 1); err != ErrorCode::Ok) return err;
    if (literal->end > z->end) z->end = literal->end;
    // Statements the grammar swallowed into Y after its brace go back.
    if (f != nullptr) {
      // The return is still the last child of f, so the leftovers land right after it, inside the
      // same function.
      if (ErrorCode err = append_children(ctx, f, y->children + n + 1, y->child_count - n - 1);
          err != ErrorCode::Ok) {
        return err;
      }
      if (y->end > f->end) f->end = y->end;
    } else {
      for (uint32_t k = n + 1; k < y->child_count; ++k) {
        if (!out->push(ctx.arena, y->children[k])) return ErrorCode::OutOfMemory;
      }
    }
    ++i;  // Y itself is gone
  }
  return ErrorCode::Ok;
}

ErrorCode regroup_at(FmtLoweringContext& ctx, PlainSyntaxList list, uint32_t depth, PlainSyntaxList* out);

// Each definition takes the nodes up to the next one that ends it. For `func f`, `a`, a comment,
// `func g`: m is 3 and last is 2, so f gets `a`, the comment stays between the two functions, and
// the walk resumes at g.
ErrorCode nest_definitions(FmtLoweringContext& ctx, const NodeList& list, uint32_t depth, NodeList* out) {
  uint32_t j = 0;
  while (j < list.count) {
    PlainSyntaxNode* r = list[j];
    if (!out->push(ctx.arena, r)) return ErrorCode::OutOfMemory;
    if (!is_definition(r)) {
      ++j;
      continue;
    }
    uint32_t m = j + 1;
    while (m < list.count && !ends_definition(r, list[m])) ++m;
    uint32_t last = m;  // one past the last node that is not a comment
    while (last > j + 1 && list[last - 1]->is(FmtSyntax::Comment)) --last;
    // Comments before the last taken statement move in with it; only the trailing ones stay
    // outside.
    if (last > j + 1) {
      if (ErrorCode err = append_children(ctx, r, list.items + j + 1, last - j - 1); err != ErrorCode::Ok) return err;
      if (list[last - 1]->end > r->end) r->end = list[last - 1]->end;
    }
    for (uint32_t k = last; k < m; ++k) {
      if (!out->push(ctx.arena, list[k])) return ErrorCode::OutOfMemory;
    }
    // Children regrouped before (by the regrouping of an enclosing list)
    // and given nothing new here are left as they are.
    bool unchanged = r->regrouped && last <= j + 1;
    // A function's run stops at any definition, so nothing it takes in needs nesting. A class or
    // package may have taken functions together with their loose statements, and its whole child
    // list is regrouped again.
    if (!r->is(FmtSyntax::FunctionDefinition) && !unchanged) {
      PlainSyntaxList regrouped{};
      if (ErrorCode err = regroup_at(ctx, {r->children, r->child_count}, depth + 1, &regrouped); err != ErrorCode::Ok) {
        return err;
      }
      r->children = regrouped.items;
      r->child_count = regrouped.count;
      r->regrouped = 1;
    }
    // Resuming at m rather than last matters, since the trailing comments were already pushed.
    j = m;
  }
  return ErrorCode::Ok;
}

// Classes and packages nest as deep as the input does: the nesting is
// bounded like every other recursion of the formatter.
ErrorCode regroup_at(FmtLoweringContext& ctx, PlainSyntaxList list, uint32_t depth, PlainSyntaxList* out) {
  if (depth > FORMAT_DEPTH_LIMIT) return fmt_too_deep();
  NodeList repaired;
  // Repair must come before nesting: a misread literal looks like a function definition and would
  // end the function whose return it belongs to.
  if (ErrorCode err = repair_returned_functions(ctx, list, &repaired); err != ErrorCode::Ok) return err;
  // A Vantra definition is closed by its `end`: its tree nests as written.
  if (ctx.dialect) {
    *out = {repaired.items, repaired.count};
    return ErrorCode::Ok;
  }
  NodeList nested;
  if (ErrorCode err = nest_definitions(ctx, repaired, depth, &nested); err != ErrorCode::Ok) return err;
  *out = {nested.items, nested.count};
  return ErrorCode::Ok;
}

}  // namespace

// The nodes themselves are changed in place, so after an error the tree may be partly regrouped,
// while `*out` is written only on success.
ErrorCode regroup_definitions(FmtLoweringContext& ctx, PlainSyntaxList list, PlainSyntaxList* out) {
  return regroup_at(ctx, list, 0, out);
}

}  // namespace vesk
