#include "check/check_unit.h"

#include <charconv>

#include "check/syntax.h"
#include "front/node_kinds.h"
#include "platform/arena.h"

namespace vesk::check {

namespace {

// The decimal digits of `value` in `buffer`.
std::string_view decimal(char (&buffer)[21], uint64_t value) {
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, uint64_t(result.ptr - buffer));
}

// Whether the tree of a file can be read: present, with no error or missing
// node.
bool clean_tree(const SourceNode& root) { return !ts_node_is_null(root.node) && !ts_node_has_error(root.node); }

// Frees, on every way out of `check_unit`, what it made for the file.
struct FileParts {
  AllocatorRef allocator;
  Arena scratch;
  LocalNameSets sets;
  NameSet signature_map;
  NameSet class_map;
  bool sets_made = false;

  explicit FileParts(AllocatorRef a) : allocator(a), scratch(make_arena(a)) {}
  ~FileParts() {
    // The lists and the anchor map live in the scratch arena.
    signature_map.release(allocator);
    class_map.release(allocator);
    if (sets_made) release_local_name_sets(allocator, sets);
    arena_deinit(scratch);
  }
  FileParts(const FileParts&) = delete;
  FileParts& operator=(const FileParts&) = delete;
};

}  // namespace

CheckerContext make_checker_context(const ClosedIndex& index) {
  CheckerContext context;
  if (index.variables_closed) context.assigned_globals = &index.assigned_globals;
  if (index.names_closed) {
    context.defined_functions = &index.defined_functions;
    context.defined_classes = &index.defined_classes;
    context.defined_packages = &index.defined_packages;
  }
  if (index.closed_option) {
    context.signatures = &index.signatures;
    context.duplicate_functions = &index.duplicate_functions;
  }
  context.closed_option = index.closed_option;
  context.mentions_typehints = index.mentions_typehints;
  context.names_closed = index.names_closed;
  context.variables_closed = index.variables_closed;
  return context;
}

bool text_mentions_typehints(std::string_view text) { return text.find("typehints") != std::string_view::npos; }

Err map_signatures(AllocatorRef a, const List<SignatureRecord>& records, NameSet& map) {
  if (records.count > UINT32_MAX) return Err::OutOfMemory;
  for (uint64_t i = 0; i < records.count; ++i) {
    if (map.contains(records[i].lowercased_name)) continue;
    VESK_TRY(map.put(a, records[i].lowercased_name, uint32_t(i)));
  }
  return Err::Ok;
}

Err map_classes(AllocatorRef a, const List<ClassSignature>& classes, NameSet& map) {
  if (classes.count > UINT32_MAX) return Err::OutOfMemory;
  for (uint64_t i = 0; i < classes.count; ++i) {
    if (map.contains(classes[i].lowercased_name)) continue;
    VESK_TRY(map.put(a, classes[i].lowercased_name, uint32_t(i)));
  }
  return Err::Ok;
}

uint32_t first_class_row(const SourceNode& root) {
  uint32_t first = 0xFFFFFFFF;
  if (ts_node_is_null(root.node)) return first;
  for (SourceNode child : named_children(root)) {
    if (!is_kind(child, NodeKind::ClassDefinition)) continue;
    uint32_t row = ts_node_start_point(child.node).row;
    if (row < first) first = row;
  }
  return first;
}

uint64_t root_text_length(const SourceNode& root) {
  return ts_node_is_null(root.node) ? 0 : node_text(root).size();
}

Err collect_duplicate_definitions(AllocatorRef a, const LoadedFile* files, uint64_t count,
                                  const std::string_view* paths, List<DuplicateDefinition>& out) {
  Arena scratch = make_arena(a);
  struct Release {
    Arena& arena;
    ~Release() { arena_deinit(arena); }
  } release{scratch};
  AllocatorRef s = arena_allocator(scratch);
  // Each lowered name maps to the index of its first definition in `first`,
  // or to kReported once its entry is made.
  constexpr uint32_t kReported = UINT32_MAX;
  struct First {
    std::string_view name;
    uint64_t file;
    uint32_t line;
  };
  List<First> first;
  NameSet seen;
  for (uint64_t i = 0; i < count; ++i) {
    const SourceNode& root = files[i].root;
    if (!clean_tree(root)) continue;
    List<SignatureRecord> records;
    VESK_TRY(collect_signatures(s, root, records));
    for (const SignatureRecord& r : records) {
      const uint32_t* at = seen.find(r.lowercased_name);
      if (at == nullptr) {
        if (first.count >= kReported) return Err::OutOfMemory;
        if (!first.push(s, First{r.name, i, r.line})) return Err::OutOfMemory;
        VESK_TRY(seen.put(s, r.lowercased_name, uint32_t(first.count - 1)));
        continue;
      }
      if (*at == kReported) continue;
      const First f = first[*at];
      bool ok = true;
      std::string_view name = copy_text(a, f.name, &ok);
      if (!ok) return Err::OutOfMemory;
      if (!out.push(a, DuplicateDefinition{name, paths[f.file], paths[i], f.line, r.line})) return Err::OutOfMemory;
      VESK_TRY(seen.put(s, r.lowercased_name, kReported));
    }
  }
  return Err::Ok;
}

Err raise_duplicate_definition(AllocatorRef a, FindingsList& findings, std::string_view path,
                               const SourceNode& root, const DuplicateDefinition& entry) {
  SourceNode at = root;
  if (!ts_node_is_null(root.node)) {
    for (SourceNode child : named_children(root)) {
      if (is_kind(child, NodeKind::LoadStatement)) {
        at = child;
        break;
      }
    }
  }
  VESK_TRY(raise_finding_at(findings, a, Explanation::TypeDuplicateFunc, path, at,
                            {"loading this file defines ", entry.name,
                             "() twice \xE2\x80\x94 Error (C22), the program cannot start"}));
  char first_line[21];
  char second_line[21];
  return raise_finding_at(findings, a, Explanation::TypeDuplicateFuncNote, path, at,
                          {entry.name, "() is defined at ", entry.first_path, ":",
                           decimal(first_line, uint64_t(entry.first_line) + 1), " and again at ",
                           entry.second_path, ":", decimal(second_line, uint64_t(entry.second_line) + 1)});
}

Err check_unit(AllocatorRef a, const SourceNode& root, std::string_view path, FindingsList& findings,
               const CheckerContext& context, const CheckNameLists& names, const InsertionMap& map) {
  const uint64_t first_finding = findings.count;
  const bool has_tree = !ts_node_is_null(root.node);
  FileParts parts(a);
  FilePasses file;
  file.allocator = a;
  file.scratch = arena_allocator(parts.scratch);
  file.findings = &findings;
  file.path = path;
  file.names = &names;
  file.context = &context;

  // 1-2. The local-kind pre-pass.
  parts.sets_made = true;
  VESK_TRY(init_local_name_sets(a, parts.sets));
  file.sets = &parts.sets;
  if (has_tree) VESK_TRY(classify_locals(a, root, parts.sets));

  // 3. The lint walk.
  if (has_tree) VESK_TRY(run_lint_pass(root, file));

  // 4. "typehints" anywhere in the parsed text, comments and strings too.
  file.file_mentions_typehints = text_mentions_typehints(root.source);

  // 5. The plain functions, the first of each name in the map.
  List<SignatureRecord> signatures;
  if (has_tree) VESK_TRY(collect_signatures(file.scratch, root, signatures));
  VESK_TRY(map_signatures(a, signatures, parts.signature_map));
  file.signatures = &signatures;
  file.signature_map = &parts.signature_map;

  // 6. The duplicate definitions the unit's loads bring together.
  for (uint64_t i = 0; i < context.duplicate_definition_count; ++i) {
    VESK_TRY(raise_duplicate_definition(a, findings, path, root, context.duplicate_definitions[i]));
  }

  // 7. The classes, the first of each name in the map.
  List<ClassSignature> classes;
  if (has_tree) VESK_TRY(collect_class_signatures(file.scratch, root, classes));
  VESK_TRY(map_classes(a, classes, parts.class_map));
  file.classes = &classes;
  file.class_map = &parts.class_map;

  // 8. The row of the file's first class.
  file.first_class_row = first_class_row(root);

  // 9. The anchors.
  AnchorMap anchors;
  if (has_tree) VESK_TRY(collect_anchors(file.scratch, root, anchors));
  file.anchors = &anchors;

  // 10. The length of the root's text range.
  file.text_length = root_text_length(root);

  // 11. The type walk.
  if (has_tree) VESK_TRY(run_type_pass(root, file));

  // 12. What the call made goes with `parts`. 13. Columns of a rewritten file
  // count bytes of the file as written.
  if (map.count != 0 && findings.count > first_finding) {
    convert_finding_columns(findings, first_finding, root.source, map);
  }
  return Err::Ok;
}

}  // namespace vesk::check
