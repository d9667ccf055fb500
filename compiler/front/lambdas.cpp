// The front-end share of anonymous functions: the repair of returned
// anonymous functions, their lowering into function records with captures,
// and the `$`/`@` names that bodies mention.
#include "compiler/front/lambdas.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/core.h"
#include "compiler/front/declaration_index.h"
#include "compiler/node_util.h"
#include "compiler/reread.h"

namespace vesk {

namespace {

// Prefix of the functions made for anonymous functions.
constexpr Text kLambdaPrefix = "@@lambda";
// The closure list's parameter name.
constexpr Text kClosureName = "@@clos";

bool name_in(const List<Text>& names, Text name) {
  for (Text t : names) {
    if (names_equal(t, name)) return true;
  }
  return false;
}

// The index of the function whose statements hold the repaired `return` of
// a site: searched upward from `from`.
Optional<uint32_t> owner_of_site(const ProgramBuilder& b, const LambdaSite& site, uint64_t from) {
  for (uint64_t i = from; i < b.functions.count; ++i) {
    for (const SourceNode& s : b.functions[i].statements) {
      if (start_byte(s) == site.return_start && s.source.data() == site.source.data() &&
          is_kind(s, NodeKind::ReturnStatement)) {
        return Optional<uint32_t>::of(uint32_t(i));
      }
    }
  }
  return {};
}

// Lowers the anonymous functions of statements [from, end) of a function.
// The function table may grow meanwhile, so the statements are read by
// index from a copy of the list's header (the list itself does not change).
Err lower_in_statements(ProgramBuilder& b, uint32_t function, uint64_t from) {
  List<SourceNode> statements = b.functions[function].statements;
  for (uint64_t i = from; i < statements.count; ++i) {
    VESK_TRY(find_anonymous_functions(b, function, statements[i]));
  }
  return Err::Ok;
}

bool is_eval_call(const SourceNode& n) {
  if (!is_kind(n, NodeKind::CallExpression) || named_count(n) == 0) return false;
  SourceNode callee = named(n, 0);
  return is_kind(callee, NodeKind::Identifier) && names_equal(node_text(callee), "eval");
}

}  // namespace

FileLambdaMarks lambda_marks_at_file_start(const ProgramBuilder& b) {
  FileLambdaMarks m;
  m.first_function = b.functions.count;
  if (b.top_level_function.present) m.main_statements = b.functions[b.top_level_function.value].statements.count;
  m.sites_before = b.lambda_sites.count;
  return m;
}

Err repair_returned_lambdas(ProgramBuilder& b, List<DeclarationItem>& items) {
  uint64_t write = 0;
  uint64_t i = 0;
  while (i < items.count) {
    DeclarationItem item = items[i];
    bool match = false;
    uint32_t end = 0;
    if (item.kind == kStatementItem && is_kind(item.node, NodeKind::ReturnStatement) && i + 1 < items.count &&
        is_null(statement_on_header_line(item.node))) {
      const DeclarationItem& next = items[i + 1];
      if (next.kind == kFunctionItem && is_kind(next.node, NodeKind::FunctionDefinition) && named_count(next.node) >= 1 &&
          is_kind(named(next.node, 0), NodeKind::Identifier) && start_row(next.node) == end_row(item.node)) {
        Text source = next.node.source;
        uint64_t p = end_byte(named(next.node, 0));
        while (p < source.size() && (source[p] == ' ' || source[p] == '\t')) ++p;
        if (p < source.size() && source[p] == '{') {
          match = true;
          end = end_byte(next.node);
          for (SourceNode token : all_children(next.node)) {
            if (is_kind(token, NodeKind::CloseBrace)) end = end_byte(token);
          }
        }
      }
    }
    items[write++] = item;
    ++i;
    if (!match) continue;
    uint64_t key = reinterpret_cast<uint64_t>(item.node.source.data()) + start_byte(item.node);
    bool replaced = false;
    for (ReturnedLambda& r : b.returned_lambdas) {
      if (r.key == key) {
        r.end = end;
        replaced = true;
      }
    }
    if (!replaced && !b.returned_lambdas.push(b.allocator, ReturnedLambda{key, end})) return Err::OutOfMemory;
    LambdaSite site{item.node.source, items[i].node, start_byte(item.node), kNoIndex};
    if (!b.lambda_sites.push(b.allocator, site)) return Err::OutOfMemory;
    // The definition and everything inside its braces are no items.
    while (i < items.count && items[i].start < end) ++i;
  }
  items.truncate(write);
  return Err::Ok;
}

namespace {

// Makes the record of one anonymous function and its captures; `lowered`
// is its index, absent when it was lowered before.
Err lower_one_lambda(ProgramBuilder& b, uint32_t outer, const SourceNode& n, Optional<uint32_t>* lowered);

}  // namespace

Err find_anonymous_functions(ProgramBuilder& b, uint32_t outer, const SourceNode& node) {
  // Lowered depth first in document order, an anonymous function's own
  // before the next one's; kept on a heap stack (anonymous functions may
  // nest deeper than the C stack takes). An entry is a function to lower
  // with its outer function.
  struct Pending {
    uint32_t outer;
    SourceNode node;
  };
  List<Pending> pending;
  List<SourceNode> found;
  bool ok = true;
  auto find_in = [&](const SourceNode& start) {
    walk_named_tree(start, [&](const SourceNode& n) {
      if (is_kind(n, NodeKind::AnonymousFunction)) {
        ok = ok && found.push(b.allocator, n);
        return false;
      }
      if (is_kind(n, NodeKind::CallKeywordExpression) || is_eval_call(n)) b.text_calls_seen = 1;
      return true;
    });
  };
  auto push_found = [&](uint32_t owner) {
    if (!ok) return false;
    for (uint64_t i = found.count; i-- > 0;) {
      if (!pending.push(b.allocator, Pending{owner, found[i]})) return false;
    }
    found.truncate(0);
    return true;
  };
  find_in(node);
  if (!push_found(outer)) return Err::OutOfMemory;
  while (!pending.empty()) {
    Pending p = pending.back();
    pending.truncate(pending.count - 1);
    Optional<uint32_t> index;
    VESK_TRY(lower_one_lambda(b, p.outer, p.node, &index));
    if (!index.present) continue;
    List<SourceNode> statements = b.functions[index.value].statements;
    for (const SourceNode& s : statements) find_in(s);
    if (!push_found(index.value)) return Err::OutOfMemory;
  }
  return Err::Ok;
}

Err lower_lambda(ProgramBuilder& b, uint32_t outer, const SourceNode& n) {
  Optional<uint32_t> index;
  VESK_TRY(lower_one_lambda(b, outer, n, &index));
  if (!index.present) return Err::Ok;
  List<SourceNode> statements = b.functions[index.value].statements;
  for (const SourceNode& s : statements) VESK_TRY(find_anonymous_functions(b, index.value, s));
  return Err::Ok;
}

namespace {

Err lower_one_lambda(ProgramBuilder& b, uint32_t outer, const SourceNode& n, Optional<uint32_t>* lowered) {
  *lowered = Optional<uint32_t>{};
  uint32_t start = start_byte(n);
  for (const FunctionRecord& f : b.functions) {
    if (f.is_lambda && f.lambda_position == start && f.definition.source.data() == n.source.data()) return Err::Ok;
  }
  FunctionRecord f;
  if (!f.param_names.push(b.allocator, kClosureName) || !f.param_kinds.push(b.allocator, kKindList)) {
    return Err::OutOfMemory;
  }
  uint32_t body_from = 0;
  if (is_kind(n, NodeKind::FunctionDefinition)) {
    if (!f.param_names.push(b.allocator, node_text(named(n, 0))) || !f.param_kinds.push(b.allocator, 0)) {
      return Err::OutOfMemory;
    }
    body_from = 1;
  } else {
    uint32_t i = 0;
    for (SourceNode c : named_children(n)) {
      ++i;
      if (!is_kind(c, NodeKind::ParamList)) continue;
      for (SourceNode p : named_children(c)) {
        if (!f.param_names.push(b.allocator, node_text(p)) || !f.param_kinds.push(b.allocator, 0)) {
          return Err::OutOfMemory;
        }
      }
      body_from = i;
      break;
    }
  }
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%u", start);
  char* name = static_cast<char*>(b.allocator.alloc(kLambdaPrefix.size() + uint64_t(length), 0));
  if (name == nullptr) return Err::OutOfMemory;
  std::memcpy(name, kLambdaPrefix.data(), kLambdaPrefix.size());
  std::memcpy(name + kLambdaPrefix.size(), digits, uint64_t(length));
  f.name = Text(name, kLambdaPrefix.size() + uint64_t(length));
  VESK_TRY(intern_name(b, f.name, &f.name_id));
  f.definition = n;
  f.enclosing_function = Optional<uint32_t>::of(outer);
  f.lambda_position = start;
  f.is_lambda = 1;
  f.kinds_from_calls = 1;
  f.reached_by_value = 1;
  f.body_from_child = kNoIndex;
  f.mask_id = uint32_t(b.functions.count);
  uint32_t at = 0;
  for (SourceNode c : named_children(n)) {
    if (at++ >= body_from && !f.statements.push(b.allocator, c)) return Err::OutOfMemory;
  }
  if (!b.functions.push(b.allocator, f)) return Err::OutOfMemory;
  uint32_t index = uint32_t(b.functions.count - 1);

  List<Text> assigned;
  List<SourceNode> statements = f.statements;
  for (const SourceNode& s : statements) VESK_TRY(collect_assigned_names(b, assigned, s));
  for (const SourceNode& s : statements) VESK_TRY(collect_captures(b, assigned, index, s));
  *lowered = Optional<uint32_t>::of(index);
  return Err::Ok;
}

}  // namespace

Err collect_assigned_names(ProgramBuilder& b, List<Text>& names, const SourceNode& node) {
  bool ok = true;
  walk_named_tree(node, [&](const SourceNode& n) {
    SourceNode target;
    if (is_kind(n, NodeKind::AssignmentExpression) || is_kind(n, NodeKind::ForStatement)) {
      target = named(n, 0);
    } else {
      SourceNode comparison = assignment_read_as_comparison(n);
      if (!is_null(comparison)) target = named(comparison, 0);
    }
    if (is_kind(target, NodeKind::Identifier) && !names.push(b.allocator, node_text(target))) ok = false;
    return ok;
  });
  return ok ? Err::Ok : Err::OutOfMemory;
}

Err collect_captures(ProgramBuilder& b, const List<Text>& assigned, uint32_t function, const SourceNode& node) {
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, node)) return Err::OutOfMemory;
  std::vector<SourceNode> children;
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    if (is_kind(n, NodeKind::Identifier)) {
      Text t = node_text(n);
      FunctionRecord& f = b.functions[function];
      if (t.empty() || t[0] == '$' || t[0] == '@') continue;
      if (name_in(f.param_names, t) || name_in(assigned, t) || name_in(f.captured_names, t)) continue;
      if (!f.captured_names.push(b.allocator, t)) return Err::OutOfMemory;
      continue;
    }
    uint32_t from = 0;
    uint32_t to = named_count(n);
    if (is_kind(n, NodeKind::MemberExpression) && to > 0) {
      to = 1;  // the object; the member's name is no read
    } else if (is_kind(n, NodeKind::CallExpression) && to > 0) {
      from = is_kind(named(n, 0), NodeKind::Identifier) ? 1 : 0;  // a call by name reads no variable
    } else if (is_kind(n, NodeKind::CallKeywordExpression) && to > 0) {
      // `call g(x)` reads the variable g: its callee is a value, not a name
      SourceNode called = named(n, 0);
      if (is_kind(called, NodeKind::CallExpression) && named_count(called) > 0 && is_kind(named(called, 0), NodeKind::Identifier) &&
          !stack.push(b.allocator, named(called, 0))) {
        return Err::OutOfMemory;
      }
    }
    // Read with a cursor, pushed last first: an error node's thousands of
    // children cost one step each.
    children.clear();
    for (SourceNode c : named_children(n)) children.push_back(c);
    for (uint32_t i = to < children.size() ? to : uint32_t(children.size()); i-- > from;) {
      if (!stack.push(b.allocator, children[i])) return Err::OutOfMemory;
    }
  }
  return Err::Ok;
}

void mark_functions_reached_by_value(ProgramBuilder& b) {
  if (!b.text_calls_seen) return;
  for (FunctionRecord& f : b.functions) {
    if (!f.is_top_level && f.name != "@@attrs") f.reached_by_value = 1;
  }
}

Err finish_file_lambdas(ProgramBuilder& b, const FileLambdaMarks& marks) {
  // Anonymous functions in the statements of this file's functions; the
  // records the lowering adds are visited too (theirs are lowered already).
  for (uint64_t i = marks.first_function; i < b.functions.count; ++i) {
    VESK_TRY(lower_in_statements(b, uint32_t(i), 0));
  }
  // The statements this file added to a "@@main" of an earlier file.
  if (b.top_level_function.present && b.top_level_function.value < marks.first_function) {
    VESK_TRY(lower_in_statements(b, b.top_level_function.value, marks.main_statements));
  }
  // Returned anonymous functions.
  uint64_t search_from = marks.first_function;
  if (b.top_level_function.present && b.top_level_function.value < search_from) {
    search_from = b.top_level_function.value;
  }
  for (uint64_t s = marks.sites_before; s < b.lambda_sites.count; ++s) {
    Optional<uint32_t> owner = owner_of_site(b, b.lambda_sites[s], search_from);
    if (!owner.present) return Err::Unsupported;
    b.lambda_sites[s].owner = owner.value;
    SourceNode definition = b.lambda_sites[s].definition;
    VESK_TRY(lower_lambda(b, owner.value, definition));
  }
  // `$` and `@` names.
  uint64_t end = b.functions.count;
  for (uint64_t i = marks.first_function; i < end; ++i) {
    List<SourceNode> statements = b.functions[i].statements;
    for (const SourceNode& s : statements) VESK_TRY(declare_mentioned_names(b, uint32_t(i), s));
  }
  mark_functions_reached_by_value(b);
  return Err::Ok;
}

}  // namespace vesk
