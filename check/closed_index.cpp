#include "check/closed_index.h"

#include "check/syntax.h"
#include "front/node_kinds.h"
#include "platform/ascii.h"

namespace vesk::check {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Whether `text[0, end)` ends with `word` (lower case), ASCII case ignored.
bool ends_with_word(std::string_view text, uint64_t end, std::string_view word) {
  if (end < word.size()) return false;
  return equal_ignoring_ascii_case(text.substr(end - word.size(), word.size()), word);
}

constexpr std::string_view kLoadlibWords[] = {"loadlib", "loadlibfile", "eval"};
constexpr std::string_view kAdmitWords[] = {"admitfile", "admitcode", "replacefile", "replacecode",
                                            "admitapp",  "replaceapp", "admitstart"};

Err push_lowered(AllocatorRef a, std::string_view text, List<std::string_view>& out) {
  bool ok = false;
  std::string_view copy = lowered_copy(a, text, &ok);
  if (!ok || !out.push(a, copy)) return Err::OutOfMemory;
  return Err::Ok;
}

// Reads the argument of one eval( from `at` (just after the "("): the name
// it assigns, or the empty text when it is no readable assignment.
std::string_view eval_assigned_name(std::string_view text, uint64_t at) {
  uint64_t n = text.size();
  uint64_t i = at;
  auto at_line_end = [&] { return i >= n || text[i] == '\n'; };
  while (!at_line_end() && is_blank(text[i])) ++i;
  if (at_line_end() || (text[i] != '"' && text[i] != '\'')) return {};
  ++i;
  while (!at_line_end() && is_blank(text[i])) ++i;
  uint64_t start = i;
  if (!at_line_end() && (text[i] == '$' || text[i] == '@')) ++i;
  if (at_line_end() || !(is_letter(text[i]) || text[i] == '_')) return {};
  while (!at_line_end() && is_name_char(text[i])) ++i;
  uint64_t end = i;
  while (!at_line_end() && is_blank(text[i])) ++i;
  if (at_line_end() || text[i] != '=') return {};
  if (i + 1 < n && text[i + 1] == '=') return {};
  return text.substr(start, end - start);
}

// The unit-wide reason is the first one met.
void record_reason(ClosedIndex& index, std::string_view reason) {
  if (index.not_closed_reason.empty()) index.not_closed_reason = reason;
}
// A flag keeps the reason that first cleared it, and stays cleared.
void clear_names(ClosedIndex& index, std::string_view reason) {
  if (index.names_closed) index.names_reason = reason;
  index.names_closed = false;
}
void clear_variables(ClosedIndex& index, std::string_view reason) {
  if (index.variables_closed) index.variables_reason = reason;
  index.variables_closed = false;
}
void clear_both(ClosedIndex& index, std::string_view reason) {
  clear_names(index, reason);
  clear_variables(index, reason);
  record_reason(index, reason);
}

// Runs `visit` over `node` and every named node below it in pre-order and
// stops at the first error it returns; `visit(n, &descend)` may keep the walk
// from going below `n`.
template <typename Visit>
Err walk_collect(const SourceNode& node, Visit&& visit) {
  Err err = Err::Ok;
  walk_named_tree(node, [&](const SourceNode& n) {
    if (err != Err::Ok) return false;
    bool descend = true;
    err = visit(n, &descend);
    return err == Err::Ok && descend;
  });
  return err;
}

Err add_all(AllocatorRef a, NameSet& set, const List<std::string_view>& names) {
  for (std::string_view name : names) VESK_TRY(set.add_lowered_view(a, name));
  return Err::Ok;
}

}  // namespace

RawTextFacts scan_raw_text(std::string_view text) {
  RawTextFacts facts;
  uint64_t n = text.size();
  for (uint64_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == 't' && !facts.mentions_typehints && text.compare(i, 9, "typehints") == 0) {
      facts.mentions_typehints = true;
    }
    if (c != '(') continue;
    // Only the blanks right before this "(" are walked back over, and no
    // other "(" walks over them: the scan stays linear.
    uint64_t end = i;
    while (end > 0 && is_blank(text[end - 1])) --end;
    for (std::string_view w : kLoadlibWords) {
      if (ends_with_word(text, end, w)) facts.calls_loadlib_or_eval = true;
    }
    for (std::string_view w : kAdmitWords) {
      if (ends_with_word(text, end, w)) facts.admits_code = true;
    }
  }
  return facts;
}

Err scan_eval_assignments(AllocatorRef a, std::string_view text, List<std::string_view>& names, bool* unreadable) {
  uint64_t n = text.size();
  uint64_t i = 0;
  while (i + 4 <= n) {
    if (!equal_ignoring_ascii_case(text.substr(i, 4), "eval") || (i > 0 && is_name_char(text[i - 1]))) {
      ++i;
      continue;
    }
    uint64_t j = i + 4;
    while (j < n && is_blank(text[j])) ++j;
    if (j >= n || text[j] != '(') {
      ++i;
      continue;
    }
    std::string_view name = eval_assigned_name(text, j + 1);
    if (name.empty()) {
      *unreadable = true;
    } else {
      VESK_TRY(push_lowered(a, name, names));
    }
    i = j + 1;
  }
  return Err::Ok;
}

bool unit_runs(const LoadedFile* files, uint64_t count) {
  // A definition that does not close takes what follows it into its body, so
  // a statement after it is no top level. Every closing word of the grammar
  // closes (endfunc and endclass as well as end and "}"): a statement after
  // `endfunc` stands at the top level as surely as one after `end`.
  const FieldIds& f = field_ids();
  for (uint64_t i = 0; i < count; ++i) {
    bool in_body = false;
    bool after_open_class = false;
    for (SourceNode child : named_children(files[i].root)) {
      NodeKind kind = node_kind(child);
      if (kind == NodeKind::Comment || kind == NodeKind::LoadStatement) continue;
      if (kind == NodeKind::ClassDefinition || is_check_kind(child, CheckKind::PackageDefinition)) {
        if (!closes_block(child)) in_body = after_open_class = true;
        continue;
      }
      if (kind == NodeKind::FunctionDefinition) {
        if (!after_open_class && same_name(node_text(field_child(child, f.name)), "main")) return true;
        if (!closes_block(child)) in_body = true;
        continue;
      }
      if (!in_body) return true;
    }
  }
  return false;
}

Err collect_function_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out) {
  TSFieldId name = field_ids().name;
  return walk_collect(node, [&](const SourceNode& n, bool*) {
    if (!is_kind(n, NodeKind::FunctionDefinition) && !is_kind(n, NodeKind::ClassDefinition)) return Err::Ok;
    SourceNode id = field_child(n, name);
    return ts_node_is_null(id.node) ? Err::Ok : push_lowered(a, node_text(id), out);
  });
}

Err collect_assigned_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out) {
  return walk_collect(node, [&](const SourceNode& n, bool* descend) {
    switch (node_kind(n)) {
      case NodeKind::ClassDefinition:
      case NodeKind::BraceExpression:
      case NodeKind::AnonymousFunction:
      case NodeKind::FunctionDefinition:
        *descend = false;
        return Err::Ok;
      case NodeKind::ForStatement:
      case NodeKind::AssignmentExpression:
      case NodeKind::GiveStatement: {
        SourceNode target{ts_node_named_child(n.node, 0), n.source};
        if (is_kind(target, NodeKind::Identifier)) return push_lowered(a, node_text(target), out);
        return Err::Ok;
      }
      default:
        return Err::Ok;
    }
  });
}

Err collect_class_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out) {
  TSFieldId name = field_ids().name;
  return walk_collect(node, [&](const SourceNode& n, bool*) {
    if (!is_kind(n, NodeKind::ClassDefinition)) return Err::Ok;
    SourceNode id = field_child(n, name);
    return ts_node_is_null(id.node) ? Err::Ok : push_lowered(a, node_text(id), out);
  });
}

namespace {

// The package name of a "package_definition": the identifiers of its
// qualified name lowered and joined by ".", appended to `out`; nothing when
// the qualified name is missing or holds anything but identifiers.
Err push_package_name(AllocatorRef a, const SourceNode& n, List<std::string_view>& out) {
  SourceNode qualified{TSNode{}, n.source};
  for (SourceNode c : named_children(n)) {
    if (is_check_kind(c, CheckKind::QualifiedIdentifier)) {
      qualified = c;
      break;
    }
  }
  if (ts_node_is_null(qualified.node)) return Err::Ok;
  // The parts are measured first, so the joined name is made in one block.
  uint64_t length = 0;
  uint64_t parts = 0;
  for (SourceNode part : named_children(qualified)) {
    if (!is_kind(part, NodeKind::Identifier)) return Err::Ok;
    length += node_text(part).size();
    ++parts;
  }
  if (parts == 0 || length == 0) return Err::Ok;
  length += parts - 1;
  char* joined = static_cast<char*>(a.alloc(length, 0));
  if (joined == nullptr) return Err::OutOfMemory;
  uint64_t k = 0;
  for (SourceNode part : named_children(qualified)) {
    if (k != 0) joined[k++] = '.';
    for (char c : node_text(part)) joined[k++] = ascii_lower(c);
  }
  if (!out.push(a, std::string_view(joined, length))) return Err::OutOfMemory;
  return Err::Ok;
}

// What the four collectors find in one file, gathered in one walk: the
// index reads every file's tree once. `want_names` and `want_assigned` skip
// what a cleared flag would throw away.
struct UnitNames {
  List<std::string_view> functions, assigned, classes, packages;
};

Err collect_file_names(AllocatorRef a, const SourceNode& root, bool want_names, bool want_assigned, UnitNames& out) {
  TSFieldId name = field_ids().name;
  Err err = Err::Ok;
  // The state handed down is whether the node lies in a class, function,
  // anonymous function or brace expression, where no global is assigned.
  walk_below_with_state(root, true, false, [&](const SourceNode& n, bool inside, uint32_t, bool& children_inside) {
    if (err != Err::Ok) return false;
    switch (node_kind(n)) {
      case NodeKind::ClassDefinition:
      case NodeKind::FunctionDefinition: {
        children_inside = true;
        SourceNode id = field_child(n, name);
        if (want_names && !ts_node_is_null(id.node)) {
          err = push_lowered(a, node_text(id), out.functions);
          if (err == Err::Ok && is_kind(n, NodeKind::ClassDefinition)) err = push_lowered(a, node_text(id), out.classes);
        }
        break;
      }
      case NodeKind::BraceExpression:
      case NodeKind::AnonymousFunction:
        children_inside = true;
        break;
      case NodeKind::ForStatement:
      case NodeKind::AssignmentExpression:
      case NodeKind::GiveStatement:
        if (want_assigned && !inside) {
          SourceNode target{ts_node_named_child(n.node, 0), n.source};
          if (is_kind(target, NodeKind::Identifier)) err = push_lowered(a, node_text(target), out.assigned);
        }
        break;
      default:
        if (want_names && is_check_kind(n, CheckKind::PackageDefinition)) err = push_package_name(a, n, out.packages);
        break;
    }
    return err == Err::Ok;
  });
  return err;
}

}  // namespace

Err collect_package_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out) {
  return walk_collect(node, [&](const SourceNode& n, bool*) {
    return is_check_kind(n, CheckKind::PackageDefinition) ? push_package_name(a, n, out) : Err::Ok;
  });
}

Err build_closed_index(AllocatorRef a, const LoadedFile* files, uint64_t count, uint32_t unread_files, bool closed,
                       ClosedIndex& out) {
  out = ClosedIndex{};
  out.closed_option = closed;
  if (unread_files != 0) clear_both(out, kReasonUnreadFile);
  if (count == 0) return Err::Ok;
  if (!closed && !unit_runs(files, count)) clear_both(out, kReasonLibrary);

  // The names wait until every file is done: a later file may still clear
  // a flag, and then its set stays empty.
  UnitNames names;
  ReleaseOnExit<std::string_view> release_functions(a, names.functions), release_assigned(a, names.assigned),
      release_classes(a, names.classes), release_packages(a, names.packages);
  for (uint64_t i = 0; i < count; ++i) {
    const SourceNode& root = files[i].root;
    bool parsed = !ts_node_is_null(root.node) && !ts_node_has_error(root.node);
    RawTextFacts raw = scan_raw_text(root.source);
    if (raw.mentions_typehints) out.mentions_typehints = true;
    bool unreadable_eval = false;
    if (parsed) {
      VESK_TRY(scan_eval_assignments(a, root.source, names.assigned, &unreadable_eval));
      VESK_TRY(collect_file_names(a, root, out.names_closed, out.variables_closed, names));
    }
    if (!parsed) clear_both(out, kReasonUnparsed);
    if (!closed && out.names_closed) {
      if (raw.admits_code) {
        clear_names(out, kReasonAdmits);
        record_reason(out, kReasonAdmits);
      } else if (raw.calls_loadlib_or_eval) {
        clear_names(out, kReasonLoadlibOrEval);
        record_reason(out, kReasonLoadlibOrEval);
      }
    }
    if (!closed && unreadable_eval) clear_variables(out, kReasonUnreadEval);
  }

  if (out.names_closed) {
    VESK_TRY(add_all(a, out.defined_functions, names.functions));
    VESK_TRY(add_all(a, out.defined_classes, names.classes));
    VESK_TRY(add_all(a, out.defined_packages, names.packages));
  }
  if (out.variables_closed) VESK_TRY(add_all(a, out.assigned_globals, names.assigned));
  return Err::Ok;
}

}  // namespace vesk::check
