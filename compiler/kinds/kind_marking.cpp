// Parameter and alias marking, and the analysis driver between the two
// compiles of a body. The scan (kind_scan.cpp) learns kinds from what a
// function does itself; this file makes mixed what reaches a local in ways
// the scan does not follow: parameters whose callers it cannot see, lists
// that other holders may change, locals that eval or an anonymous function
// can touch.
#include <cstdint>

#include "compiler/builtins.h"
#include "compiler/front/declaration_index.h"
#include "compiler/kinds/kinds.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "platform/env_settings.h"

namespace vesk {

namespace {

// Rounds of walks before the analysis gives up and makes everything mixed.
constexpr uint32_t kMaxKindRounds = 256;

LocalRecord* newest_local(FunctionRecord& f, Text name) {
  for (uint64_t i = f.locals.count; i-- > 0;) {
    if (names_equal(f.locals[i].name, name)) return &f.locals[i];
  }
  return nullptr;
}

bool set_mixed(LocalRecord& l) {
  bool changed = (l.kind & 7) != kKindMixed || (l.element_kind & 7) != kKindMixed;
  l.kind = kKindMixed;
  l.element_kind = kKindMixed;
  return changed;
}

bool mark_all_locals_mixed(FunctionRecord& f) {
  bool changed = false;
  for (LocalRecord& l : f.locals) changed |= set_mixed(l);
  return changed;
}

struct Marking {
  ProgramBuilder& b;
  FunctionRecord* f = nullptr;

  // Where a node stands: inside a statement kept for its effect or a
  // return, and whether it is such a statement's head expression.
  struct Place {
    bool in_statement = false;
    bool head = false;
  };

  void elements_mixed(Text name) {
    if (LocalRecord* l = newest_local(*f, name)) l->element_kind = kKindMixed;
  }
  void captured(const SourceNode& n) {
    walk_named_tree(n, [&](const SourceNode& c) {
      if (!is_kind(c, NodeKind::Identifier)) return true;
      elements_mixed(node_text(c));
      return false;
    });
  }
  void identifier_arguments(const SourceNode& call) {
    uint32_t i = 0;
    for (SourceNode args : named_children(call)) {
      if (i++ == 0 || !is_kind(args, NodeKind::Arguments)) continue;
      for (SourceNode a : named_children(args)) {
        if (is_kind(a, NodeKind::Identifier)) elements_mixed(node_text(a));
      }
      return;
    }
  }
  // Marks what a statement's nodes alias. The walk keeps its path on the
  // heap: a statement may nest far deeper than the compiler takes.
  void aliased_statement(const SourceNode& statement);
  // One node at its place; sets the place of its children and returns
  // whether to walk below it.
  bool aliased(const SourceNode& n, Place here, Place& below);
};

// Whether something below the named children of `n` from index `start` on
// writes `name`.
bool writes_name(const SourceNode& n, uint32_t start, Text name) {
  bool found = false;
  auto writes = [&](const SourceNode& c) {
    if (found) return false;
    NodeKind type = node_kind(c);
    if (named_count(c) > 0 && (type == NodeKind::GiveStatement || type == NodeKind::PostfixExpression ||
                               type == NodeKind::AssignmentExpression ||
                               (type == NodeKind::BinaryExpression && operator_of(c) == "="))) {
      SourceNode first = named(c, 0);
      if (is_kind(first, NodeKind::Identifier) && names_equal(node_text(first), name)) found = true;
    }
    if (type == NodeKind::CatchClause) {
      uint32_t body = 0;
      SourceNode variable = catch_variable(c, &body);
      if (!is_null(variable) && names_equal(node_text(variable), name)) found = true;
    }
    return !found;
  };
  uint32_t i = 0;
  for (SourceNode c : named_children(n)) {
    if (i++ < start) continue;
    walk_named_tree(c, writes, kMaxWalkDepth);
    if (found) return true;
  }
  return false;
}

void Marking::aliased_statement(const SourceNode& statement) {
  Place below;
  if (!aliased(statement, Place{}, below)) return;
  walk_below_with_state(statement, true, below,
                        [&](const SourceNode& c, const Place& parent, uint32_t index, Place& own) {
                          // Only the first child of an effect statement is its head.
                          return aliased(c, Place{parent.in_statement, parent.head && index == 0}, own);
                        },
                        kMaxWalkDepth);
}

bool Marking::aliased(const SourceNode& n, Place here, Place& below) {
  NodeKind type = node_kind(n);
  if (type == NodeKind::ExpressionStatement) {
    below = Place{true, true};
    return true;
  }
  bool in_statement = here.in_statement || type == NodeKind::ReturnStatement;
  below = Place{in_statement, false};
  if (type == NodeKind::CallExpression && named_count(n) > 0) {
    Text name = node_text(named(n, 0));
    bool plain = is_kind(named(n, 0), NodeKind::Identifier);
    if (plain && find_program_function(b, name).present) {
      identifier_arguments(n);
    } else if (plain && names_equal(name, "eval")) {
      mark_all_locals_mixed(*f);
      f->calls_eval = 1;
    } else if (plain && (names_equal(name, "add") || names_equal(name, "insert"))) {
      if (!in_statement) identifier_arguments(n);
    } else if (plain && (names_equal(name, "ref") || names_equal(name, "reference"))) {
      identifier_arguments(n);
    } else if (plain) {
      BuiltinMatch m = find_builtin(name, 0, true);
      if (m.id < 0 && !m.name_known) identifier_arguments(n);
    } else {
      identifier_arguments(n);  // methods and calls of computed functions
    }
  } else if (type == NodeKind::BinaryExpression && !here.head && named_count(n) > 0 && operator_of(n) == "+" &&
             is_kind(named(n, 0), NodeKind::Identifier)) {
    elements_mixed(node_text(named(n, 0)));
  } else if (type == NodeKind::ForStatement && has_child_token(n, "in") && named_count(n) >= 2 &&
             is_kind(named(n, 1), NodeKind::Identifier) && writes_name(n, 2, node_text(named(n, 0)))) {
    elements_mixed(node_text(named(n, 1)));
  } else if (type == NodeKind::AnonymousFunction) {
    captured(n);
    return false;
  }
  return true;
}

// Whether any text of the program names a program function: such a
// function can be reached by its name from the text at run time.
void note_dynamic_reach(ProgramBuilder& b, const SourceNode& statement) {
  walk_named_tree(statement, [&](const SourceNode& n) {
    NodeKind type = node_kind(n);
    if (type == NodeKind::CallKeywordExpression) b.dynamic_calls = 1;
    if (type == NodeKind::CallExpression && named_count(n) > 0 && is_kind(named(n, 0), NodeKind::Identifier) &&
        names_equal(node_text(named(n, 0)), "eval")) {
      b.dynamic_calls = 1;
    }
    if (type == NodeKind::String || type == NodeKind::Symbol) {
      Text t = node_text(n);
      if (type == NodeKind::String && t.size() >= 2) t = t.substr(1, t.size() - 2);
      if (type == NodeKind::Symbol && !t.empty() && t[0] == ':') t.remove_prefix(1);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      Optional<uint32_t> g = find_program_function(b, t);
      if (g.present) b.functions[g.value].reached_by_value = 1;
      return false;
    }
    return true;
  });
}

// Widenings that hold whatever the walks learn; idempotent.
bool widen_unseen_callers(ProgramBuilder& b) {
  bool changed = false;
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    if (f.is_lambda || f.calls_eval) {
      changed |= mark_all_locals_mixed(f);
      continue;
    }
    bool unseen = f.reached_by_value || (b.dynamic_calls && !f.is_top_level);
    if (!unseen) continue;
    for (Text p : f.param_names) {
      for (LocalRecord& l : f.locals) {
        if (names_equal(l.name, p)) changed |= set_mixed(l);
      }
    }
  }
  return changed;
}

// Once the walks have settled: what is still unknown may be anything.
bool widen_unknown(ProgramBuilder& b) {
  bool changed = false;
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    for (LocalRecord& l : f.locals) {
      if ((l.kind & 7) == kKindUnknown) {
        l.kind = kKindMixed;
        changed = true;
      }
    }
    if ((f.return_kind & 7) == kKindUnknown) {
      f.return_kind = kKindMixed;
      changed = true;
    }
  }
  return changed;
}

void make_everything_mixed(ProgramBuilder& b) {
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    mark_all_locals_mixed(b.functions[i]);
    b.functions[i].return_kind = kKindMixed;
  }
}

// VESK_NOKINDS: the analysis runs (it also finds which functions call eval)
// but its results are dropped: every local, declared parameters included, is
// mixed and of no certain class, and every function returns mixed, so that a
// run with the kinds and one without can be compared.
void forget_all_kinds(ProgramBuilder& b) {
  make_everything_mixed(b);
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    for (LocalRecord& l : b.functions[i].locals) {
      l.class_known = 0;
      l.class_conflict = 1;
    }
  }
}

}  // namespace

void apply_declared_kinds(ProgramBuilder& b) {
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    for (uint64_t j = 0; j < f.param_names.count && j < f.param_kinds.count; ++j) {
      uint8_t k = f.param_kinds[j] & 7;
      if (k == 0) continue;
      for (LocalRecord& l : f.locals) {
        if (!names_equal(l.name, f.param_names[j])) continue;
        l.kind = k;
        l.kind_fixed = 1;
        // Nothing checks a declared list's items.
        l.element_kind = kKindMixed;
      }
    }
  }
}

void mark_listed_locals(ProgramBuilder& b, uint64_t first) {
  Marking m{b};
  for (uint64_t i = first; i < b.functions.count; ++i) {
    m.f = &b.functions[i];
    b.current_function = m.f;
    b.current_function_index = uint32_t(i);
    if (m.f->locals.count > 0) {
      for (Text p : m.f->param_names) m.elements_mixed(p);
    }
    for (uint64_t s = 0; s < m.f->statements.count; ++s) m.aliased_statement(m.f->statements[s]);
  }
}

bool mark_listed_locals_kind(ProgramBuilder& b, uint64_t first) {
  bool changed = false;
  for (uint64_t i = first; i < b.functions.count; ++i) {
    FunctionRecord& f = b.functions[i];
    if ((f.kinds_from_calls && !b.admission_compile) || f.locals.count == 0) continue;
    for (Text p : f.param_names) {
      for (LocalRecord& l : f.locals) {
        if (!names_equal(l.name, p) || (l.kind & 7) == kKindMixed) continue;
        l.kind = kKindMixed;
        changed = true;
      }
    }
  }
  return changed;
}

Err classify_locals(ProgramBuilder& b) {
  b.classify_rounds = 0;
  apply_declared_kinds(b);
  mark_listed_locals(b, b.first_function);
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    for (uint64_t s = 0; s < f.statements.count; ++s) note_dynamic_reach(b, f.statements[s]);
  }
  if (b.admission_compile) b.dynamic_calls = 1;
  widen_unseen_callers(b);

  // Walks while something changes: first learning (unknown operands wait),
  // then, once settled, with what is still unknown made mixed.
  b.kinds_optimistic = 1;
  bool settled = false;
  // A round walks again only the functions whose earlier walk read a kind
  // that has changed since (kinds.h). A compile that admits functions into
  // a running program walks them all every round.
  KindReadLogs logs;
  logs.allocator = b.allocator;
  KindReadLogs* kept = b.admission_compile ? nullptr : &logs;
  for (uint32_t round = 0; round < kMaxKindRounds; ++round) {
    KindScanResult r = scan_function_statements(b, kept);
    if (r.error != Err::Ok) {
      b.kinds_optimistic = 0;
      logs.release();
      return r.error;
    }
    bool changed = r.changed != 0;
    changed |= mark_listed_locals_kind(b, b.first_function);
    changed |= widen_unseen_callers(b);
    if (changed) {
      ++b.classify_rounds;
      continue;
    }
    if (b.kinds_optimistic) {
      b.kinds_optimistic = 0;
      widen_unknown(b);
      continue;
    }
    settled = true;
    break;
  }
  b.kinds_optimistic = 0;
  logs.release();
  if (!settled) make_everything_mixed(b);
  if (env_settings().no_kinds) forget_all_kinds(b);
  b.current_function = nullptr;
  return Err::Ok;
}

}  // namespace vesk
