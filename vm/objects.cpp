// Objects, classes and attributes at run time.
#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/environment.h"
#include "vm/vm.h"
#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

namespace {

constexpr const char* kBadType = "Bad parameter type!";

Slow fail(VmState& vm, std::string_view message) {
  vm.error_message = message;
  return Slow::Raise;
}

// The class's attribute entry with name id `name`, or -1.
int64_t find_attribute_slot(uint16_t cls, uint32_t name) {
  const ProgramTables& t = program_tables();
  // attr_from holds the start of each class's entries, and the next element is their end. With {0,
  // 3, 5}, class 1 owns entries 3 and 4, while class 2 has no end element and gives -1.
  if (uint64_t{cls} + 1 >= t.attr_from.length) return -1;
  for (uint32_t i = t.attr_from[cls]; i < t.attr_from[cls + 1] && i < t.attr_ent.length; ++i) {
    if (t.attr_ent[i].name_id == name) return t.attr_ent[i].slot;
  }
  return -1;
}

// The name of the class's attribute in `slot`, or "?".
std::string_view slot_name(const VmState& vm, uint16_t cls, uint32_t slot) {
  const ProgramTables& t = program_tables();
  if (uint64_t{cls} + 1 >= t.attr_from.length) return "?";
  for (uint32_t i = t.attr_from[cls]; i < t.attr_from[cls + 1] && i < t.attr_ent.length; ++i) {
    if (t.attr_ent[i].slot == slot) return name_or_unknown(vm, t.attr_ent[i].name_id);
  }
  return "?";
}

// A class index past class_slots gives an object without slots. record_flag is 0 for a plain
// object; no_field_error shows how a record's name is read from it.
Value new_class_object(uint32_t cls, uint16_t record_flag) {
  const ProgramTables& t = program_tables();
  uint32_t slots = cls < t.class_slots.length ? t.class_slots[cls] : 0;
  return object_value(new_object(slots, static_cast<uint16_t>(cls), record_flag));
}

// The NO_FIELD message of a record.
void no_field_error(VmState& vm, const ObjectHeader* o, uint32_t name_id) {
  std::string_view wrong = name_or_unknown(vm, name_id);
  // The flag is the record's name id plus one, which leaves 0 free for objects that are no record:
  // flag 8 means name id 7.
  std::string_view record = name_or_unknown(vm, int64_t{o->record_flag} - 1);
  std::string_view best;
  if (wrong.size() <= 64) {
    const ProgramTables& t = program_tables();
    // Starting at 3 with a strict comparison admits suggestions at distance 2 or less, and the
    // earlier entry wins a tie: distances 2, 1, 1 pick the second.
    uint32_t best_distance = 3;
    uint16_t cls = o->class_index;
    if (uint64_t{cls} + 1 < t.attr_from.length) {
      for (uint32_t i = t.attr_from[cls]; i < t.attr_from[cls + 1] && i < t.attr_ent.length; ++i) {
        std::string_view candidate = name_or_unknown(vm, t.attr_ent[i].name_id);
        if (candidate.size() > 64) continue;
        uint32_t dist = edit_distance(wrong, candidate);
        if (dist < best_distance) {
          best_distance = dist;
          best = candidate;
        }
      }
    }
  }
  std::string text = "Error (NO_FIELD) : `";
  text += record;
  text += "` has no field `";
  text += wrong;
  text += "`";
  if (!best.empty()) {
    text += " -- did you mean ";
    text += best;
  }
  if (text.size() >= kErrorTextCapacity) text.resize(kErrorTextCapacity - 1);
  // `text` ends with this function, so its bytes go into the VmState's own buffer and
  // error_message views them there. They were cut to fit just above.
  std::memcpy(vm.error_text, text.data(), text.size());
  vm.error_message = std::string_view(vm.error_text, text.size());
}

// The getter (or setter) the class has for `name_id`, whatever the mode.
const DispatchEntry* class_accessor(uint16_t cls, uint32_t name_id, bool setter) {
  const ProgramTables& t = program_tables();
  const Slice<uint32_t>& table = setter ? t.setter_names : t.getter_names;
  if (name_id >= table.length || table[name_id] == 0xFFFFFFFF) return nullptr;
  // Each class has a row of dispatch_stride cells, and the name table gives the column. A cell
  // holds the entry's index plus one, with 0 for none: class 2, stride 10 and column 3 give cell
  // 23, and a 5 there means dispatch_entries[4].
  uint64_t cell = uint64_t{cls} * t.dispatch_stride + table[name_id];
  if (cell >= t.dispatch.length || t.dispatch[cell] == 0 || t.dispatch[cell] - 1 >= t.dispatch_entries.length) {
    return nullptr;
  }
  return &t.dispatch_entries[t.dispatch[cell] - 1];
}

// Whether the accessor for `name_id` is used (step 5 of gattrn/sattrn).
const DispatchEntry* accessor(const ObjectHeader* o, uint32_t name_id, bool setter, uint8_t mode, const Value& self) {
  const DispatchEntry* e = class_accessor(o->class_index, name_id, setter);
  if (e == nullptr) return nullptr;
  // Mode 2 goes past the accessor when self is the very object accessed, mode 3 when self is of
  // the same class. A getter's body can thus read its own attribute without calling itself again.
  if ((mode == 2 || mode == 3) && self.tag == ValueTag::Object) {
    if (mode == 2 && as_object(self) == o) return nullptr;
    if (mode == 3 && as_object(self)->class_index == o->class_index) return nullptr;
  }
  return e;
}

// Whether a line was filled since the table was last emptied: a program
// that never reads by name never touches the table's pages.
bool g_attribute_sites_filled = false;

// Keeps what a gattrn/sattrn at `pc` found for the object's class. Objects
// of the value classes are left out: a write into one depends on the
// object's own fixed flag.
void remember_attribute_site(uint32_t pc, const ObjectHeader* o, uint32_t name_id, uint32_t slot, bool set) {
  uint16_t cls = o->class_index;
  if (set) {
    const ValueClassIds& ids = value_classes();
    if (cls == ids.sentence || cls == ids.place || cls == ids.invocation || cls == ids.endpoint) return;
  }
  // The newest line first; the other one keeps the class met before.
  AttributeSiteLine* lines = g_attribute_sites[pc & (kAttributeSiteSets - 1)];
  // Different pcs can fall on the same set. The key has no pc in it, but name, class and direction
  // fix the slot, so a line filled by another instruction is still right.
  uint64_t key = attribute_site_key(static_cast<int32_t>(name_id), cls, set);
  // The old line moves down only for a new key. Classes A, B, A met in turn leave first A, then B
  // A, then A B, so a site that alternates between two classes keeps both.
  if (lines[0].key != key) lines[1] = lines[0];
  // The last field says only that the class has an accessor. Whether it is used also depends on
  // the mode and on self, which are not part of the key.
  lines[0] = AttributeSiteLine{key, slot, class_accessor(cls, name_id, set) != nullptr ? 1u : 0u};
  g_attribute_sites_filled = true;
}

// The tables the lines were filled from.
struct AttributeSiteSource {
  // Tables are compared by address, length and stride, not by content, which keeps the check
  // cheap.
  const void* data[8] = {};
  uint64_t length[8] = {};
  uint32_t stride = 0;
  bool operator==(const AttributeSiteSource&) const = default;
};
AttributeSiteSource g_attribute_site_source;

AttributeSiteSource attribute_site_source() {
  const ProgramTables& t = program_tables();
  AttributeSiteSource s;
  auto put = [&s](int i, const auto& slice) {
    s.data[i] = slice.data;
    s.length[i] = slice.length;
  };
  put(0, t.attr_from);
  put(1, t.attr_ent);
  put(2, t.getter_names);
  put(3, t.setter_names);
  put(4, t.dispatch);
  put(5, t.dispatch_entries);
  put(6, t.class_konst);
  put(7, t.class_slots);
  s.stride = t.dispatch_stride;
  return s;
}

// Serves gattrn and sattrn. The name is sought among the class's declared attributes, then among
// those added to the object; next an accessor may take over, and only then is the value read or
// written directly. For a write the object is in R[a] and the value in R[b]; for a read the object
// is in R[b] and the result goes to R[a].
Slow attribute_by_name(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, bool set) {
  const Value target = set ? R[ins.a] : R[ins.b];
  if (target.tag != ValueTag::Object) return fail(vm, kBadType);
  ObjectHeader* o = as_object(target);
  // This comes before the lookup, so a write into a fixed object is refused with its own message
  // even when the name does not exist.
  if (set) {
    if (const char* refusal = fixed_object_refusal(o)) return fail(vm, refusal);
  }
  uint32_t name_id = static_cast<uint32_t>(ins.d);
  int64_t slot = find_attribute_slot(o->class_index, name_id);
  Value* added = nullptr;
  if (slot < 0 && o->added_attributes != nullptr) {
    std::string_view name = name_or_unknown(vm, name_id);
    ListHeader* list = o->added_attributes;
    // The list alternates names and values, so i + 1 < count skips a last name without a value.
    // Names are compared as text here, ignoring ASCII case, where declared attributes match by
    // name id.
    for (uint32_t i = 0; i + 1 < list->count; i += 2) {
      if (list->items[i].tag == ValueTag::Text && equal_ignoring_ascii_case(text_view(list->items[i]), name)) {
        added = &list->items[i + 1];
        break;
      }
    }
  }
  if (slot < 0 && added == nullptr) {
    if (o->record_flag != 0) {
      no_field_error(vm, o, name_id);
    } else {
      raise_named(vm, "Error (R12) : Error in property name, property not found: ", name_or_unknown(vm, name_id), 64,
                  "Error (R12) : Error in property name, property not found");
    }
    return Slow::Raise;
  }
  // Only declared slots are remembered. The place of an added attribute belongs to the one object,
  // not to its class.
  if (slot >= 0) remember_attribute_site(pc, o, name_id, static_cast<uint32_t>(slot), set);
  // Mode 1 goes straight to the value even when the class has an accessor.
  if (ins.c != 1) {
    if (const DispatchEntry* e = accessor(o, name_id, set, ins.c, R[0])) {
      // The accessor is not run here. Its call is left in pending_operator and Slow::Operator asks
      // for it to be made; a getter's return value is stored, a setter's is discarded.
      OperatorCall& call = vm.pending_operator;
      call.left = target;
      call.right = set ? R[ins.b] : Value{};
      call.op = std::string_view();
      call.entry = *e;
      call.on_return = set ? kReturnDiscard : kReturnStore;
      call.direct = set ? 2 : 1;
      return Slow::Operator;
    }
  }
  if (added != nullptr) {
    if (set) {
      store_value(vm, added, R[ins.b], true);
    } else {
      store_value(vm, &R[ins.a], *added, true);
    }
    return Slow::Next;
  }
  // An object can have fewer slots than its class now declares, so it is widened first. If the
  // slot is still missing, object and class tables disagree, and the run stops instead of touching
  // memory past the array.
  if (static_cast<uint64_t>(slot) >= o->count) widen_object(vm, o);
  if (static_cast<uint64_t>(slot) >= o->count) vm_panic(set ? "sattrn: slot out of range" : "gattrn: slot out of range");
  if (set) {
    store_value(vm, &o->attributes[slot], R[ins.b], true);
  } else {
    store_value(vm, &R[ins.a], o->attributes[slot], true);
  }
  return Slow::Next;
}

}  // namespace

AttributeSiteLine g_attribute_sites[kAttributeSiteSets][2];

void forget_attribute_sites() {
  if (!g_attribute_sites_filled) return;
  for (AttributeSiteLine(&lines)[2] : g_attribute_sites) lines[0] = lines[1] = AttributeSiteLine{};
  g_attribute_sites_filled = false;
}

// Empties the lines when a table has another address, length or stride than at the last check.
// Tables refilled in place look the same to it, which is why init_vm_state empties the lines
// without asking.
void check_attribute_sites() {
  AttributeSiteSource now = attribute_site_source();
  if (now == g_attribute_site_source) return;
  forget_attribute_sites();
  g_attribute_site_source = now;
}

const char* fixed_object_refusal(const ObjectHeader* o) {
  // Slot 4 is the fixed flag: only a Boolean with payload 1 there can refuse a write. Null means
  // that the write may go on, also for a class other than the four below.
  if (o->count < 5 || o->attributes[4].tag != ValueTag::Boolean || o->attributes[4].payload != 1) return nullptr;
  const ValueClassIds& ids = value_classes();
  int32_t c = o->class_index;
  if (c == ids.sentence)
    return "Error (SENTENCE_FIXED) : a sentence is not written into -- its text is taken, changed and judged again";
  if (c == ids.place) return "Error (PLACE_FIXED) : a place is not written into -- its text is judged again by its root";
  if (c == ids.invocation)
    return "Error (INVOCATION_FIXED) : an invocation is not written into -- its arguments are judged again by its "
           "command";
  if (c == ids.endpoint)
    return "Error (ENDPOINT_FIXED) : an endpoint is not written into -- its address is judged again by its peer";
  return nullptr;
}

// Finds the value classes by name, ignoring case, and keeps their indexes until the number of
// classes changes. The start value of known_length makes the first call scan. When two classes
// match the same name, the later one is kept.
const ValueClassIds& value_classes() {
  static ValueClassIds ids;
  static uint64_t known_length = UINT64_MAX;
  const ProgramTables& t = program_tables();
  if (t.class_konst.length != known_length) {
    ids = ValueClassIds{};
    const KonstPool& pool = konst_pool();
    for (uint64_t c = 0; c < t.class_konst.length; ++c) {
      uint32_t k = t.class_konst[c];
      if (k >= pool.count || pool.items[k].tag != ValueTag::Text) continue;
      std::string_view n = text_view(pool.items[k]);
      if (equal_ignoring_ascii_case(n, "vesksentence")) ids.sentence = static_cast<int32_t>(c);
      if (equal_ignoring_ascii_case(n, "veskplace")) ids.place = static_cast<int32_t>(c);
      if (equal_ignoring_ascii_case(n, "veskinvocation")) ids.invocation = static_cast<int32_t>(c);
      if (equal_ignoring_ascii_case(n, "veskendpoint")) ids.endpoint = static_cast<int32_t>(c);
    }
    known_length = t.class_konst.length;
  }
  return ids;
}

// Gives the index of the sentence class alone.
int32_t value_class_ids() { return value_classes().sentence; }

void widen_object(VmState& vm, ObjectHeader* o) {
  const ProgramTables& t = program_tables();
  uint16_t cls = o->class_index;
  // The object stays as it is when its class is outside the tables, has no defaults or needs no
  // more slots. Callers therefore compare their slot with o->count again afterwards.
  if (cls >= t.class_defaults.length || cls >= t.class_slots.length) return;
  const Slice<Value>& defaults = t.class_defaults[cls];
  uint32_t slots = t.class_slots[cls];
  if (defaults.length == 0 || o->count >= slots) return;
  Value* attributes = static_cast<Value*>(runtime_alloc(uint64_t{slots} * sizeof(Value), kAlignHeader));
  // The old values move with their references, so the old array is freed below without releasing
  // them.
  for (uint32_t i = 0; i < o->count; ++i) attributes[i] = o->attributes[i];
  for (uint32_t i = o->count; i < slots; ++i) {
    // Each object gets its own deep copy, so changing a default list in one does not show in
    // another. Growing from 2 to 4 slots copies defaults 2 and 3; a slot without a default stays
    // empty.
    Value v = i < defaults.length ? vm_deep_copy(vm, defaults[i]) : Value{};
    retain_value(v);
    attributes[i] = v;
  }
  // The size given back for an object without attributes is that of one Value, not zero.
  runtime_free(o->attributes, uint64_t{o->count ? o->count : 1} * sizeof(Value), kAlignHeader);
  o->attributes = attributes;
  o->count = slots;
}

Slow op_object(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  const ProgramTables& t = program_tables();
  switch (static_cast<Opcode>(ins.op)) {
    case Opcode::newobj: {
      // The record flag is split over two operands, the low part in b and the high part in c: b =
      // 4 and c = 1 give 260.
      Value v = new_class_object(static_cast<uint32_t>(ins.d), static_cast<uint16_t>(ins.b + 256 * ins.c));
      store_value(vm, &R[ins.a], v, true);
      return Slow::Next;
    }
    case Opcode::newn: {
      int64_t id = ins.d;
      int32_t cls = (id >= 0 && static_cast<uint64_t>(id) < vm.name_cls.length) ? vm.name_cls[id] : -1;
      // When the name itself has no class, the shorter name from name_up is tried. The error below
      // still shows the name as the program wrote it.
      if (cls < 0 && id >= 0 && static_cast<uint64_t>(id) < vm.name_up.length && vm.name_up[id] != 0xFFFFFFFF) {
        id = vm.name_up[id];
        cls = static_cast<uint64_t>(id) < vm.name_cls.length ? vm.name_cls[id] : -1;
      }
      if (cls >= 0 && static_cast<uint64_t>(cls) < t.class_slots.length) {
        store_value(vm, &R[ins.a], new_class_object(static_cast<uint32_t>(cls), 0), true);
        return Slow::Next;
      }
      raise_named(vm, "Error (R11) : Error in class name, class not found: ", name_or_unknown(vm, ins.d),
                  kMaxNameInMessage, "Error (R11) : Error in class name, class not found");
      return Slow::Raise;
    }
    case Opcode::gattr:
    case Opcode::gattrw: {
      const Value target = R[ins.b];
      if (target.tag != ValueTag::Object) return fail(vm, kBadType);
      ObjectHeader* o = as_object(target);
      uint32_t slot = static_cast<uint32_t>(ins.d);
      if (slot >= o->count) widen_object(vm, o);
      // gattrw puts a view of the attribute in the register and leaves out the test for an unset
      // value that gattr makes below. A slot still missing after widening is a panic here, where
      // gattr raises an error.
      if (static_cast<Opcode>(ins.op) == Opcode::gattrw) {
        if (slot >= o->count) vm_panic("gattrw: slot out of range");
        release_value(vm, &R[ins.a]);
        R[ins.a] = borrowed_view(o->attributes[slot]);
        return Slow::Next;
      }
      if (slot >= o->count) {
        int n = std::snprintf(vm.error_text, kErrorTextCapacity, "Vesk internal: attribute slot %u of %u on class %u",
                              slot, o->count, o->class_index);
        vm.error_message = n > 0 ? std::string_view(vm.error_text, static_cast<size_t>(n))
                                 : std::string_view("Vesk internal: attribute slot");
        return Slow::Raise;
      }
      const Value v = o->attributes[slot];
      // None stands for two things: with kExplicitNone it is a value like any other, with another
      // payload the attribute was never set, and reading it raises R24.
      if (v.tag == ValueTag::None && v.payload != kExplicitNone) {
        raise_r24_named(vm, slot_name(vm, o->class_index, slot));
        return Slow::Raise;
      }
      store_value(vm, &R[ins.a], v, true);
      return Slow::Next;
    }
    case Opcode::sattr: {
      const Value target = R[ins.a];
      if (target.tag != ValueTag::Object) return fail(vm, kBadType);
      ObjectHeader* o = as_object(target);
      // The slot is already known, so the value goes straight in: unlike sattrn, this asks neither
      // for a setter nor for the fixed flag.
      if (static_cast<uint32_t>(ins.d) >= o->count) widen_object(vm, o);
      if (static_cast<uint32_t>(ins.d) >= o->count) vm_panic("sattr: slot out of range");
      store_value(vm, &o->attributes[ins.d], R[ins.b], true);
      return Slow::Next;
    }
    case Opcode::gattrn: return attribute_by_name(vm, ins, pc, R, false);
    case Opcode::sattrn: return attribute_by_name(vm, ins, pc, R, true);
    case Opcode::istag:
      store_value(vm, &R[ins.a], int_value(static_cast<int32_t>(R[ins.b].tag) == ins.d ? 1 : 0), false);
      return Slow::Next;
    case Opcode::clsname: {
      const Value target = R[ins.b];
      const KonstPool& pool = konst_pool();
      // The text to raise is constant number ins.d; when that is out of range or no text, the
      // message is "raised".
      auto raise_konst = [&]() {
        const Value k = (ins.d >= 0 && static_cast<uint64_t>(ins.d) < pool.count) ? pool.items[ins.d] : Value{};
        vm.error_message = k.tag == ValueTag::Text ? text_view(k) : std::string_view("raised");
        return Slow::Raise;
      };
      if (target.tag != ValueTag::Object) return raise_konst();
      uint16_t cls = as_object(target)->class_index;
      if (ins.c != 1) {
        if (cls >= t.class_konst.length || t.class_konst[cls] >= pool.count) return raise_konst();
        store_value(vm, &R[ins.a], pool.items[t.class_konst[cls]], true);
        return Slow::Next;
      }
      // With c = 1 the parent's name is wanted. A class without a known parent gives an empty text
      // and no error, while a class whose own name is missing raises above.
      uint16_t parent = cls < t.class_parent.length ? t.class_parent[cls] : 0xFFFF;
      if (parent < t.class_konst.length && t.class_konst[parent] < pool.count) {
        store_value(vm, &R[ins.a], pool.items[t.class_konst[parent]], true);
      } else {
        store_value(vm, &R[ins.a], text_value(vm, ""), true);
      }
      return Slow::Next;
    }
    default: return Slow::Next;
  }
}

}  // namespace vesk
