// Top-level order by loads. The front half appends each file's top-level
// statements in load order; here they are put where the loads stand, depth
// first, so that `load "b.zuze"` between two statements runs b's top level
// between them. In a Ziri file the top level ends at the first definition;
// in a strict file definitions do not end it.
#include "compiler/front/front.h"

#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/unit_files.h"
#include "front/load_program.h"

namespace vesk {

namespace {

// State shared by one ordering run. `roots`, `paths`, `visited` and `nested` go by the same file
// index; `ordered` grows in run order, and `visited` lets a file add its statements at most once.
struct Ordering {
  ProgramBuilder& b;
  const SourceNode* roots;
  uint32_t count;
  const std::string_view* paths;
  List<uint8_t> visited;
  List<uint8_t> nested;
  List<SourceNode> ordered;
};

bool is_definition(const SourceNode& n) {
  return (is_kind(n, NodeKind::FunctionDefinition) && !is_nameless_definition(n)) ||
         is_kind(n, NodeKind::ClassDefinition);
}

// An index beyond the unit's file table counts as not strict, so such a file's top level ends at
// its first definition.
bool strict_file(uint32_t index) {
  const UnitFileTable& t = unit_file_table();
  return index < t.count && is_strict_file_name(t.files[index].name);
}

// A load that does not resolve is no error here: `target` stays absent and the caller passes over
// the load. The index is checked against `count` because callers index `visited` and `nested` with
// it.
Err resolve_load(Ordering& o, uint32_t file, const SourceNode& load, Optional<uint32_t>* target) {
  *target = Optional<uint32_t>{};
  LoadPathMatch match;
  ErrorCode e = resolve_load_path(o.b.allocator, o.paths, o.count, file, load, &match);
  if (e == ErrorCode::OutOfMemory) return Err::OutOfMemory;
  if (e == ErrorCode::Ok && match.found && match.index < o.count) *target = Optional<uint32_t>::of(match.index);
  return Err::Ok;
}

Err collect_file_top_level(Ordering& o, uint32_t file) {
  if (o.visited[file]) return Err::Ok;
  // Marked before the children are walked, so loads that form a cycle end: if a loads b and b
  // loads a, the inner visit to a returns at once.
  o.visited[file] = 1;
  const SourceNode& root = o.roots[file];
  bool past = false;
  bool strict = strict_file(file);
  for (SourceNode c : named_children(root)) {
    if (is_kind(c, NodeKind::Comment)) continue;
    if (is_kind(c, NodeKind::LoadStatement)) {
      Optional<uint32_t> target;
      VESK_TRY(resolve_load(o, file, c, &target));
      if (target.present) VESK_TRY(collect_file_top_level(o, target.value));
      continue;
    }
    if (is_definition(c)) {
      // From here on a file that is not strict adds no more statements of its own, but the loop
      // goes on, since loads after the definition are still followed.
      past = !strict;
      continue;
    }
    if (!past && !o.ordered.push(o.b.allocator, c)) return Err::OutOfMemory;
  }
  return Err::Ok;
}

// The walk's callback can only say whether to descend, so a failure is carried out in `error`, and
// the nodes after it are turned away.
Err mark_nested_loads(Ordering& o, uint32_t file, const SourceNode& node) {
  Err error = Err::Ok;
  walk_named_below(node, [&](const SourceNode& c) {
    if (error != Err::Ok) return false;
    if (is_kind(c, NodeKind::LoadStatement)) {
      Optional<uint32_t> target;
      error = resolve_load(o, file, c, &target);
      // A file that the top-level walk already placed keeps that place; only files still unvisited
      // become nested ones.
      if (error == Err::Ok && target.present && !o.visited[target.value]) o.nested[target.value] = 1;
      return false;
    }
    return !is_definition(c);
  });
  return error;
}

// Identity goes by source buffer and start byte, not by text: equal statements in two files stay
// distinct.
bool same_statement(const SourceNode& x, const SourceNode& y) {
  return x.source.data() == y.source.data() && start_byte(x) == start_byte(y);
}

}  // namespace

Err order_top_level_by_loads(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start) {
  const UnitFileTable& unit = unit_file_table();
  // The paths come from the unit's table by index, so the trees must match that table in number;
  // otherwise the order is left as it stands.
  if (!b.top_level_function.present || count != unit.count || start >= count) return Err::Ok;
  auto* paths = static_cast<std::string_view*>(b.allocator.alloc(count * sizeof(std::string_view), 3));
  if (paths == nullptr) return Err::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) paths[i] = unit.files[i].name;
  Ordering o{b, roots, count, paths, {}, {}, {}};
  if (!o.visited.reserve(b.allocator, count) || !o.nested.reserve(b.allocator, count)) return Err::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) {
    // Files below `start` begin as visited, so a load of a kept file adds nothing to the program's
    // list.
    o.visited.push(b.allocator, i < start ? 1 : 0);
    o.nested.push(b.allocator, 0);
  }
  // Must run before the nested loads are marked, because the marking asks which files this walk
  // has reached.
  VESK_TRY(collect_file_top_level(o, start));
  for (uint32_t f = start; f < count; ++f) {
    bool past = false;
    bool strict = strict_file(f);
    for (SourceNode c : named_children(roots[f])) {
      if (is_definition(c)) {
        if (!strict) past = true;
        continue;
      }
      if (past || is_kind(c, NodeKind::LoadStatement)) continue;
      VESK_TRY(mark_nested_loads(o, f, c));
    }
  }
  b.nested_loads.count = 0;
  b.moved_statements.count = 0;
  for (uint32_t f = start; f < count; ++f) {
    // `visited` is tested again because an earlier round may have taken this file in. If files 2
    // and 3 are both nested and 2 loads 3 at its top level, 3's statements go into 2's entry and 3
    // gets none.
    if (o.visited[f] || !o.nested[f]) continue;
    uint64_t from = o.ordered.count;
    VESK_TRY(collect_file_top_level(o, f));
    NestedLoad entry;
    entry.file = f;
    // Takes just what this walk appended: if `ordered` grew from 5 to 8 statements, the entry gets
    // items 5, 6 and 7. They stay in `ordered` as well, and `moved_statements` tells them apart
    // there.
    for (uint64_t i = from; i < o.ordered.count; ++i) {
      if (!entry.statements.push(b.allocator, o.ordered[i]) || !b.moved_statements.push(b.allocator, o.ordered[i])) {
        return Err::OutOfMemory;
      }
    }
    if (!b.nested_loads.push(b.allocator, entry)) return Err::OutOfMemory;
  }
  // Files that no followed load reached come last, in index order, together with whatever they
  // load themselves.
  for (uint32_t f = start; f < count; ++f) {
    if (!o.visited[f]) VESK_TRY(collect_file_top_level(o, f));
  }
  // The function's list is replaced only as the last step, so a failure above leaves its old
  // statements in place.
  b.functions[b.top_level_function.value].statements = o.ordered;
  return Err::Ok;
}

Err collect_program_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count, List<SourceNode>* out) {
  const UnitFileTable& unit = unit_file_table();
  out->count = 0;
  if (count == 0) return Err::Ok;
  auto* paths = static_cast<std::string_view*>(b.allocator.alloc(count * sizeof(std::string_view), 3));
  if (paths == nullptr) return Err::OutOfMemory;
  // A tree beyond the unit's table gets an empty path, which keeps the indices of `paths` and
  // `roots` in step.
  for (uint32_t i = 0; i < count; ++i) paths[i] = i < unit.count ? unit.files[i].name : std::string_view();
  Ordering o{b, roots, count, paths, {}, {}, {}};
  // `nested` stays empty here: only `mark_nested_loads` writes it, and this pass does not call it.
  // A load inside another statement therefore places nothing, and its file follows in index order
  // unless a top-level load reaches it.
  if (!o.visited.reserve(b.allocator, count)) return Err::OutOfMemory;
  for (uint32_t i = 0; i < count; ++i) o.visited.push(b.allocator, 0);
  for (uint32_t f = 0; f < count; ++f) VESK_TRY(collect_file_top_level(o, f));
  *out = o.ordered;
  return Err::Ok;
}

bool is_moved_top_level_statement(const ProgramBuilder& b, const SourceNode& statement) {
  for (const SourceNode& s : b.moved_statements) {
    if (same_statement(s, statement)) return true;
  }
  return false;
}

Err nested_load_statements(ProgramBuilder& b, const SourceNode& load, const List<SourceNode>** out) {
  *out = nullptr;
  // While `eval_marker` is set, or when no nested load was recorded, the answer is nullptr without
  // resolving the path.
  if (b.nested_loads.empty() || b.eval_marker != 0) return Err::Ok;
  const UnitFileTable& unit = unit_file_table();
  int32_t file = unit_file_index(load.source.data());
  if (file < 0) return Err::Ok;
  auto* paths = static_cast<std::string_view*>(b.allocator.alloc(unit.count * sizeof(std::string_view), 3));
  if (paths == nullptr) return Err::OutOfMemory;
  for (uint32_t i = 0; i < unit.count; ++i) paths[i] = unit.files[i].name;
  LoadPathMatch match;
  ErrorCode e = resolve_load_path(b.allocator, paths, unit.count, uint32_t(file), load, &match);
  if (e == ErrorCode::OutOfMemory) return Err::OutOfMemory;
  if (e != ErrorCode::Ok || !match.found) return Err::Ok;
  for (const NestedLoad& n : b.nested_loads) {
    // The result points into `b.nested_loads` itself, so it is good only while that table stays
    // unchanged.
    if (n.file == match.index) *out = &n.statements;
  }
  return Err::Ok;
}

}  // namespace vesk
