// Keyed access on lists of [key, value] pairs.
//
// Maps of the strict dialect: a list with the map flag whose items are
// two-item pair lists with unique keys, each an integer or a text, compared
// exactly (case matters; 1 and '1' differ). They are searched linearly.
//
// Ziri's keyed lists: any list indexed by a text finds the first item that is
// a list of at least two items whose first item equals the text ignoring
// ASCII case. From 8 items on the search keeps a hash index of the keys (a
// `KeyIndex`) in the list's header; every change of the items keeps it true
// or drops it, and the next search rebuilds it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// Hash index of a list's text keys (open addressing, linear probing).
struct KeyIndex {
  uint32_t* slots;    // `capacity` slots: 0 empty, else the 1-based number of an item
  uint64_t capacity;  // a power of two, at least 16 and at least twice the item count when built
  uint32_t count;     // keys inserted
};

// Lists from this many items on are searched through a KeyIndex.
inline constexpr uint32_t kKeyIndexFromItems = 8;

// Result of a pair search: the item's index from 0, when found.
struct PairSearch {
  uint32_t index = 0;
  bool found = false;
};

// KEY_TYPE refusal for a key that is neither an integer nor a text; ok otherwise.
RuntimeError key_type_error(const Value& key);
// DUPLICATE_KEY refusal naming the key.
RuntimeError duplicate_key_error(const Value& key);

// Exact search of a map (or any list) for the pair whose key equals `key`.
PairSearch find_map_pair(const ListHeader* map, const Value& key);
// The value paired with key, a plain copy (the caller's store takes the
// reference); none when absent. Refuses keys of other kinds (KEY_TYPE).
[[nodiscard]] RuntimeError map_get(const ListHeader* map, const Value& key, Value& out);
// Sets or adds the pair (a new pair goes last). Drops the map's key index.
[[nodiscard]] RuntimeError map_set(ListHeader* map, const Value& key, const Value& value);
// Removes the pair when present (later items move down). Drops the key index.
[[nodiscard]] RuntimeError map_remove(ListHeader* map, const Value& key);
// A new map (count 0 Value) from a list of [key, value] pairs; on a refusal
// the map built so far is released and `out` is none.
[[nodiscard]] RuntimeError build_map_from_pairs(const Value& list, Value& out);

// Builtin ids served by run_map_builtin.
inline constexpr uint32_t kBuiltinMapOf = 36;
inline constexpr uint32_t kBuiltinKeys = 37;
inline constexpr uint32_t kBuiltinValues = 38;
inline constexpr uint32_t kBuiltinHasKey = 39;
// MapOf (flat [k, v, k, v, ...] list), Keys (m), Values (m), HasKey (m, k):
// `out` receives the result as a plain Value (count 0 when new); the caller
// stores it like any builtin result.
[[nodiscard]] RuntimeError run_map_builtin(uint32_t builtin_id, const Value* args, Value& out);

// Ziri's keyed search: the first item [text, value, ...] whose text equals
// `key` ignoring ASCII case. Builds the list's KeyIndex from 8 items on.
PairSearch find_pair_ignoring_case(ListHeader* list, std::string_view key);
// Builds the index of the list's text keys and stores it in the header
// (replacing an index it had).
KeyIndex* build_key_index(ListHeader* list);
// After a keyed write appended a new pair as the list's last item: inserts it
// into the list's index while the index stays at most half full, otherwise
// drops the index and rebuilds it at once. Nothing when the list has none.
void key_index_note_append(ListHeader* list);
// Gives back an index's slots and header.
void free_key_index(KeyIndex* index);
// 64-bit FNV-1a over the key's bytes with 'A'..'Z' taken as lower case.
uint64_t key_hash(std::string_view key);

}  // namespace vesk
