// Interned names, globals by name, and the copy of the constant pool for the run.
#include <cstring>

#include "compiler/core.h"
#include "platform/runtime_allocators.h"

namespace vesk {

Err intern_name(ProgramBuilder& b, Text name, uint16_t* id) {
  CompileStats& stats = compile_stats();
  ++stats.name_index;
  stats.names = b.names.count;
  // Short names are folded on the stack; longer ones in the arena.
  char small[256];
  char* lowered = small;
  if (name.size() > sizeof small) {
    lowered = static_cast<char*>(b.allocator.alloc(name.size(), 0));
    if (lowered == nullptr) return Err::OutOfMemory;
  }
  for (size_t i = 0; i < name.size(); ++i) lowered[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
  Text key(lowered, name.size());
  if (const uint32_t* found = b.name_ids.find(key)) {
    *id = uint16_t(*found);
    return Err::Ok;
  }
  if (b.names_frozen) {
    b.first_refusal.cause = "eval: a name the program never mentions";
    b.first_refusal.excerpt = name;
    return Err::Unsupported;
  }
  // Ids are 16 bits: past 65,536 names a new name gets no id rather than
  // another name's.
  if (b.names.count >= 65536) {
    refuse_node_because(b, SourceNode{}, "the program has more than 65536 distinct names");
    return Err::Unsupported;
  }
  bool ok = true;
  Text owned = key.data() == small ? copy_text(b.allocator, key, &ok) : key;
  if (!ok) return Err::OutOfMemory;
  if (!b.names.push(b.allocator, name)) return Err::OutOfMemory;
  uint32_t n = uint32_t(b.names.count - 1);
  if (!b.name_ids.put(b.allocator, owned, n)) {
    b.names.truncate(n);
    return Err::OutOfMemory;
  }
  *id = uint16_t(n);
  stats.names = b.names.count;
  return Err::Ok;
}

Err copy_konst_table(AllocatorRef a, const Value* pool, uint64_t count, Value** out) {
  *out = nullptr;
  if (count >= (uint64_t(1) << 60)) return Err::OutOfMemory;
  Value* copy = static_cast<Value*>(a.alloc(count == 0 ? 16 : count * sizeof(Value), 3));
  if (copy == nullptr) return Err::OutOfMemory;
  // The table and its texts are static: they stay until the process ends.
  keep_for_the_process(copy);
  for (uint64_t i = 0; i < count; ++i) {
    const Value& v = pool[i];
    if (v.tag != ValueTag::Text) {
      copy[i] = v;
      continue;
    }
    const auto* from = reinterpret_cast<const ConstTextHeader*>(v.payload);
    uint32_t n = from->length;
    char* bytes = static_cast<char*>(a.alloc(n == 0 ? 1 : n, 0));
    auto* header = static_cast<ConstTextHeader*>(a.alloc(sizeof(ConstTextHeader), 3));
    keep_for_the_process(bytes);
    keep_for_the_process(header);
    if (bytes == nullptr || header == nullptr) return Err::OutOfMemory;
    if (n == 0) {
      bytes[0] = 0;
    } else {
      std::memcpy(bytes, from->bytes, n);
    }
    *header = ConstTextHeader{bytes, n, kStaticTextRefcount, 0, 0};
    copy[i] = Value{reinterpret_cast<uint64_t>(header), ValueTag::Text, 0};
  }
  *out = copy;
  return Err::Ok;
}

namespace {

// The global names in a map by their lower-cased spelling, brought up to date
// with the list; false when memory runs out (the caller then searches the
// list itself).
bool index_global_names(ProgramBuilder& b) {
  List<Text>& names = b.global_names_seen;
  if (b.globals_indexed > names.count) {  // the list was cut back: index again
    b.global_index = TextMap{};
    b.globals_indexed = 0;
  }
  for (; b.globals_indexed < names.count; ++b.globals_indexed) {
    Text name = names[b.globals_indexed];
    char* lowered = static_cast<char*>(b.allocator.alloc(name.size() ? name.size() : 1, 0));
    if (lowered == nullptr) return false;
    for (size_t i = 0; i < name.size(); ++i) lowered[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
    Text key(lowered, name.size());
    if (b.global_index.find(key) == nullptr && !b.global_index.put(b.allocator, key, uint32_t(b.globals_indexed))) {
      return false;
    }
  }
  return true;
}

// The first position of a global name in the list, through the map when the
// list is long; the list's count when the name is not there. Adds the
// entries it compared to `*compared`.
uint64_t global_position(ProgramBuilder& b, Text name, uint64_t* compared) {
  const List<Text>& names = b.global_names_seen;
  constexpr uint64_t kShortList = 32;
  char small[256];
  if (names.count > kShortList && name.size() <= sizeof small && index_global_names(b)) {
    for (size_t i = 0; i < name.size(); ++i) small[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
    const uint32_t* found = b.global_index.find(Text(small, name.size()));
    // A hit is checked against the list, which stays the truth.
    if (found == nullptr) return names.count;
    ++*compared;
    if (*found < names.count && names_equal(names[*found], name)) return *found;
  }
  for (uint64_t i = 0; i < names.count; ++i) {
    if (names_equal(names[i], name)) {
      *compared += i + 1;
      return i;
    }
  }
  *compared += names.count;
  return names.count;
}

// find_global_name, adding the entries compared to `*counter`.
bool find_global_counted(ProgramBuilder& b, Text name, uint32_t* index, uint64_t* counter) {
  uint64_t i = global_position(b, name, counter);
  compile_stats().globals = b.global_names_seen.count;
  if (i < b.global_names_seen.count) {
    check_spelling_of_match(b, name, b.global_names_seen[i]);
    if (index != nullptr) *index = uint32_t(i);
    return true;
  }
  if (b.library_misses.recording && !b.library_misses.names.push(b.allocator, name)) b.library_misses.incomplete = 1;
  return false;
}

}  // namespace

bool find_global_name(ProgramBuilder& b, Text name, uint32_t* index) {
  return find_global_counted(b, name, index, &compile_stats().known_global);
}

Err intern_global(ProgramBuilder& b, Text name, uint32_t* index) {
  if (find_global_counted(b, name, index, &compile_stats().global_slot)) return Err::Ok;
  if (b.eval_marker != 0) {
    refuse_node_because(b, SourceNode{}, "eval: a new global");
    b.latest_refusal.excerpt = name;
    if (b.first_refusal.cause == "eval: a new global") b.first_refusal.excerpt = name;
    return Err::Unsupported;
  }
  if (!b.global_names_seen.push(b.allocator, name)) return Err::OutOfMemory;
  *index = uint32_t(b.global_names_seen.count - 1);
  compile_stats().globals = b.global_names_seen.count;
  return Err::Ok;
}

}  // namespace vesk
