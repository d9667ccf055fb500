// The local-kind scan: walks the statements of every function of a compile
// without emitting code and merges into each local the kinds that the
// statements can store in it, into each list local the kinds of the items
// that reach it, into each parameter the kinds that the calls by name pass,
// and into each function the kinds it can return. See kinds.h for the rules
// that keep the result on the safe side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "compiler/builtins.h"
#include "compiler/front/declaration_index.h"
#include "compiler/kinds/class_lookup.h"
#include "compiler/kinds/kinds.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/reread.h"

namespace vesk {

namespace {

LocalRecord* newest_local(FunctionRecord& f, Text name) {
  for (uint64_t i = f.locals.count; i-- > 0;) {
    if (names_equal(f.locals[i].name, name)) return &f.locals[i];
  }
  return nullptr;
}

SourceNode arguments_of(const SourceNode& call) {
  uint32_t i = 0;
  for (SourceNode c : named_children(call)) {
    if (i++ > 0 && is_kind(c, NodeKind::Arguments)) return c;
  }
  return SourceNode{};
}

// The n-th argument that is not a comment; the null node when there is none.
SourceNode nth_argument(const SourceNode& args, uint32_t n) {
  for (SourceNode a : named_children(args)) {
    if (is_kind(a, NodeKind::Comment)) continue;
    if (n-- == 0) return a;
  }
  return SourceNode{};
}

bool has_named_non_comment(const SourceNode& n) {
  for (SourceNode c : named_children(n)) {
    if (!is_kind(c, NodeKind::Comment)) return true;
  }
  return false;
}

struct Scan {
  ProgramBuilder& b;
  FunctionRecord* f = nullptr;
  uint8_t changed = 0;

  // The kind of a value stored somewhere. Once the scan has settled an
  // unknown value may be anything.
  uint8_t value_kind(const SourceNode& n) {
    uint8_t k = expression_kind_in(b, *f, n);
    return (k == 0 && !kinds_optimistic(b)) ? uint8_t{kKindMixed} : k;
  }
  uint8_t value_elements(const SourceNode& n) {
    uint8_t k = element_kind_in(b, *f, n);
    if (k != 0 || kinds_optimistic(b)) return k;
    // An empty list literal has no items; anything else unknown is mixed.
    SourceNode inner = n;
    while (is_kind(inner, NodeKind::ParenthesizedExpression) && named_count(inner) > 0) inner = named(inner, 0);
    return is_kind(inner, NodeKind::ListLiteral) ? 0 : kKindMixed;
  }

  void merge_into(uint8_t& slot, uint8_t k) {
    uint8_t merged = merge_kind(slot, k);
    if (merged != (slot & 7)) {
      slot = merged;
      changed = 1;
    }
  }
  void use(Text name, uint8_t k) {
    if (LocalRecord* l = newest_local(*f, name)) merge_into(l->kind, k);
  }
  void items(Text name, uint8_t k) {
    if (LocalRecord* l = newest_local(*f, name)) merge_into(l->element_kind, k);
  }
  void widen(Text name) {
    use(name, kKindMixed);
    items(name, kKindMixed);
    if (LocalRecord* l = newest_local(*f, name)) lose_class(*l);
  }
  // The local's class is no longer certain.
  void lose_class(LocalRecord& l) {
    if (l.class_conflict) return;
    l.class_conflict = 1;
    l.class_known = 0;
    changed = 1;
  }
  // The class of the object an assignment of `v` stores in the local.
  void assigned_class(LocalRecord& l, const SourceNode& v) {
    if (l.class_conflict) return;
    ClassAnswer c = static_class_of(b, v);
    if (c.known) {
      if (!l.class_known) {
        l.class_known = 1;
        l.class_index = c.class_index;
        changed = 1;
      } else if (l.class_index != c.class_index) {
        lose_class(l);
      }
    } else if ((expression_kind_in(b, *f, v) & 7) == kKindMixed || kind_state(l.class_known)) {
      lose_class(l);
    }
  }
  // Every local named anywhere under the node may hold anything.
  void widen_all_under(const SourceNode& n) {
    walk_named_tree(n, [&](const SourceNode& c) {
      if (!is_kind(c, NodeKind::Identifier)) return true;
      widen(node_text(c));
      return false;
    });
  }

  // A write to the items of the list a subscript's object names.
  void element_write(const SourceNode& target, uint8_t k) {
    SourceNode object = named(target, 0);
    if (!is_kind(object, NodeKind::Identifier)) return;
    // A key that is no number makes a pair item.
    bool number_index = named_count(target) >= 2 && value_kind(named(target, 1)) == kKindNumber;
    items(node_text(object), number_index ? k : uint8_t{kKindMixed});
  }

  // The kind a compound assignment leaves in a slot of kind `old`.
  uint8_t compound_kind(Text op, uint8_t old, uint8_t value) {
    if ((old == 0 || value == 0) && kinds_optimistic(b)) return 0;
    if (old == 0) old = kKindMixed;
    if (value == 0) value = kKindMixed;
    if (op == "/=") return kinds_optimistic(b) ? 0 : kKindMixed;
    if (op == "+=") {
      if (value == kKindMixed) return kKindMixed;
      if (old == kKindList || old == kKindText) return old;
      if (old == kKindNumber) return value == kKindText ? kKindMixed : kKindNumber;
      return kKindMixed;
    }
    return (old == kKindMixed || value == kKindMixed) ? kKindMixed : kKindNumber;
  }

  // The targets of an assignment whose left side is itself an assignment
  // (a = b = c) may all receive the value.
  void widen_chain(const SourceNode& target) {
    walk_named_tree(target, [&](const SourceNode& c) {
      if (is_kind(c, NodeKind::Identifier)) {
        widen(node_text(c));
      } else if (is_kind(c, NodeKind::SubscriptExpression)) {
        element_write(c, kKindMixed);
      } else if (is_kind(c, NodeKind::AssignmentExpression) || is_kind(c, NodeKind::BinaryExpression)) {
        return true;
      }
      return false;
    });
  }

  void assignment(const SourceNode& e) {
    if (named_count(e) < 2) return;
    SourceNode t = named(e, 0);
    SourceNode v = named(e, 1);
    Text op = operator_of(e);
    if (op != "=") {
      uint8_t value = value_kind(v);
      if (is_kind(t, NodeKind::Identifier)) {
        LocalRecord* l = newest_local(*f, node_text(t));
        if (l != nullptr) assigned_class(*l, v);
        l = newest_local(*f, node_text(t));
        if (l != nullptr) merge_into(l->kind, compound_kind(op, kind_state(l->kind) & 7, value));
      } else if (is_kind(t, NodeKind::SubscriptExpression)) {
        SourceNode object = named(t, 0);
        LocalRecord* l = is_kind(object, NodeKind::Identifier) ? newest_local(*f, node_text(object)) : nullptr;
        if (l != nullptr) element_write(t, compound_kind(op, kind_state(l->element_kind) & 7, value));
      } else if (is_kind(t, NodeKind::AssignmentExpression)) {
        widen_chain(t);
      }
      return;
    }
    if (is_kind(t, NodeKind::Identifier)) {
      LocalRecord* l = newest_local(*f, node_text(t));
      if (l == nullptr) return;
      assigned_class(*l, v);
      l = newest_local(*f, node_text(t));
      merge_into(l->kind, value_kind(v));
      merge_into(l->element_kind, value_elements(v));
    } else if (is_kind(t, NodeKind::SubscriptExpression)) {
      element_write(t, value_kind(v));
    } else if (is_kind(t, NodeKind::AssignmentExpression)) {
      widen_chain(t);
    }
  }

  // The calls anywhere in `n`: what they pass to lists and parameters.
  Err call_arguments(const SourceNode& n);
  // Statements inside an expression (brace blocks): see below.
  void statements_in_expression(const SourceNode& n);
  void glued(const SourceNode& before, const SourceNode& next);
  Err call_site(const SourceNode& n);
  // One statement of a body and the statements nested in it.
  Err statement(const SourceNode& n);
  // The statement-level step for one node: sets `below` when the walk is to
  // go on into its children.
  Err statement_node(const SourceNode& n, bool& below);
};

// Statements inside an expression: the block of obj { ... }, of new K { ... }
// and of call { ... }. Names there may be the braced object's attributes
// rather than locals, so every local named inside may hold anything, and a
// return there may return anything.
void Scan::statements_in_expression(const SourceNode& n) {
  walk_named_tree(
      n,
      [&](const SourceNode& c) {
        NodeKind type = node_kind(c);
        if (type == NodeKind::ReturnStatement) merge_into(f->return_kind, kKindMixed);
        if (type == NodeKind::Identifier) {
          widen(node_text(c));
          return false;
        }
        return type != NodeKind::AnonymousFunction;  // scanned as its own function
      },
      kMaxWalkDepth);
}

Err Scan::call_arguments(const SourceNode& n) {
  Err error = Err::Ok;
  walk_named_tree(
      n,
      [&](const SourceNode& c) {
        if (error == Err::Ok) error = call_site(c);
        return error == Err::Ok;
      },
      kMaxWalkDepth);
  return error;
}

Err Scan::call_site(const SourceNode& n) {
  NodeKind type = node_kind(n);
  // x = obj { ... } assigns before the block runs.
  if (type == NodeKind::BraceExpression && named_count(n) > 0 && is_kind(named(n, 0), NodeKind::AssignmentExpression)) {
    assignment(named(n, 0));
  }
  if (type == NodeKind::BraceExpression || type == NodeKind::BraceBlock || type == NodeKind::NewExpression) {
    uint32_t i = 0;
    for (SourceNode c : named_children(n)) {
      if (i++ < (type == NodeKind::BraceBlock ? 0u : 1u)) continue;
      if (!is_kind(c, NodeKind::Arguments)) statements_in_expression(c);
    }
  }
  if (is_kind(n, NodeKind::CallExpression) && named_count(n) > 0) {
    Text name = node_text(named(n, 0));
    SourceNode args = arguments_of(n);
    bool is_add = names_equal(name, "add");
    if ((is_add || names_equal(name, "insert")) && !is_null(args)) {
      SourceNode list = nth_argument(args, 0);
      if (is_kind(list, NodeKind::Identifier) && newest_local(*f, node_text(list)) != nullptr) {
        SourceNode item = nth_argument(args, is_add ? 1 : 2);
        if (!is_null(item)) items(node_text(list), value_kind(item));
        use(node_text(list), kKindList);
      }
    }
    if (is_kind(named(n, 0), NodeKind::Identifier)) {
      Optional<uint32_t> g = find_program_function(b, name);
      if (g.present) {
        FunctionRecord* callee = &b.functions[g.value];
        if (b.admission_compile && !callee->kinds_from_calls && g.value < b.first_function) {
          if (!b.admission_marked.push(b.allocator, g.value)) return Err::OutOfMemory;
          callee = &b.functions[g.value];
        }
        if (!callee->kinds_from_calls) {
          callee->kinds_from_calls = 1;
          changed = 1;
        }
        for (uint64_t j = 0; j < callee->param_names.count; ++j) {
          SourceNode arg = nth_argument(args, uint32_t(j));
          if (is_null(arg)) break;
          uint8_t k = value_kind(arg);
          if (k == 0) continue;
          for (LocalRecord& l : callee->locals) {
            if (names_equal(l.name, callee->param_names[j])) merge_into(l.kind, k);
          }
        }
      }
    }
  }
  return Err::Ok;
}

Err Scan::statement(const SourceNode& n) {
  Err error = Err::Ok;
  walk_named_tree(
      n,
      [&](const SourceNode& c) {
        bool below = false;
        if (error == Err::Ok) error = statement_node(c, below);
        return error == Err::Ok && below;
      },
      kMaxWalkDepth);
  return error;
}

Err Scan::statement_node(const SourceNode& n, bool& below) {
  NodeKind type = node_kind(n);
  if (type == NodeKind::Error || ts_node_is_missing(n.node)) {
    // A piece the parser could not read: whatever it names may be written.
    widen_all_under(n);
    return Err::Ok;
  }
  if (type == NodeKind::ReturnStatement) {
    SourceNode value = statement_on_header_line(n);
    if (!is_null(value)) {
      merge_into(f->return_kind, value_kind(value));
    } else {
      // A value on the next line may still be returned with the bare return.
      merge_into(f->return_kind, has_named_non_comment(n) || is_glued_return(b, n) ? kKindMixed : kKindText);
    }
    return call_arguments(n);
  }
  if (type == NodeKind::ForStatement) {
    if (named_count(n) >= 2 && is_kind(named(n, 0), NodeKind::Identifier)) {
      Text variable = node_text(named(n, 0));
      if (has_child_token(n, "in")) {
        use(variable, value_elements(named(n, 1)));
        if (LocalRecord* l = newest_local(*f, variable)) lose_class(*l);
      } else {
        // The counter is a number once the loop starts; a start of another
        // kind stops the loop with the value still in the variable.
        use(variable, kKindNumber);
        use(variable, value_kind(named(n, 1)));
      }
    }
  } else if (type == NodeKind::GiveStatement) {
    if (named_count(n) > 0) {
      SourceNode t = named(n, 0);
      if (is_kind(t, NodeKind::Identifier)) {
        use(node_text(t), kKindText);
        items(node_text(t), kKindMixed);
        if (LocalRecord* l = newest_local(*f, node_text(t))) lose_class(*l);
      }
      if (is_kind(t, NodeKind::SubscriptExpression)) element_write(t, kKindMixed);
    }
  } else if (type == NodeKind::CatchClause) {
    // The caught error may be of any kind, whichever way the variable is
    // written (`catch (e)` or `catch e` alone on the catch line).
    uint32_t first = 0;
    SourceNode variable = catch_variable(n, &first);
    if (!is_null(variable)) widen(node_text(variable));
  } else if (type == NodeKind::ExpressionStatement) {
    if (named_count(n) == 0) return Err::Ok;
    SourceNode e = named(n, 0);
    NodeKind et = node_kind(e);
    if (ts_node_has_error(n.node)) widen_all_under(n);
    if (et == NodeKind::PostfixExpression && named_count(e) > 0) {
      SourceNode t = named(e, 0);
      if (is_kind(t, NodeKind::Identifier)) use(node_text(t), kKindNumber);
      if (is_kind(t, NodeKind::SubscriptExpression)) element_write(t, kKindNumber);
    } else if (et == NodeKind::BinaryExpression && named_count(e) >= 2) {
      SourceNode left = named(e, 0);
      Text op = operator_of(e);
      if (op == "+" && is_kind(left, NodeKind::Identifier)) {
        items(node_text(left), value_kind(named(e, 1)));
      } else if (op == "=") {
        // An assignment that the grammar read as a comparison.
        widen_chain(left);
      }
    } else if (et == NodeKind::AssignmentExpression) {
      assignment(e);
    }
    return call_arguments(e);
  }
  Text name = node_type_name(n);
  if (name.size() > 11 && name.substr(name.size() - 11) == "_expression") return call_arguments(n);
  if (type == NodeKind::ListLiteral) return call_arguments(n);
  if (type == NodeKind::AnonymousFunction) return Err::Ok;  // scanned as its own function
  SourceNode previous{};
  for (SourceNode c : named_children(n)) {
    if (!is_null(previous)) glued(previous, c);
    previous = c;
  }
  below = true;
  return Err::Ok;
}

// Statements that the compiler may re-read as one glued statement are
// compiled from pieces that the walk does not see: what they name may hold
// anything, and a return among them may return anything.
void Scan::glued(const SourceNode& before, const SourceNode& next) {
  if (!may_glue(before, next)) return;
  statements_in_expression(before);
  statements_in_expression(next);
}

// The last statement other than a comment.
SourceNode last_statement(const FunctionRecord& f) {
  for (uint64_t i = f.statements.count; i-- > 0;) {
    if (!is_kind(f.statements[i], NodeKind::Comment)) return f.statements[i];
  }
  return SourceNode{};
}

}  // namespace

thread_local KindReadLogs* kind_read_log = nullptr;

void note_kind_read(const void* at, uint16_t value, uint8_t wide) {
  KindReadLogs& logs = *kind_read_log;
  uint64_t address = reinterpret_cast<uintptr_t>(at);
  uint64_t word = address >> 47 != 0 ? 0 : address | uint64_t(wide) << 47 | uint64_t(value) << 48;
  // The same value read again a moment ago need not be noted twice.
  uint64_t n = logs.next_reads.count;
  for (uint64_t k = n; k > logs.floor && k + 8 > n; --k) {
    if (logs.next_reads[k - 1].word == word) return;
  }
  if (!logs.next_reads.push(logs.allocator, KindRead{word})) logs.failed = true;
}

namespace {

bool reads_hold(const KindRead* from, const KindRead* to) {
  for (const KindRead* r = from; r != to; ++r) {
    if (r->word == 0) return false;
    uint64_t address = r->word & ((uint64_t(1) << 47) - 1);
    bool wide = (r->word >> 47) & 1;
    uint16_t now = wide ? *reinterpret_cast<const uint16_t*>(address) : *reinterpret_cast<const uint8_t*>(address);
    if (now != uint16_t(r->word >> 48)) return false;
  }
  return true;
}

// Sets the log for the scan under way and clears it on every way out.
struct LogScope {
  explicit LogScope(KindReadLogs* logs) { kind_read_log = logs; }
  ~LogScope() { kind_read_log = nullptr; }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
};

// Carries a skipped function's reads over into the round under way.
void keep_reads(KindReadLogs& logs, uint64_t from, uint64_t to) {
  if (!logs.next_reads.reserve(logs.allocator, logs.next_reads.count + (to - from))) {
    logs.failed = true;
    return;
  }
  for (uint64_t k = from; k < to; ++k) logs.next_reads.items[logs.next_reads.count++] = logs.reads[k];
}

}  // namespace

KindScanResult scan_function_statements(ProgramBuilder& b, KindReadLogs* logs) {
  KindScanResult result;
  Scan scan{b};
  uint64_t first = b.first_function;
  if (logs != nullptr) {
    logs->next_reads.count = 0;
    logs->next_ends.count = 0;
    logs->failed = false;
    if (logs->ready && logs->ends.count != b.functions.count - first) logs->ready = false;
  }
  LogScope scope(logs);
  for (uint64_t i = first; i < b.functions.count; ++i) {
    if (logs != nullptr && logs->ready) {
      uint64_t from = i == first ? 0 : logs->ends[i - first - 1];
      uint64_t to = logs->ends[i - first];
      if (reads_hold(logs->reads.items + from, logs->reads.items + to)) {
#if defined(VESK_CHECK_KIND_SKIPS) || !defined(NDEBUG)
        // Debug builds walk the skipped function all the same: the walk must
        // change nothing.
        kind_read_log = nullptr;
        uint8_t changed_before = scan.changed;
        scan.changed = 0;
        scan.f = &b.functions[i];
        b.current_function = scan.f;
        b.current_function_index = uint32_t(i);
        for (uint64_t s = 0; s < scan.f->statements.count; ++s) {
          if (s > 0) scan.glued(scan.f->statements[s - 1], scan.f->statements[s]);
          if (scan.statement(scan.f->statements[s]) != Err::Ok) break;
          scan.f = &b.functions[i];
        }
        SourceNode last_skipped = last_statement(*scan.f);
        if (is_null(last_skipped) || !is_kind(last_skipped, NodeKind::ReturnStatement)) {
          scan.merge_into(scan.f->return_kind, kKindText);
        }
        if (scan.changed) {
          fprintf(stderr, "vesk: a skipped kind scan changed function %llu\n", (unsigned long long)i);
          abort();
        }
        scan.changed = changed_before;
        kind_read_log = logs;
#endif
        keep_reads(*logs, from, to);
        if (!logs->next_ends.push(logs->allocator, logs->next_reads.count)) logs->failed = true;
        continue;
      }
    }
    if (logs != nullptr) logs->floor = logs->next_reads.count;
    scan.f = &b.functions[i];
    b.current_function = scan.f;
    b.current_function_index = uint32_t(i);
    for (uint64_t s = 0; s < scan.f->statements.count; ++s) {
      if (s > 0) scan.glued(scan.f->statements[s - 1], scan.f->statements[s]);
      Err e = scan.statement(scan.f->statements[s]);
      if (e != Err::Ok) {
        result.error = e;
        if (logs != nullptr) logs->ready = false;
        return result;
      }
      scan.f = &b.functions[i];
    }
    SourceNode last = last_statement(*scan.f);
    if (is_null(last) || !is_kind(last, NodeKind::ReturnStatement)) scan.merge_into(scan.f->return_kind, kKindText);
    if (logs != nullptr && !logs->next_ends.push(logs->allocator, logs->next_reads.count)) logs->failed = true;
  }
  if (logs != nullptr) {
    std::swap(logs->reads, logs->next_reads);
    std::swap(logs->ends, logs->next_ends);
    logs->ready = !logs->failed;
  }
  result.changed = scan.changed;
  return result;
}

}  // namespace vesk
