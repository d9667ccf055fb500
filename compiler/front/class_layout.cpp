// The class pass: parents found by name, attributes laid out parent first,
// and attribute initialisers inherited oldest ancestor first. A pass epoch
// makes every step run once per class and pass, so the pass can run after
// each file and again after all of them with the same result; parent cycles
// end the recursion without an error.
#include "compiler/front/front.h"

#include <cstring>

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

// Up to this many own attributes of a class are looked for by a scan of its
// laid-out list; more go through an index.
constexpr uint64_t kScannedOwnAttributes = 16;

bool has_attribute(const List<AttributeEntry>& list, Text name) {
  for (const AttributeEntry& e : list) {
    if (names_equal(e.name, name)) return true;
  }
  return false;
}

// `name` lower-cased: in `small` when it fits, else in the arena; empty
// with `*ok` cleared when memory runs out.
Text folded_name(ProgramBuilder& b, Text name, char (&small)[256], bool keep, bool* ok) {
  bool lower = true;
  for (char c : name) lower = lower && !(c >= 'A' && c <= 'Z');
  if (lower) return name;  // already its own folded form (the name's bytes live as long as the compile)
  char* into = small;
  if (keep || name.size() > sizeof small) {
    into = static_cast<char*>(b.allocator.alloc(name.size() == 0 ? 1 : name.size(), 0));
    if (into == nullptr) {
      *ok = false;
      return Text();
    }
  }
  for (size_t i = 0; i < name.size(); ++i) into[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
  return Text(into, name.size());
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

namespace {

// The hash of a name with ASCII case ignored (FNV-1a over the small letters).
uint64_t folded_hash(Text name) {
  uint64_t h = 0xcbf29ce484222325u;
  for (char c : name) {
    h ^= ascii_lower(static_cast<unsigned char>(c));
    h *= 0x100000001b3u;
  }
  return h;
}

// The slot of the class's name index that holds `name`, or the empty slot
// where it would go.
uint64_t name_slot_of(const ClassRecord& k, Text name) {
  const uint64_t mask = k.name_slot_count - 1;
  uint64_t at = folded_hash(name) & mask;
  while (k.name_slots[at] != 0 && !names_equal(k.attributes[k.name_slots[at] - 1].name, name)) at = (at + 1) & mask;
  return at;
}

// Brings the class's name index up to date with its attribute list.
Err index_attribute_names(ProgramBuilder& b, ClassRecord& k) {
  if (k.names_of != k.attributes.items || k.names_indexed > k.attributes.count) {
    k.name_slots = nullptr;
    k.name_slot_count = 0;
    k.names_of = k.attributes.items;
    k.names_indexed = 0;
  }
  if (k.names_indexed == k.attributes.count) return Err::Ok;
  // At most half full: a larger table, and every name placed again.
  if (k.attributes.count * 2 > k.name_slot_count) {
    uint64_t count = 64;
    while (count < k.attributes.count * 2) count *= 2;
    auto* slots = static_cast<uint32_t*>(b.allocator.alloc(count * sizeof(uint32_t), 2));
    if (slots == nullptr) return Err::OutOfMemory;
    std::memset(slots, 0, count * sizeof(uint32_t));
    if (k.name_slots != nullptr) b.allocator.free(k.name_slots, k.name_slot_count * sizeof(uint32_t), 2);
    k.name_slots = slots;
    k.name_slot_count = count;
    k.names_indexed = 0;
  }
  for (; k.names_indexed < k.attributes.count; ++k.names_indexed) {
    const uint64_t at = name_slot_of(k, k.attributes[k.names_indexed].name);
    if (k.name_slots[at] == 0) k.name_slots[at] = uint32_t(k.names_indexed + 1);  // the first of a name stays
  }
  return Err::Ok;
}

}  // namespace

Err find_attribute_position(ProgramBuilder& b, ClassRecord& k, Text name, Optional<uint32_t>* out) {
  *out = Optional<uint32_t>{};
  if (k.attributes.count <= kScannedOwnAttributes) {
    for (uint64_t i = 0; i < k.attributes.count; ++i) {
      if (names_equal(k.attributes[i].name, name)) {
        *out = Optional<uint32_t>::of(uint32_t(i));
        return Err::Ok;
      }
    }
    return Err::Ok;
  }
  VESK_TRY(index_attribute_names(b, k));
  const uint32_t found = k.name_slots[name_slot_of(k, name)];
  if (found != 0) *out = Optional<uint32_t>::of(found - 1);
  return Err::Ok;
}

Err class_has_attribute(ProgramBuilder& b, ClassRecord& k, Text name, bool* found) {
  Optional<uint32_t> at;
  VESK_TRY(find_attribute_position(b, k, name, &at));
  *found = at.present;
  return Err::Ok;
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
  // A few own attributes are looked for in the list as it stands; many go
  // through an index of the names laid out, so that a class with thousands
  // of attributes costs no more than their count.
  const uint64_t own_from =
      k->own_attributes_from < k->attributes.count ? k->own_attributes_from : k->attributes.count;
  const uint64_t own = k->attributes.count - own_from;
  const bool indexed = own > kScannedOwnAttributes;
  TextMap laid_out;
  char small[256];
  bool ok = true;
  for (uint64_t i = 0; indexed && ok && i < fresh.count; ++i) {
    Text key = folded_name(b, fresh[i].name, small, true, &ok);
    ok = ok && laid_out.put(b.allocator, key, 1);
  }
  for (uint64_t i = k->own_attributes_from; ok && i < k->attributes.count; ++i) {
    if (!indexed) {
      if (has_attribute(fresh, k->attributes[i].name)) continue;
      ok = fresh.push(b.allocator, k->attributes[i]);
      continue;
    }
    Text key = folded_name(b, k->attributes[i].name, small, true, &ok);
    if (!ok) break;
    if (laid_out.find(key) != nullptr) continue;
    ok = laid_out.put(b.allocator, key, 1) && fresh.push(b.allocator, k->attributes[i]);
  }
  if (!ok) {
    k->laying_out = 0;
    return Err::OutOfMemory;
  }
  k->attributes = fresh;
  k->name_slots = nullptr;  // the index was of the list before
  k->name_slot_count = 0;
  k->names_of = nullptr;
  k->names_indexed = 0;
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
