// The class and accessor tables, built once per whole compile by the link
// step. Inheritance is resolved here, so a method call at run time is one
// array access: dispatch[class x width + name id].
#include "compiler/link/link.h"

#include <cstring>

#include "compiler/core.h"

namespace vesk {

namespace {

// Hands out raw, unset memory for n elements, so callers clear or fill it themselves. A count of
// zero still gets room for one element, which keeps null free to mean failure alone. The check
// against 2^62 bytes comes before the multiplication, so the size cannot wrap round.
template <typename T>
T* alloc_array(AllocatorRef a, uint64_t n) {
  if (n >= (uint64_t(1) << 62) / sizeof(T)) return nullptr;
  return static_cast<T*>(a.alloc((n == 0 ? 1 : n) * sizeof(T), alignof(T) >= 8 ? 3 : 2));
}

// Copies the entry and frame size out of the record as they stand now, so function bodies must
// have their final place in the code before the tables are built. Function indices above 63 get
// the mask id 0xFF.
MethodEntry method_entry_of(const FunctionRecord& f, uint32_t function_index) {
  MethodEntry m;
  m.entry = f.entry;
  m.frame = f.frame_size;
  m.mask_id = function_index <= 63 ? uint8_t(function_index) : 0xFF;
  uint64_t params = f.param_names.count;
  // A leading "this" is the receiver and is not counted: the names this, a, b give a count of 2.
  if (params > 0 && f.param_names[0] == "this") --params;
  // The count saturates in its byte: 254 stays 254, while 255 and 300 both give 255, so 255 reads
  // as "255 or more".
  m.param_count = params > 254 ? 255 : uint8_t(params);
  return m;
}

// Looks only from `start` on, because the entries before it belong to classes listed earlier and
// may well hold the same name.
bool has_slot_named(const List<AttributeSlot>& slots, uint64_t start, uint16_t name_id) {
  for (uint64_t i = start; i < slots.count; ++i) {
    if (slots[i].name_id == name_id) return true;
  }
  return false;
}

}  // namespace

// The route build_class_tables takes when it has no parents-first order: it climbs the whole
// parent chain of each class and searches the slots linearly. The class's own entries go in
// without a name check; only inherited ones are compared against what is already there.
Err class_attribute_slots(ProgramBuilder& b, AllocatorRef a, uint32_t class_index, List<AttributeSlot>& slots,
                          uint64_t start) {
  for (const AttributeEntry& e : b.classes[class_index].attributes) {
    uint16_t id = 0;
    VESK_TRY(intern_name(b, e.name, &id));
    if (!slots.push(a, AttributeSlot{e.slot, id, 0})) return Err::OutOfMemory;
  }
  // Ancestors, nearest first; a parent cycle ends when it comes round.
  Optional<uint16_t> up = b.classes[class_index].parent;
  // The step bound ends a climb that enters a cycle not containing this class, which the test for
  // `class_index` alone would never notice.
  for (uint64_t steps = 0; up.present && up.value < b.classes.count && steps < b.classes.count; ++steps) {
    if (up.value == class_index) break;
    const ClassRecord& ancestor = b.classes[up.value];
    for (const AttributeEntry& e : ancestor.attributes) {
      uint16_t id = 0;
      VESK_TRY(intern_name(b, e.name, &id));
      // A nearer definition hides a farther one: when the class and its grandparent both have x,
      // only the class's slot for x is listed.
      if (has_slot_named(slots, start, id)) continue;
      if (!slots.push(a, AttributeSlot{e.slot, id, 0})) return Err::OutOfMemory;
    }
    up = ancestor.parent;
  }
  return Err::Ok;
}

namespace {

// The classes in an order that puts every parent before its children. False
// when a parent chain comes round (class cycles are refused when classes are
// registered, so only a table that is not yet laid out has one).
bool parents_first(const ProgramBuilder& b, AllocatorRef a, List<uint32_t>& order) {
  // Running out of memory also gives false, and `order` may then be partly filled, so callers must
  // ignore it unless the result is true.
  const uint64_t k = b.classes.count;
  uint8_t* state = alloc_array<uint8_t>(a, k);  // 0: not seen, 1: on the walk, 2: placed
  if (state == nullptr) return false;
  if (k != 0) std::memset(state, 0, k);
  List<uint32_t> walk;
  for (uint64_t c = 0; c < k; ++c) {
    walk.count = 0;
    // Climbs from c until it meets a placed class or a root. Meeting a class that is still on the
    // walk (state 1) means that the chain has come round.
    for (uint64_t at = c; state[at] != 2;) {
      if (state[at] == 1 || !walk.push(a, uint32_t(at))) return false;
      state[at] = 1;
      const Optional<uint16_t> up = b.classes[at].parent;
      // A parent index outside the table counts as no parent, so the class is placed as a root.
      if (!up.present || up.value >= k) break;
      at = up.value;
    }
    // The walk runs from child to ancestor, so it is placed backwards. With class 0 under 2 and 2
    // under 1, the walk 0, 2, 1 is placed as 1, 2, 0, and the later turns of c = 1 and c = 2 add
    // nothing.
    for (uint64_t i = walk.count; i > 0; --i) {
      if (!order.push(a, walk[i - 1])) return false;
      state[walk[i - 1]] = 2;
    }
  }
  return true;
}

// Every class's attribute slots, class after class (`attr_from[c]`: where
// class c's begin). A class's list is its own attributes, then the slots of
// its parent's list whose names it lacks: the parent's list already holds
// every ancestor's, nearest first, so no chain is walked twice.
Err attribute_slots_parents_first(ProgramBuilder& b, AllocatorRef a, const List<uint32_t>& order, uint32_t* attr_from,
                                  List<AttributeSlot>& slots) {
  const uint64_t k = b.classes.count;
  uint64_t& steps = compile_stats().class_table;
  List<uint16_t> own_ids;
  uint32_t* own_from = alloc_array<uint32_t>(a, k);
  uint32_t* from = alloc_array<uint32_t>(a, k);
  uint32_t* count = alloc_array<uint32_t>(a, k);
  if (own_from == nullptr || from == nullptr || count == nullptr) return Err::OutOfMemory;
  // Interns every class's own names once into one flat list; the ids of class c start at
  // own_from[c], in the order of its attributes.
  for (uint64_t c = 0; c < k; ++c) {
    own_from[c] = uint32_t(own_ids.count);
    for (const AttributeEntry& e : b.classes[c].attributes) {
      uint16_t id = 0;
      VESK_TRY(intern_name(b, e.name, &id));
      if (!own_ids.push(a, id)) return Err::OutOfMemory;
    }
  }
  // Which names the class being listed holds already: its mark.
  const uint64_t names = b.names.count > 65536 ? b.names.count : 65536;
  // At least 65536 marks, one for every value of a uint16_t id, so the lookups below need no bound
  // check.
  uint32_t* mark = alloc_array<uint32_t>(a, names);
  if (mark == nullptr) return Err::OutOfMemory;
  std::memset(mark, 0, names * sizeof(uint32_t));
  List<AttributeSlot> lists;
  // Each class gets a fresh stamp, starting at 1, so marks left by earlier classes read as unset
  // and the array is cleared only once.
  uint32_t stamp = 0;
  for (uint32_t c : order) {
    ++stamp;
    const ClassRecord& cls = b.classes[c];
    from[c] = uint32_t(lists.count);
    for (uint64_t i = 0; i < cls.attributes.count; ++i) {
      ++steps;
      const uint16_t id = own_ids[own_from[c] + i];
      mark[id] = stamp;
      if (!lists.push(a, AttributeSlot{cls.attributes[i].slot, id, 0})) return Err::OutOfMemory;
    }
    // The order has placed the parent already, so from[p] and count[p] are set. A parent list x, y
    // under a class that owns y gives y, x, with y in the class's own slot.
    if (cls.parent.present && cls.parent.value < k) {
      const uint32_t p = cls.parent.value;
      for (uint64_t j = from[p]; j < uint64_t(from[p]) + count[p]; ++j) {
        ++steps;
        // Taken by value, because the push below grows the very list it is read from.
        const AttributeSlot inherited = lists[j];
        if (mark[inherited.name_id] == stamp) continue;
        mark[inherited.name_id] = stamp;
        if (!lists.push(a, inherited)) return Err::OutOfMemory;
      }
    }
    count[c] = uint32_t(lists.count - from[c]);
  }
  if (!slots.reserve(a, slots.count + lists.count)) return Err::OutOfMemory;
  // The lists were made in parents-first order; here they are laid out by class index, so that
  // each class ends where the next begins. The reserve above has made room for all these pushes,
  // which is why their results go unchecked.
  for (uint64_t c = 0; c < k; ++c) {
    attr_from[c] = uint32_t(slots.count);
    for (uint64_t j = from[c]; j < uint64_t(from[c]) + count[c]; ++j) slots.push(a, lists[j]);
  }
  return Err::Ok;
}

}  // namespace

Err build_class_tables(ProgramBuilder& b, AllocatorRef a, uint64_t width, ClassTables* out) {
  *out = ClassTables{};
  uint64_t k = b.classes.count;
  // Guards the product of classes and names against wrapping before it is used as a size.
  if (width != 0 && k > (uint64_t(1) << 62) / width) return Err::OutOfMemory;
  uint64_t cells = k * width;
  uint32_t* dispatch = alloc_array<uint32_t>(a, cells);
  if (dispatch == nullptr) return Err::OutOfMemory;
  if (cells != 0) std::memset(dispatch, 0, cells * sizeof(uint32_t));
  uint64_t& steps = compile_stats().class_table;

  List<MethodEntry> methods;
  for (uint64_t c = 0; c < k; ++c) {
    const ClassRecord& cls = b.classes[c];
    for (uint32_t fi : cls.methods) {
      const FunctionRecord& f = b.functions[fi];
      if (!methods.push(a, method_entry_of(f, fi))) return Err::OutOfMemory;
      // A cell holds the method's position plus one, and zero means that the class has no such
      // method. With width 10, class 2 and name id 3, the cell is 23; the first method pushed is
      // stored there as 1. When a class has two methods of one name, the later one takes the cell.
      if (f.name_id < width) dispatch[uint64_t(cls.index) * width + f.name_id] = uint32_t(methods.count);
    }
  }
  // Inheritance: the nearest ancestor's method fills a cell the class left
  // empty; the class's own methods stay. With parents first, a parent's row
  // already holds what it inherits, so each row copies from one row only.
  List<uint32_t> order;
  // Without an order the tables are still built: rows and slots then come from climbing each chain
  // in full.
  const bool ordered = parents_first(b, a, order);
  for (uint64_t at = 0; at < k; ++at) {
    const uint64_t c = ordered ? order[at] : at;
    const ClassRecord& cls = b.classes[c];
    uint32_t* row = dispatch + uint64_t(cls.index) * width;
    Optional<uint16_t> up = cls.parent;
    for (uint64_t climbed = 0; up.present && up.value < k && climbed < k; ++climbed) {
      if (up.value == c) break;
      const ClassRecord& ancestor = b.classes[up.value];
      const uint32_t* from = dispatch + uint64_t(ancestor.index) * width;
      steps += width;
      for (uint64_t n = 0; n < width; ++n) {
        // Only empty cells are filled, so own methods and those of nearer ancestors win.
        if (row[n] == 0 && from[n] != 0) row[n] = from[n];
      }
      // With an order one copy is enough, so the climb stops after the direct parent; without one
      // it goes on to the next ancestor.
      up = ordered ? Optional<uint16_t>{} : ancestor.parent;
    }
  }

  uint32_t* class_slots = alloc_array<uint32_t>(a, k);
  // One entry more than there are classes: the slots of class c run from attr_from[c] up to
  // attr_from[c + 1], and the extra entry closes the last class.
  uint32_t* attr_from = alloc_array<uint32_t>(a, k + 1);
  uint32_t* class_konst = alloc_array<uint32_t>(a, k);
  uint16_t* class_parent = alloc_array<uint16_t>(a, k);
  if (class_slots == nullptr || attr_from == nullptr || class_konst == nullptr || class_parent == nullptr) {
    return Err::OutOfMemory;
  }
  for (uint64_t c = 0; c < k; ++c) class_slots[c] = uint32_t(b.classes[c].attributes.count);
  List<AttributeSlot> slots;
  if (ordered) {
    VESK_TRY(attribute_slots_parents_first(b, a, order, attr_from, slots));
  } else {
    for (uint64_t c = 0; c < k; ++c) {
      attr_from[c] = uint32_t(slots.count);
      VESK_TRY(class_attribute_slots(b, a, uint32_t(c), slots, slots.count));
    }
  }
  attr_from[k] = uint32_t(slots.count);
  for (uint64_t c = 0; c < k; ++c) {
    Text name = b.classes[c].name;
    // The constant is the lowercased name with its quotes: Point becomes "point", 7 bytes for 5
    // letters.
    char* quoted = static_cast<char*>(a.alloc(name.size() + 2, 0));
    if (quoted == nullptr) return Err::OutOfMemory;
    quoted[0] = '"';
    for (size_t i = 0; i < name.size(); ++i) quoted[i + 1] = char(ascii_lower(static_cast<unsigned char>(name[i])));
    quoted[name.size() + 1] = '"';
    VESK_TRY(intern_text_constant(b, Text(quoted, name.size() + 2), &class_konst[c]));
    class_parent[c] = b.classes[c].parent.present ? b.classes[c].parent.value : kNoParentClass;
  }
  // `out` is filled only once everything has succeeded; after an error it still holds the empty
  // tables set at the start.
  out->dispatch = dispatch;
  out->width = width;
  out->method_ent = methods.items;
  out->method_count = methods.count;
  out->class_slots = class_slots;
  out->attr_from = attr_from;
  out->attr_ent = slots.items;
  out->attr_count = slots.count;
  out->class_konst = class_konst;
  out->class_parent = class_parent;
  out->class_count = k;
  return Err::Ok;
}

void match_accessor_name(const ProgramBuilder& b, Text name, uint32_t id, uint32_t* getter, uint64_t n,
                         uint32_t* setter) {
  // Four characters are the prefix and at least one more; the upper limit keeps the tail within
  // `rest`.
  if (name.size() < 4 || name.size() > 256) return;
  bool get = names_equal(name.substr(0, 3), "get");
  bool set = names_equal(name.substr(0, 3), "set");
  if (!get && !set) return;
  char rest[256];
  Text tail = name.substr(3);
  for (size_t i = 0; i < tail.size(); ++i) rest[i] = char(ascii_lower(static_cast<unsigned char>(tail[i])));
  const uint32_t* found = b.name_ids.find(Text(rest, tail.size()));
  // The prefix alone proves nothing: "settle" counts as a setter only if "tle" is itself an
  // interned name. With "getCount" as id 7 and "count" as id 3, getter[3] becomes 7.
  if (found == nullptr || *found >= n) return;
  (get ? getter : setter)[*found] = id;
}

Err build_accessor_tables(ProgramBuilder& b, AllocatorRef a, AccessorTables* out) {
  *out = AccessorTables{};
  uint64_t n = b.names.count;
  uint32_t* getter = alloc_array<uint32_t>(a, n);
  uint32_t* setter = alloc_array<uint32_t>(a, n);
  if (getter == nullptr || setter == nullptr) return Err::OutOfMemory;
  // Filling with 0xFF bytes makes every entry 0xFFFFFFFF, which stands for no accessor; zero would
  // not do, since it is a valid name id.
  std::memset(getter, 0xFF, (n == 0 ? 1 : n) * sizeof(uint32_t));
  std::memset(setter, 0xFF, (n == 0 ? 1 : n) * sizeof(uint32_t));
  for (uint64_t i = 0; i < n; ++i) match_accessor_name(b, b.names[i], uint32_t(i), getter, n, setter);
  out->getter = getter;
  out->setter = setter;
  out->count = n;
  return Err::Ok;
}

}  // namespace vesk
