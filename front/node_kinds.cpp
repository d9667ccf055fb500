/*
 * Builds, during static initialisation, the tables that turn a grammar symbol number into its kind
 * and its name. Each symbol's name is compared with the kind list's names, and a symbol that
 * matches none keeps `NodeKind::Other`. After that the header's inline lookups only index an
 * array.
 */
#include "front/node_kinds.h"

#include <cstring>

#include "grammar/language.h"

namespace vesk {

namespace {

constexpr std::string_view kKindNames[] = {
    "",
#define VESK_NODE_KIND_NAME(constant, name) name,
    VESK_NODE_KINDS(VESK_NODE_KIND_NAME)
#undef VESK_NODE_KIND_NAME
};
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == size_t(NodeKind::Count));

struct Tables {
  NodeKind* kinds = nullptr;
  std::string_view* names = nullptr;
  uint32_t count = 0;
};

Tables build_tables() {
  const TSLanguage* language = tree_sitter_zuze();
  Tables t;
  t.count = ts_language_symbol_count(language);
  t.kinds = new NodeKind[t.count];
  t.names = new std::string_view[t.count];
  for (uint32_t s = 0; s < t.count; ++s) {
    const char* name = ts_language_symbol_name(language, TSSymbol(s));
    t.names[s] = name ? std::string_view(name, std::strlen(name)) : std::string_view();
    t.kinds[s] = NodeKind::Other;
    for (size_t k = 1; k < size_t(NodeKind::Count); ++k) {
      if (kKindNames[k] == t.names[s]) t.kinds[s] = NodeKind(k);
    }
  }
  return t;
}

const Tables kTables = build_tables();

}  // namespace

namespace node_kinds_detail {
// These must stay below `kTables`: initialisers in one source file run from top to bottom, so
// placed above it they would copy null pointers and a zero count.
const NodeKind* symbol_kinds = kTables.kinds;
const std::string_view* symbol_names = kTables.names;
uint32_t symbol_count = kTables.count;
}  // namespace node_kinds_detail

std::string_view node_kind_name(NodeKind kind) {
  return size_t(kind) < size_t(NodeKind::Count) ? kKindNames[size_t(kind)] : std::string_view();
}

}  // namespace vesk
