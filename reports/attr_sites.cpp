// The attribute sites of `attrs`, the site line, and the count lines of
// `attrs` and `migrate`.
#include "reports/attr_sites.h"

#include "compiler/compile_stats.h"
#include "compiler/node_util.h"
#include "front/node_kinds.h"
#include "platform/stderr_lock.h"
#include "reports/site_compile.h"

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk {

namespace {

bool is_parameter(const FunctionRecord& function, std::string_view name) {
  for (std::string_view parameter : function.param_names) {
    if (names_equal(parameter, name)) return true;
  }
  return false;
}

// The folded spelling of a name (ASCII capitals made small), the key under
// which one class's attributes are found.
std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = char(ascii_lower(static_cast<unsigned char>(c)));
  return key;
}

// One class's attributes by folded name: for each name, the attributes (their
// positions in layout order) that a site of it belongs to, and each
// attribute's declarations and uses in the order they are met.
struct ClassSites {
  std::unordered_map<std::string, std::vector<uint32_t>> declared;  // names that are looked for in the body
  std::unordered_map<std::string, std::vector<uint32_t>> used;      // names that are looked for in the methods
  std::vector<std::vector<SiteRecord>> declarations, uses;
};

// Calls `visit` on every identifier below `node` (the node included) that
// can be a bare use in a method: member names and callees are none. The
// order is that of an explicit stack, children pushed first to last.
template <typename Visit>
ErrorCode walk_bare_identifiers(const SourceNode& node, AllocatorRef allocator, Visit visit) {
  List<SourceNode> stack;
  auto same = [](SourceNode child) { return child; };
  uint64_t& steps = compile_stats().attr_sites;
  ErrorCode error = stack.push(allocator, node) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  while (error == ErrorCode::Ok && stack.count > 0) {
    SourceNode n = stack.items[--stack.count];
    ++steps;
    switch (node_kind(n)) {
      case NodeKind::Symbol:
        break;
      case NodeKind::Identifier:
        error = visit(n);
        break;
      case NodeKind::MemberExpression:
        if (named_count(n) > 0 && !stack.push(allocator, named(n, 0))) error = ErrorCode::OutOfMemory;
        break;
      case NodeKind::CallExpression: {
        if (named_count(n) == 0) break;
        error = push_named_children_from(stack, allocator, n, 1, same);
        SourceNode callee = named(n, 0);
        if (error == ErrorCode::Ok && is_kind(callee, NodeKind::MemberExpression) && named_count(callee) > 0 &&
            !stack.push(allocator, named(callee, 0))) {
          error = ErrorCode::OutOfMemory;
        }
        break;
      }
      default:
        error = push_named_children_from(stack, allocator, n, 0, same);
        break;
    }
  }
  stack.release(allocator);
  return error;
}

SiteRecord site_of(const SourceNode& identifier, uint8_t flags) {
  SiteRecord site;
  site.file_source = identifier.source;
  site.site_text = node_text(identifier);
  site.offset = start_byte(identifier);
  site.is_write = flags;
  site.is_first = flags;
  return site;
}

// The sites of one class: its body is read once for declarations (statements
// before the first method that are a bare name or an assignment to it) and
// each method's statements once for uses, whatever the number of attributes.
// Throws std::bad_alloc; OutOfMemory from the walks.
ErrorCode collect_class_sites(const ProgramBuilder& b, const ClassRecord& klass, List<SiteRecord>& sites,
                              AllocatorRef allocator) {
  ClassSites found;
  const uint64_t count = klass.attributes.count;
  found.declarations.resize(count);
  found.uses.resize(count);
  bool any = false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name = klass.attributes[i].name;
    if (name.empty()) continue;
    if (name[0] == '@') {
      if (name.size() == 1) continue;
      name.remove_prefix(1);
    } else {
      found.declared[folded(name)].push_back(uint32_t(i));
    }
    found.used[folded(name)].push_back(uint32_t(i));
    any = true;
  }
  if (!any) return ErrorCode::Ok;
  uint64_t& steps = compile_stats().attr_sites;
  if (!found.declared.empty()) {
    for (SourceNode child : named_children(klass.definition)) {
      ++steps;
      if (is_kind(child, NodeKind::FunctionDefinition)) break;
      if (!is_kind(child, NodeKind::ExpressionStatement) || named_count(child) == 0) continue;
      SourceNode candidate = named(child, 0);
      if (is_kind(candidate, NodeKind::AssignmentExpression) && named_count(candidate) > 0) {
        candidate = named(candidate, 0);
      }
      if (!is_kind(candidate, NodeKind::Identifier)) continue;
      auto owners = found.declared.find(folded(node_text(candidate)));
      if (owners == found.declared.end()) continue;
      for (uint32_t i : owners->second) found.declarations[i].push_back(site_of(candidate, 1));
    }
  }
  for (uint32_t method : klass.methods) {
    if (method >= b.functions.count) continue;
    const FunctionRecord& function = b.functions[method];
    for (const SourceNode& statement : function.statements) {
      VESK_TRY(walk_bare_identifiers(statement, allocator, [&](const SourceNode& n) {
        std::string_view text = node_text(n);
        if (text.empty()) return ErrorCode::Ok;
        auto owners = found.used.find(folded(text));
        if (owners == found.used.end() || is_parameter(function, text)) return ErrorCode::Ok;
        for (uint32_t i : owners->second) found.uses[i].push_back(site_of(n, 0));
        return ErrorCode::Ok;
      }));
    }
  }
  // Attribute by attribute in layout order: its declarations, then its uses.
  for (uint64_t i = 0; i < count; ++i) {
    for (const std::vector<SiteRecord>* list : {&found.declarations[i], &found.uses[i]}) {
      for (const SiteRecord& site : *list) {
        if (!sites.push(allocator, site)) return ErrorCode::OutOfMemory;
      }
    }
  }
  return ErrorCode::Ok;
}

ErrorCode collect_in_builder(const ProgramBuilder& b, List<SiteRecord>& sites, AllocatorRef allocator) {
  try {
    for (const ClassRecord& klass : b.classes) VESK_TRY(collect_class_sites(b, klass, sites, allocator));
  } catch (const std::bad_alloc&) {
    return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode walk_attr_uses(const FunctionRecord& function, std::string_view name, const SourceNode& node,
                         List<SiteRecord>& sites, AllocatorRef allocator) {
  return walk_bare_identifiers(node, allocator, [&](const SourceNode& n) {
    std::string_view text = node_text(n);
    if (text.empty() || !names_equal(text, name) || is_parameter(function, text)) return ErrorCode::Ok;
    return sites.push(allocator, site_of(n, 0)) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  });
}

ErrorCode collect_attr_sites(const LoadedFile* files, uint32_t count, AllocatorRef allocator, SiteArray* out) {
  *out = SiteArray{};
  SiteCompile compile;
  ErrorCode error = start_site_compile(compile, allocator, files, count, false);
  List<SiteRecord> sites;
  AllocatorRef scratch = arena_allocator(compile.arena);
  if (error == ErrorCode::Ok) error = collect_in_builder(compile.builder, sites, scratch);
  // A site in a text the compile made (and frees with its arena) keeps its
  // name; its file is none of the loaded ones.
  for (uint64_t i = 0; error == ErrorCode::Ok && i < sites.count; ++i) {
    SiteRecord& site = sites[i];
    if (lies_in_loaded_source(files, count, site.file_source)) continue;
    bool ok = true;
    site.site_text = copy_text(allocator, site.site_text, &ok);
    site.file_source = std::string_view();
    if (!ok) error = ErrorCode::OutOfMemory;
  }
  if (error == ErrorCode::Ok) error = copy_out_list(sites, allocator, &out->items);
  if (error == ErrorCode::Ok) out->count = sites.count;
  end_site_compile(compile, allocator, error);
  return error;
}

std::string_view site_file_name(const LoadedProgram& program, std::string_view source) {
  std::string_view name;
  const uint64_t count = program.files.count < program.display_names.count ? program.files.count
                                                                          : program.display_names.count;
  for (uint64_t i = 0; i < count; ++i) {
    if (program.files[i].root.source.data() == source.data()) name = program.display_names[i];
  }
  return name;
}

ErrorCode print_site_line(Writer& out, std::string_view file, uint32_t number, std::string_view text) {
  VESK_TRY(writer_write(out, file));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write_u64(out, number));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write(out, text));
  return writer_write_byte(out, '\n');
}

namespace {

void print_count_line(std::string_view head, uint64_t count) {
  StderrLock lock;
  writer_write(lock.writer(), head);
  writer_write_u64(lock.writer(), count);
  writer_write(lock.writer(), " site(s)\n");
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void print_attrs_count(uint64_t count) { print_count_line("attrs: ", count); }

void print_migrate_count(uint64_t count) { print_count_line("migrate: ", count); }

std::string_view migrate_site_text(std::string_view excerpt) {
  size_t n = 0;
  while (n < excerpt.size() && is_name_byte(excerpt[n])) ++n;
  return excerpt.substr(0, n);
}

ErrorCode print_migrate_sites(Writer& out, const LoadedProgram& program, const RefusalRecord* refusals,
                              uint64_t refusal_count, uint64_t* count) {
  *count = 0;
  for (uint64_t i = 0; i < refusal_count; ++i) {
    const RefusalRecord& refusal = refusals[i];
    if (!is_rule_a_cause(refusal.cause)) continue;
    std::string_view file = site_file_name(program, refusal.source);
    std::string_view name = migrate_site_text(refusal.excerpt);
    if (file.empty() || name.empty()) continue;
    VESK_TRY(print_site_line(out, file, refusal.start, name));
    ++*count;
  }
  return ErrorCode::Ok;
}

bool is_rule_a_cause(std::string_view cause) { return cause.find("(Rule A)") != std::string_view::npos; }

}  // namespace vesk
