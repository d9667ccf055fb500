/*
 * Resolves a called name and argument count to a builtin id by a linear search over rows expanded
 * from an include file, and maps the three standard stream names to ids of their own.
 */
#include "compiler/builtins.h"

#include "compiler/list.h"

namespace vesk {

namespace {

struct BuiltinRow {
  std::string_view name;
  uint32_t arity;
  int32_t id;
};

constexpr BuiltinRow kBuiltinRows[] = {
#define X(name, arity, id, id_name) {name, arity, id},
#include "compiler/builtin_table.inc"
#undef X
};
static_assert(sizeof(kBuiltinRows) / sizeof(kBuiltinRows[0]) == 209, "the builtin table has 209 rows");

}  // namespace

int32_t std_stream_builtin(std::string_view name, bool strict) {
  constexpr struct {
    std::string_view name;
    int32_t id;
  } kStreams[] = {{"stdin", 12}, {"stdout", 13}, {"stderr", 14}};
  for (const auto& s : kStreams) {
    if (strict ? name == s.name : names_equal(name, s.name)) return s.id;
  }
  return -1;
}

BuiltinMatch find_builtin(std::string_view name, uint32_t arity, bool strict) {
  BuiltinMatch m;
  for (const BuiltinRow& row : kBuiltinRows) {
    if (!names_equal(row.name, name)) continue;
    // Skipped before name_known is set, so outside strict files such a row does not even make the
    // name known.
    if (row.id >= 18 && row.id <= 40 && !strict) continue;
    if (row.arity == arity) {
      m.id = row.id;
      m.name_known = true;
      return m;
    }
    // The arity differs, but a later row of the same name may still fit, so the search goes on.
    m.name_known = true;
  }
  return m;
}

}  // namespace vesk
