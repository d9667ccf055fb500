// The front end of one file: registers the functions, classes, class-body
// statements and top-level statements that the file defines. No code is
// compiled here; bodies are compiled later for all files at once.
#include "compiler/front/front.h"

#include <algorithm>

#include "compiler/core.h"
#include "compiler/front/declaration_index.h"
#include "compiler/front/dialect_records.h"
#include "compiler/front/lambdas.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

bool is_end_word_statement(const SourceNode& n) {
  if (!is_kind(n, NodeKind::ExpressionStatement) || named_count(n) != 1) return false;
  SourceNode id = named(n, 0);
  if (!is_kind(id, NodeKind::Identifier)) return false;
  Text t = node_text(id);
  return names_equal(t, "end") || names_equal(t, "endfunc") || names_equal(t, "endclass") ||
         names_equal(t, "endpackage") || names_equal(t, "endfunction");
}

// Walks the named children of the root in document order; definitions and
// private sections are entered (their items follow them). A cursor walk:
// deeply nested definitions stay off the C stack, and the thousands of
// children of an error node cost one step each.
Err index_declarations(ProgramBuilder& b, const SourceNode& root, List<DeclarationItem>& items) {
  Err error = Err::Ok;
  walk_named_below(root, [&](const SourceNode& c) {
    if (error != Err::Ok) return false;
    Text type = node_type_name(c);
    if (type == "comment" || type == "identifier" || type == "param_list" || type == "qualified_identifier" ||
        type == "class_parent") {
      return false;
    }
    if (is_end_word_statement(c)) return false;
    uint8_t kind = kStatementItem;
    bool enter = false;
    if (type == "function_definition" && !is_nameless_definition(c)) {
      kind = kFunctionItem;
      enter = true;
    } else if (type == "class_definition") {
      kind = kClassItem;
      enter = true;
    } else if (type == "private_section") {
      enter = true;
    }
    if (!items.push(b.allocator, DeclarationItem{c, start_byte(c), kind})) error = Err::OutOfMemory;
    return enter && error == Err::Ok;
  });
  return error;
}

bool is_private_marker(const SourceNode& n) {
  if (is_kind(n, NodeKind::PrivateSection)) return true;
  if (!is_kind(n, NodeKind::ExpressionStatement) || named_count(n) != 1) return false;
  SourceNode id = named(n, 0);
  return is_kind(id, NodeKind::Identifier) && names_equal(node_text(id), "private");
}

Err add_attribute_if_new(ProgramBuilder& b, ClassRecord& k, Text name) {
  if (name.empty() || name[0] == '$') return Err::Ok;
  bool known = false;
  VESK_TRY(class_has_attribute(b, k, name, &known));
  if (known) return Err::Ok;
  return k.attributes.push(b.allocator, AttributeEntry{name, 0, 0}) ? Err::Ok : Err::OutOfMemory;
}

// The names that a class-level statement assigns, outside nested
// definitions, anonymous functions, brace blocks and `new` expressions.
Err collect_assigned_attributes(ProgramBuilder& b, ClassRecord& k, const SourceNode& start) {
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  if (!stack.push(b.allocator, start)) return Err::OutOfMemory;
  while (!stack.empty()) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    Text type = node_type_name(n);
    if (type == "private_section" || type == "brace_expression" || type == "class_definition" ||
        type == "anonymous_function" || type == "function_definition" || type == "new_expression") {
      continue;
    }
    SourceNode target = (type == "assignment_expression" && named_count(n) > 0) ? named(n, 0) : comparison_target(n);
    Text name;
    if (!is_null(target)) {
      if (is_kind(target, NodeKind::Identifier)) {
        name = node_text(target);
      } else if (is_kind(target, NodeKind::MemberExpression) && named_count(target) == 2) {
        Text object = node_text(named(target, 0));
        if ((object == "this" || object == "self") && is_kind(named(target, 1), NodeKind::Identifier)) {
          name = node_text(named(target, 1));
        }
      }
    }
    if (type == "for_statement" && !has_child_token(n, "in") && is_kind(named(n, 0), NodeKind::Identifier)) {
      name = node_text(named(n, 0));
    }
    VESK_TRY(add_attribute_if_new(b, k, name));
    if (!push_named_children_reversed(n, [&](const SourceNode& c) { return stack.push(b.allocator, c); })) {
      return Err::OutOfMemory;
    }
  }
  return Err::Ok;
}

// Notes that the function (bit 1) or method (bit 2) of this name yields a
// maybe; names are kept in lower case.
Err declare_maybe_function(ProgramBuilder& b, Text name, uint32_t bit) {
  if (name.empty() || name.size() > 256) return Err::Ok;
  char lowered[256];
  for (size_t i = 0; i < name.size(); ++i) lowered[i] = char(ascii_lower(uint8_t(name[i])));
  Text key = join_texts(b.allocator, {Text(lowered, name.size())});
  if (key.empty()) return Err::OutOfMemory;
  const uint32_t* flags = b.maybe_functions.find(key);
  return b.maybe_functions.put(b.allocator, key, (flags == nullptr ? 0 : *flags) | bit) ? Err::Ok : Err::OutOfMemory;
}

// In an admission that replaces: the program's class of this name, which
// the definition replaces (not one this admission replaced already).
Optional<uint16_t> class_to_replace(const ProgramBuilder& b, Text name) {
  if (!b.admission_compile || !b.replace_classes) return {};
  for (uint64_t i = 0; i < b.classes_before && i < b.classes.count; ++i) {
    if (!names_equal(b.classes[i].name, name)) continue;
    for (const ReplacedClassEntry& e : b.replaced_classes) {
      if (e.class_index == i) return {};
    }
    return Optional<uint16_t>::of(uint16_t(i));
  }
  return {};
}

// Keeps what the program's class held and empties its record for the new
// definition; its method list stays, the new methods come after the old.
Err start_replacing_class(ProgramBuilder& b, uint16_t index, ClassRecord& k) {
  const ClassRecord& old = b.classes[index];
  ReplacedClassEntry e;
  if (!e.old_attributes.reserve(b.allocator, old.attributes.count) ||
      !e.old_methods.reserve(b.allocator, old.methods.count)) {
    return Err::OutOfMemory;
  }
  for (const AttributeEntry& a : old.attributes) e.old_attributes.push(b.allocator, a.name);
  for (uint32_t m : old.methods) e.old_methods.push(b.allocator, m);
  e.old_attrs_function = old.attrs_function.present ? old.attrs_function.value : kNoIndex;
  e.old_has_attrs = old.attrs_function.present;
  e.class_index = index;
  e.old_parent = old.parent.present ? old.parent.value : 0xFFFF;
  e.old_has_parent = old.parent.present;
  if (!b.replaced_classes.push(b.allocator, e)) return Err::OutOfMemory;
  // The method list is copied: the saved copy of the program's records
  // keeps the old one untouched for a roll-back.
  List<uint32_t> methods;
  if (!methods.reserve(b.allocator, old.methods.count + 4)) return Err::OutOfMemory;
  for (uint32_t m : old.methods) methods.push(b.allocator, m);
  k.methods = methods;
  k.index = index;
  return Err::Ok;
}

// Pass 1: one class record per class definition.
Err make_class_record(ProgramBuilder& b, const SourceNode& def, uint16_t* made) {
  ClassRecord k;
  k.name = node_text(named(def, 0));
  // An app's classes live under the app's name.
  if (!b.app_name.empty()) VESK_TRY(qualified_name_text(b.allocator, b.app_name, k.name, &k.name));
  k.definition = def;
  k.index = uint16_t(b.classes.count);
  k.is_record = is_record_header(b, def) ? 1 : 0;
  Optional<uint16_t> replaced = class_to_replace(b, k.name);
  if (replaced.present) VESK_TRY(start_replacing_class(b, replaced.value, k));
  if (!replaced.present && b.classes.count >= 0xFFFF) return refuse_node(b, def);
  // Members: named children from 1 on, a private section opened one level.
  List<SourceNode> members;
  for (uint32_t i_at = 0; SourceNode m : named_children(def)) {
    uint32_t i = i_at++;
    if (i < 1) continue;
    if (is_kind(m, NodeKind::PrivateSection)) {
      for (SourceNode c : named_children(m)) {
        if (!members.push(b.allocator, c)) return Err::OutOfMemory;
      }
    } else if (!members.push(b.allocator, m)) {
      return Err::OutOfMemory;
    }
  }
  bool area = true;
  for (const SourceNode& m : members) {
    Text type = node_type_name(m);
    if (type == "function_definition" || type == "class_definition") {
      area = false;
      continue;
    }
    if (type == "class_parent") {
      k.parent_name = node_text(named(m, 0));
      continue;
    }
    bool marker = is_private_marker(m);
    if (area && !marker) {
      if (type != "expression_statement") {
        VESK_TRY(collect_assigned_attributes(b, k, m));
      } else if (named_count(m) > 0) {
        SourceNode first = named(m, 0);
        Text name;
        if (is_kind(first, NodeKind::Identifier)) {
          name = node_text(first);
        } else if (is_kind(first, NodeKind::AssignmentExpression) && is_kind(named(first, 0), NodeKind::Identifier)) {
          name = node_text(named(first, 0));
        }
        if (!name.empty() && !k.attributes.push(b.allocator, AttributeEntry{name, 0, 0})) return Err::OutOfMemory;
      }
    } else {
      area = marker;
    }
  }
  *made = k.index;
  if (replaced.present) {
    b.classes[replaced.value] = k;
    return Err::Ok;
  }
  return b.classes.push(b.allocator, k) ? Err::Ok : Err::OutOfMemory;
}

// Pass 2: a class-body statement adds attributes and joins "@@attrs".
Err add_class_body_statement(ProgramBuilder& b, uint32_t class_index, const SourceNode& statement) {
  VESK_TRY(collect_assigned_attributes(b, b.classes[class_index], statement));
  Text simple;
  if (is_kind(statement, NodeKind::ExpressionStatement) && named_count(statement) > 0) {
    SourceNode first = named(statement, 0);
    if (is_kind(first, NodeKind::Identifier)) {
      simple = node_text(first);
    } else if (is_kind(first, NodeKind::AssignmentExpression) && is_kind(named(first, 0), NodeKind::Identifier)) {
      simple = node_text(named(first, 0));
    }
  }
  if (!simple.empty() && is_strict_source(b, statement.source) && on_maybe_row(b, statement)) {
    if (!b.maybe_names.push(b.allocator, simple)) return Err::OutOfMemory;
  }
  bool known = false;
  if (!simple.empty()) VESK_TRY(class_has_attribute(b, b.classes[class_index], simple, &known));
  if (!simple.empty() && !known) {
    if (!b.classes[class_index].attributes.push(b.allocator, AttributeEntry{simple, 0, 0})) return Err::OutOfMemory;
  }
  if (!b.classes[class_index].attrs_function.present) VESK_TRY(make_attrs_function(b, class_index));
  FunctionRecord& attrs = b.functions[b.classes[class_index].attrs_function.value];
  return attrs.statements.push(b.allocator, statement) ? Err::Ok : Err::OutOfMemory;
}

// Registers one function definition; its index goes to `*index`.
Err register_function(ProgramBuilder& b, const SourceNode& def, Optional<uint16_t> class_index, uint32_t* index) {
  FunctionRecord f;
  f.name = node_text(named(def, 0));
  f.definition = def;
  if (class_index.present) {
    if (!f.param_names.push(b.allocator, Text("this")) || !f.param_kinds.push(b.allocator, kKindThis)) {
      return Err::OutOfMemory;
    }
  }
  f.body_from_child = 1;
  if (named_count(def) >= 2 && is_kind(named(def, 1), NodeKind::ParamList)) {
    f.body_from_child = 2;
    SourceNode params = named(def, 1);
    for (SourceNode p : named_children(params)) {
      Text name = node_text(p);
      uint8_t kind = 0;
      if (is_kind(p, NodeKind::TypedParameter)) {
        name = node_text(named(p, 1));
        Text type = node_text(named(p, 0));
        if (names_equal(type, "int") || names_equal(type, "number")) {
          kind = kKindNumber;
        } else if (names_equal(type, "list")) {
          kind = kKindList;
        } else if (names_equal(type, "string")) {
          kind = kKindText;
        }
      }
      if (!f.param_names.push(b.allocator, name) || !f.param_kinds.push(b.allocator, kind)) return Err::OutOfMemory;
    }
  }
  // An app's plain functions live under the app's name; methods keep theirs.
  if (!class_index.present && !b.app_name.empty()) {
    VESK_TRY(qualified_name_text(b.allocator, b.app_name, f.name, &f.name));
  }
  if (is_strict_source(b, def.source) && on_maybe_row(b, def)) {
    VESK_TRY(declare_maybe_function(b, f.name, class_index.present ? 2 : 1));
    f.declared_maybe = 1;
  }
  VESK_TRY(intern_name(b, f.name, &f.name_id));
  f.mask_id = uint32_t(b.functions.count);
  f.class_index = class_index;
  if (!b.functions.push(b.allocator, f)) return Err::OutOfMemory;
  *index = uint32_t(b.functions.count - 1);
  if (class_index.present && !b.classes[class_index.value].methods.push(b.allocator, *index)) {
    return Err::OutOfMemory;
  }
  return Err::Ok;
}

// The compile's top-level function "@@main", made at its first need;
// `definition` stands for it (its first statement, or a refused file).
Err make_top_level_function(ProgramBuilder& b, const SourceNode& definition) {
  if (b.top_level_function.present) return Err::Ok;
  FunctionRecord main;
  main.name = "@@main";
  VESK_TRY(intern_name(b, main.name, &main.name_id));
  main.definition = definition;
  main.body_from_child = kNoIndex;
  main.mask_id = uint32_t(b.functions.count);
  main.kinds_from_calls = 1;
  main.is_top_level = 1;
  if (!b.functions.push(b.allocator, main)) return Err::OutOfMemory;
  b.top_level_function = Optional<uint32_t>::of(uint32_t(b.functions.count - 1));
  return Err::Ok;
}

Err add_top_level_statement(ProgramBuilder& b, const SourceNode& statement) {
  VESK_TRY(make_top_level_function(b, statement));
  FunctionRecord& main = b.functions[b.top_level_function.value];
  return main.statements.push(b.allocator, statement) ? Err::Ok : Err::OutOfMemory;
}

bool same_node(const SourceNode& x, const SourceNode& y) {
  return x.source.data() == y.source.data() && start_byte(x) == start_byte(y);
}

}  // namespace

bool is_strict_source(const ProgramBuilder& b, Text source) { return is_strict_text(b, source); }

Err compile_file(ProgramBuilder& b, const SourceNode& root) {
  if (is_strict_source(b, root.source)) note_file_refusal(b, root);
  FileLambdaMarks lambda_marks = lambda_marks_at_file_start(b);
  // Each stage's time goes to the thread's statistics.
  CompileStats& stats = compile_stats();
  StageClock clock;
  List<DeclarationItem> items;
  ReleaseOnExit<DeclarationItem> scratch_items(b.allocator, items);
  VESK_TRY(index_declarations(b, root, items));
  stats.gather_nanoseconds += clock.lap();
  // The walk gives them in order of their start nearly always; sorting an
  // ordered list would only cost a buffer as big as the list.
  auto by_start = [](const DeclarationItem& x, const DeclarationItem& y) { return x.start < y.start; };
  if (!std::is_sorted(items.begin(), items.end(), by_start)) std::stable_sort(items.begin(), items.end(), by_start);
  stats.sort_nanoseconds += clock.lap();
  VESK_TRY(repair_returned_lambdas(b, items));
  // The classes this file defines (new records, or records it replaces).
  List<uint16_t> file_classes;
  ReleaseOnExit<uint16_t> scratch_classes(b.allocator, file_classes);
  uint64_t function_items = 0;
  for (const DeclarationItem& item : items) {
    if (item.kind == kClassItem) {
      uint16_t made = 0;
      VESK_TRY(make_class_record(b, item.node, &made));
      if (!file_classes.push(b.allocator, made)) return Err::OutOfMemory;
    }
    function_items += item.kind == kFunctionItem ? 1 : 0;
  }
  // The file's functions join the list at once, not by repeated growth.
  if (!b.functions.reserve(b.allocator, b.functions.count + function_items)) return Err::OutOfMemory;
  stats.pass1_nanoseconds += clock.lap();
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    if (!b.classes[i].parent_name.empty()) find_parent_class(b, b.classes[i]);
  }
  stats.class_loop_nanoseconds += clock.lap();
  bool strict = is_strict_source(b, root.source);

  // The ownership walk: which statements belong to which function or class.
  Optional<uint16_t> current_class;
  bool in_body = false;
  uint32_t current_function = 0;
  for (const DeclarationItem& item : items) {
    if (strict && item.kind != kClassItem) {
      // Strict files own statements by the tree, not by the flat layout.
      current_class = Optional<uint16_t>{};
      in_body = false;
      for (SourceNode up = node_parent_with_source(item.node); !is_null(up); up = node_parent_with_source(up)) {
        if (is_kind(up, NodeKind::ClassDefinition)) {
          for (uint16_t k : file_classes) {
            if (same_node(b.classes[k].definition, up)) {
              current_class = Optional<uint16_t>::of(k);
              break;
            }
          }
          break;
        }
        if (is_kind(up, NodeKind::FunctionDefinition)) {
          for (uint64_t fi = b.functions.count; fi-- > 0;) {
            const FunctionRecord& f = b.functions[fi];
            if (!f.is_top_level && same_node(f.definition, up)) {
              current_function = uint32_t(fi);
              in_body = item.kind == kStatementItem;
              current_class = f.class_index;
              break;
            }
          }
          break;
        }
      }
    }
    if (item.kind == kFunctionItem) {
      uint32_t index = 0;
      VESK_TRY(register_function(b, item.node, current_class, &index));
      in_body = true;
      current_function = index;
      continue;
    }
    if (item.kind == kClassItem) {
      current_class = Optional<uint16_t>{};
      for (uint16_t k : file_classes) {
        if (same_node(b.classes[k].definition, item.node)) current_class = Optional<uint16_t>::of(k);
      }
      in_body = false;
      continue;
    }
    if (current_class.present) {
      if (is_private_marker(item.node)) {
        in_body = false;
      } else if (!in_body) {
        VESK_TRY(add_class_body_statement(b, current_class.value, item.node));
      } else if (!b.functions[current_function].statements.push(b.allocator, item.node)) {
        return Err::OutOfMemory;
      }
      continue;
    }
    if (in_body) {
      if (!b.functions[current_function].statements.push(b.allocator, item.node)) return Err::OutOfMemory;
      continue;
    }
    VESK_TRY(add_top_level_statement(b, item.node));
  }
  VESK_TRY(finish_file_lambdas(b, lambda_marks));
  // A file refusal is carried by the top level, so a compile that has one
  // has a top level even when no file gives it a statement (a program of
  // definitions only): its run stops there before anything runs.
  if (b.pending_file_refusal.pending) VESK_TRY(make_top_level_function(b, b.pending_file_refusal.root));
  VESK_TRY(resolve_class_parents(b));
  stats.pass2_nanoseconds += clock.lap();
  return Err::Ok;
}

}  // namespace vesk
