// Maps of the strict dialect and Ziri's case-insensitive keyed lists.
#include "runtime/values/maps.h"

#include <charconv>
#include <cstring>

#include "platform/ascii.h"
#include "runtime/environment.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Exact comparison: letter case matters here, unlike in item_matches, and the integer 1 does not
// equal the text "1".
bool keys_equal(const Value& a, const Value& b) {
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer) return a.payload == b.payload;
  if (a.tag == ValueTag::Text && b.tag == ValueTag::Text) return text_view(as_text(a)) == text_view(as_text(b));
  return false;
}

// The key of an indexed item (a list of at least two items starting with a text).
bool indexed_key(const Value& item, std::string_view* key) {
  if (item.tag != ValueTag::List) return false;
  const ListHeader* pair = as_list(item);
  if (pair->count < 2 || pair->items[0].tag != ValueTag::Text) return false;
  *key = text_view(as_text(pair->items[0]));
  return true;
}

bool item_matches(const Value& item, std::string_view key) {
  std::string_view k;
  return indexed_key(item, &k) && equal_ignoring_ascii_case(k, key);
}

// Linear probing. `capacity` must be a power of two for the mask to work, and at least one slot
// must be empty or the loop would not end. With 16 slots the mask is 15, and slot 15 is followed
// by slot 0. Slots hold item numbers from 1, as 0 means empty.
void index_insert(KeyIndex* index, std::string_view key, uint32_t item_number) {
  uint64_t mask = index->capacity - 1;
  uint64_t slot = key_hash(key) & mask;
  while (index->slots[slot] != 0) slot = (slot + 1) & mask;
  index->slots[slot] = item_number;
  index->count++;
}

RuntimeError map_expected(const Value& v) {
  return RuntimeError::built(RuntimeErrorCode::TypeLetter,
                             {"Error (TYPE_LETTER) : a map is asked for, and this is ", kind_name(v)});
}

RuntimeError pair_expected(uint32_t number, const Value& item) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return RuntimeError::built(RuntimeErrorCode::TypeLetter,
                             {"Error (TYPE_LETTER) : a map is made of [key, value] pairs, and item ",
                              std::string_view(digits, end - digits), " is ", kind_name(item)});
}

ListHeader* new_map(uint32_t room) {
  ListHeader* map = new_list_object(room);
  map->is_map = 1;
  return map;
}

// Frees a list that no slot owns yet: the count goes from 0 to 1 and back, which takes the normal
// release path and drops the contents too.
void release_new(ListHeader* list) {
  Value v = make_list(list);
  retain_value(v);
  release_value(&v);
}

}  // namespace

// Letter case is folded before mixing, so "Name" and "NAME" hash alike; this must go on agreeing
// with the comparison in item_matches, or indexed lookups would miss keys.
uint64_t key_hash(std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : key) {
    h ^= ascii_lower(uint8_t(c));
    h *= 0x100000001b3ull;
  }
  return h;
}

RuntimeError key_type_error(const Value& key) {
  if (key.tag == ValueTag::Integer || key.tag == ValueTag::Text) return {};
  return RuntimeError::built(RuntimeErrorCode::KeyType,
                             {"Error (KEY_TYPE) : a map's key is a text or an integer, and this is ", kind_name(key)});
}

RuntimeError duplicate_key_error(const Value& key) {
  if (key.tag == ValueTag::Integer) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, as_integer(key)).ptr;
    return RuntimeError::built(RuntimeErrorCode::DuplicateKey, {"Error (DUPLICATE_KEY) : the map holds the key ",
                                                         std::string_view(digits, end - digits), " once"});
  }
  std::string_view bytes = key.tag == ValueTag::Text ? text_view(as_text(key)) : std::string_view();
  return RuntimeError::built(RuntimeErrorCode::DuplicateKey,
                             {"Error (DUPLICATE_KEY) : the map holds the key \"", bytes, "\" once"});
}

// Scans from the front, so the cost grows with the map and the first match wins. Items that are
// not lists, or are empty, are passed over.
PairSearch find_map_pair(const ListHeader* map, const Value& key) {
  for (uint32_t i = 0; i < map->count; i++) {
    const Value& item = map->items[i];
    if (item.tag != ValueTag::List || as_list(item)->count == 0) continue;
    if (keys_equal(as_list(item)->items[0], key)) return {i, true};
  }
  return {};
}

// `out` receives the stored value without a reference, so a caller that keeps it must retain it. A
// missing key is no error and gives none.
RuntimeError map_get(const ListHeader* map, const Value& key, Value& out) {
  out = Value{};
  if (RuntimeError e = key_type_error(key)) return e;
  PairSearch s = find_map_pair(map, key);
  if (s.found) {
    const ListHeader* pair = as_list(map->items[s.index]);
    if (pair->count >= 2) out = pair->items[1];
  }
  return {};
}

RuntimeError map_set(ListHeader* map, const Value& key, const Value& value) {
  if (RuntimeError e = key_type_error(key)) return e;
  PairSearch s = find_map_pair(map, key);
  if (s.found && as_list(map->items[s.index])->count >= 2) {
    store_value(&as_list(map->items[s.index])->items[1], value);
  } else {
    // The pair has room for two items, so its own appends cannot be refused. It starts at count 0
    // and the append to the map raises it to 1; if that append fails nobody holds the pair, and
    // release_new frees it together with the references it took to key and value.
    ListHeader* pair = new_list_object(2);
    (void)list_append(pair, key, true);
    (void)list_append(pair, value, true);
    if (RuntimeError e = list_append(map, make_list(pair), true)) {
      release_new(pair);
      return e;
    }
  }
  drop_key_index(map);
  return {};
}

RuntimeError map_remove(ListHeader* map, const Value& key) {
  if (RuntimeError e = key_type_error(key)) return e;
  PairSearch s = find_map_pair(map, key);
  if (!s.found) return {};
  // Saved so that the release can come last, when the items are closed up and the index is gone.
  // Removing index 1 of 5 moves 3 Values down.
  Value pair = map->items[s.index];
  std::memmove(map->items + s.index, map->items + s.index + 1, (map->count - s.index - 1) * sizeof(Value));
  map->count--;
  drop_key_index(map);
  release_value(&pair);
  return {};
}

// Entries go through map_set, which makes new pair lists, so the map shares keys and values with
// `list` but not its pairs. On an error `out` stays none and the half-built map is freed.
RuntimeError build_map_from_pairs(const Value& list, Value& out) {
  out = Value{};
  if (list.tag != ValueTag::List) return RuntimeError::fixed(RuntimeErrorCode::BadParameterType, kMsgBadParameterType);
  const ListHeader* source = as_list(list);
  ListHeader* map = new_map(source->count);
  for (uint32_t i = 0; i < source->count; i++) {
    const Value& item = source->items[i];
    RuntimeError e;
    if (item.tag != ValueTag::List || as_list(item)->count != 2) {
      e = pair_expected(i + 1, item);
    } else {
      const Value& k = as_list(item)->items[0];
      e = key_type_error(k);
      // map_set would overwrite the earlier value, so a repeated key has to be caught before it.
      if (!e && find_map_pair(map, k).found) e = duplicate_key_error(k);
      if (!e) e = map_set(map, k, as_list(item)->items[1]);
    }
    if (e) {
      release_new(map);
      return e;
    }
  }
  out = make_list(map);
  return {};
}

RuntimeError run_map_builtin(uint32_t builtin_id, const Value* args, Value& out) {
  out = Value{};
  switch (builtin_id) {
    case kBuiltinMapOf: {
      const Value& flat = args[0];
      if (flat.tag != ValueTag::List) return RuntimeError::fixed(RuntimeErrorCode::BadParameterType, kMsgBadParameterType);
      const ListHeader* items = as_list(flat);
      ListHeader* map = new_map(items->count / 2);
      // Takes the items two at a time as key and value; with 5 items i runs 0 and 2, and the fifth
      // is left out.
      for (uint32_t i = 0; i + 1 < items->count; i += 2) {
        const Value& k = items->items[i];
        RuntimeError e = key_type_error(k);
        if (!e && find_map_pair(map, k).found) e = duplicate_key_error(k);
        if (!e) e = map_set(map, k, items->items[i + 1]);
        if (e) {
          release_new(map);
          return e;
        }
      }
      out = make_list(map);
      return {};
    }
    case kBuiltinKeys:
    case kBuiltinValues: {
      const Value& m = args[0];
      if (m.tag != ValueTag::List || !as_list(m)->is_map) return map_expected(m);
      const ListHeader* map = as_list(m);
      ListHeader* result = new_list_object(map->count);
      // Both the position to read and the count a pair must exceed: keys need 1 item, values need
      // 2.
      uint32_t which = builtin_id == kBuiltinKeys ? 0 : 1;
      for (uint32_t i = 0; i < map->count; i++) {
        const Value& pair = map->items[i];
        if (pair.tag != ValueTag::List || as_list(pair)->count <= which) continue;
        (void)list_append(result, as_list(pair)->items[which], true);
      }
      out = make_list(result);
      return {};
    }
    case kBuiltinHasKey: {
      const Value& m = args[0];
      if (m.tag != ValueTag::List || !as_list(m)->is_map) return map_expected(m);
      if (RuntimeError e = key_type_error(args[1])) return e;
      out = make_integer(find_map_pair(as_list(m), args[1]).found ? 1 : 0);
      return {};
    }
    default: return RuntimeError::fixed(RuntimeErrorCode::BadParameterType, kMsgBadParameterType);
  }
}

// ---- Ziri's keyed lists -----------------------------------------------------

void free_key_index(KeyIndex* index) {
  runtime_free(index->slots, index->capacity * sizeof(uint32_t), kAlignSlots);
  runtime_free(index, sizeof(KeyIndex), kAlignHeader);
}

KeyIndex* build_key_index(ListHeader* list) {
  drop_key_index(list);
  // A power of two and at least twice the item count, so the table is at most half full and probes
  // meet an empty slot: 8 items get 16 slots, 9 get 32.
  uint64_t capacity = 16;
  while (capacity < uint64_t(list->count) * 2) capacity *= 2;
  auto* index = static_cast<KeyIndex*>(runtime_alloc(sizeof(KeyIndex), kAlignHeader));
  index->slots = static_cast<uint32_t*>(runtime_alloc(capacity * sizeof(uint32_t), kAlignSlots));
  std::memset(index->slots, 0, capacity * sizeof(uint32_t));
  index->capacity = capacity;
  index->count = 0;
  for (uint32_t i = 0; i < list->count; i++) {
    std::string_view key;
    // Inserted in item order, so among keys equal apart from case the first item is met first, as
    // in a plain scan.
    if (indexed_key(list->items[i], &key)) index_insert(index, key, i + 1);
  }
  list->key_index = index;
  return index;
}

void key_index_note_append(ListHeader* list) {
  KeyIndex* index = list->key_index;
  if (index == nullptr || list->count == 0) return;
  std::string_view key;
  if (!indexed_key(list->items[list->count - 1], &key)) return;
  // Keeps the table at most half full after the insert: with 16 slots and 7 keys, 7 * 2 + 2 = 16
  // still fits; with 8 keys it is 18 and a rebuild follows. The rebuild picks up the new item
  // because it is already in the list.
  if (uint64_t(index->count) * 2 + 2 <= index->capacity) {
    index_insert(index, key, list->count);
  } else {
    build_key_index(list);
  }
}

PairSearch find_pair_ignoring_case(ListHeader* list, std::string_view key) {
  if (list->count < kKeyIndexFromItems) {
    for (uint32_t i = 0; i < list->count; i++) {
      if (item_matches(list->items[i], key)) return {i, true};
    }
    return {};
  }
  KeyIndex* index = list->key_index != nullptr ? list->key_index : build_key_index(list);
  uint64_t mask = index->capacity - 1;
  uint64_t slot = key_hash(key) & mask;
  for (uint64_t probes = 0; probes < index->capacity; probes++) {
    uint32_t number = index->slots[slot];
    if (number == 0) break;
    uint32_t i = number - 1;
    // Different keys can meet in one run of slots, so the item itself is compared; the range test
    // keeps a number beyond the list's count from being read.
    if (i < list->count && item_matches(list->items[i], key)) return {i, true};
    slot = (slot + 1) & mask;
  }
  return {};
}

}  // namespace vesk
