// The class pass: parents found by name, attributes laid out parent first,
// and attribute initialisers inherited oldest ancestor first. A pass epoch
// makes every step run once per class and pass, so the pass can run after
// each file and again after all of them with the same result; parent cycles
// end the recursion without an error.
#include "compiler/front/front.h"

#include "compiler/core.h"

namespace vesk {

namespace {

// Whether this compile may touch the class (an admission touches only the
// classes it added or replaced).
bool passes_admission_filter(const ProgramBuilder& b, const ClassRecord& k) {
  if (!(b.admission_compile && k.index < b.classes_before)) return true;
  for (const ReplacedClassEntry& e : b.replaced_classes) {
    if (e.class_index == k.index) return true;
  }
  return false;
}

bool has_attribute(const List<AttributeEntry>& list, Text name) {
  for (const AttributeEntry& e : list) {
    if (names_equal(e.name, name)) return true;
  }
  return false;
}

}  // namespace

void find_parent_class(ProgramBuilder& b, ClassRecord& k) {
  Text parent = k.parent_name;
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    if (names_equal(b.classes[i].name, parent)) k.parent = Optional<uint16_t>::of(b.classes[i].index);
  }
  size_t sep = k.name.find("::");
  if (sep == Text::npos) return;
  Text prefix = k.name.substr(0, sep);
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    Text other = b.classes[i].name;
    if (other.size() != prefix.size() + 2 + parent.size()) continue;
    if (names_equal(other.substr(0, prefix.size()), prefix) && other.substr(prefix.size(), 2) == "::" &&
        names_equal(other.substr(prefix.size() + 2), parent)) {
      k.parent = Optional<uint16_t>::of(b.classes[i].index);
    }
  }
}

Err lay_out_class_attributes(ProgramBuilder& b, uint32_t class_index) {
  ClassRecord* k = &b.classes[class_index];
  if (!passes_admission_filter(b, *k)) return Err::Ok;
  if (k->layout_epoch == b.pass_epoch || k->laying_out) return Err::Ok;
  k->laying_out = 1;
  k->layout_epoch = b.pass_epoch;
  List<AttributeEntry> fresh;
  uint32_t inherited = 0;
  if (k->parent.present) {
    Err e = lay_out_class_attributes(b, k->parent.value);
    k = &b.classes[class_index];
    if (e != Err::Ok) {
      k->laying_out = 0;
      return e;
    }
    const List<AttributeEntry>& from = b.classes[k->parent.value].attributes;
    if (!fresh.reserve(b.allocator, from.count + k->attributes.count)) {
      k->laying_out = 0;
      return Err::OutOfMemory;
    }
    for (const AttributeEntry& e2 : from) fresh.push(b.allocator, e2);
    inherited = uint32_t(from.count);
  }
  for (uint64_t i = k->own_attributes_from; i < k->attributes.count; ++i) {
    if (has_attribute(fresh, k->attributes[i].name)) continue;
    if (!fresh.push(b.allocator, k->attributes[i])) {
      k->laying_out = 0;
      return Err::OutOfMemory;
    }
  }
  k->attributes = fresh;
  k->own_attributes_from = inherited;
  for (uint64_t i = 0; i < k->attributes.count; ++i) k->attributes[i].slot = uint32_t(i);
  k->laying_out = 0;
  return Err::Ok;
}

Err make_attrs_function(ProgramBuilder& b, uint32_t class_index) {
  FunctionRecord f;
  if (!f.param_names.push(b.allocator, Text("this")) || !f.param_kinds.push(b.allocator, kKindThis)) {
    return Err::OutOfMemory;
  }
  uint16_t id = 0;
  VESK_TRY(intern_name(b, "@@attrs", &id));
  f.definition = b.classes[class_index].definition;
  f.name = "@@attrs";
  f.name_id = id;
  f.mask_id = uint32_t(b.functions.count);
  f.class_index = Optional<uint16_t>::of(uint16_t(class_index));
  f.kinds_from_calls = 1;
  f.body_from_child = kNoIndex;
  if (!b.functions.push(b.allocator, f)) return Err::OutOfMemory;
  b.classes[class_index].attrs_function = Optional<uint32_t>::of(uint32_t(b.functions.count - 1));
  return Err::Ok;
}

Err resolve_class_inheritance(ProgramBuilder& b, uint32_t class_index) {
  ClassRecord* k = &b.classes[class_index];
  if (!passes_admission_filter(b, *k)) return Err::Ok;
  if (k->inherit_epoch == b.pass_epoch || k->inheriting) return Err::Ok;
  k->inheriting = 1;
  k->inherit_epoch = b.pass_epoch;
  k->parent_attrs_function = Optional<uint32_t>{};
  if (!k->parent.present) {
    k->inheriting = 0;
    return Err::Ok;
  }
  uint32_t parent = k->parent.value;
  Err e = resolve_class_inheritance(b, parent);
  k = &b.classes[class_index];
  if (e != Err::Ok) {
    k->inheriting = 0;
    return e;
  }
  Optional<uint32_t> p = b.classes[parent].attrs_function;
  if (p.present) {
    if (!b.functions[p.value].statements.empty()) {
      if (!k->attrs_function.present) {
        e = make_attrs_function(b, class_index);
        k = &b.classes[class_index];
        if (e != Err::Ok) {
          k->inheriting = 0;
          return e;
        }
      }
      const List<SourceNode>& inherited = b.functions[p.value].statements;
      FunctionRecord& own = b.functions[k->attrs_function.value];
      List<SourceNode> fresh;
      if (!fresh.reserve(b.allocator, inherited.count + own.statements.count)) {
        k->inheriting = 0;
        return Err::OutOfMemory;
      }
      for (const SourceNode& s : inherited) fresh.push(b.allocator, s);
      for (uint64_t i = k->inherited_initialisers; i < own.statements.count; ++i) {
        fresh.push(b.allocator, own.statements[i]);
      }
      own.statements = fresh;
      k->inherited_initialisers = uint32_t(inherited.count);
    } else if (b.functions[p.value].body_compiled) {
      if (!k->attrs_function.present) {
        e = make_attrs_function(b, class_index);
        k = &b.classes[class_index];
        if (e != Err::Ok) {
          k->inheriting = 0;
          return e;
        }
      }
      k->parent_attrs_function = p;
    }
  }
  k->inheriting = 0;
  return Err::Ok;
}

Err resolve_class_parents(ProgramBuilder& b) {
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    ClassRecord& k = b.classes[i];
    if (!k.parent_name.empty() && passes_admission_filter(b, k)) find_parent_class(b, k);
  }
  ++b.pass_epoch;
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    if (lay_out_class_attributes(b, uint32_t(i)) != Err::Ok) return Err::OutOfMemory;
  }
  for (uint64_t i = 0; i < b.classes.count; ++i) VESK_TRY(resolve_class_inheritance(b, uint32_t(i)));
  return Err::Ok;
}

}  // namespace vesk
