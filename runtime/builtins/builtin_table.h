// The compiler's builtin table: which source name called with how many
// arguments becomes which builtin id, and the names of the ids.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/builtins/builtin_ids.h"

namespace vesk {

// One row: a call of `name` (compared ignoring ASCII case) with `arity`
// arguments compiles to `bcall` with builtin `id`.
struct BuiltinTableRow {
  std::string_view name;  // lower case, except "LoadLib" as written
  uint32_t arity;         // 0..4
  uint16_t id;            // a BuiltinId
};

inline constexpr uint32_t kBuiltinTableRows = 209;

// The 209 rows in their fixed order. Rows of the same name and arity are
// chosen first to last (decimals/1: id 30 before id 45); rows whose id lies
// in 18..40 are the strict dialect's own builtins and count only for calls
// in strict (".vesk") files.
const BuiltinTableRow* builtin_table();

// Whether the id belongs only to strict files (18..40).
inline bool builtin_is_strict_only(uint16_t id) { return id >= 18 && id <= 40; }

// The row a call of `name` with `arity` arguments chooses, or null; when
// none is chosen, `name_seen` tells whether a row of that name (another
// arity) exists.
// Strict-only rows are skipped (and not seen) unless `strict_file`.
const BuiltinTableRow* find_builtin_row(std::string_view name, uint32_t arity, bool strict_file, bool* name_seen);

// The member name of an id ("char" ... "admitfinish"); ids past 219 give "char".
const char* builtin_id_name(uint32_t id);

// True when some row's name equals `name` ignoring ASCII case (arity not
// considered); false for an empty name.
bool is_builtin_table_name(std::string_view name);

// One builtin name (lower case) and its one canonical spelling, which a
// strict file must use ("tui_init" is spelled "TUIInit").
struct BuiltinSpelling {
  std::string_view lower;
  std::string_view canonical;
};

inline constexpr uint32_t kBuiltinSpellings = 297;

// The spellings in their fixed order (also names this system does not run).
const BuiltinSpelling* builtin_spelling_table();

}  // namespace vesk
