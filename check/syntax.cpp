/*
 * Maps the grammar's symbols and fields to the numbers the checker compares. The first call to
 * `check_kind` or `field_ids` builds both tables by name; later calls only read them. A kind is
 * then one array access by the node's symbol, and the other helpers build on these lookups while
 * passing null nodes through.
 */
#include "check/syntax.h"

#include <cstring>
#include <string_view>

#include "grammar/language.h"
#include "platform/ascii.h"

namespace vesk::check {

namespace {

struct KindName {
  CheckKind kind;
  std::string_view name;
};

// Each name stands here once, but a kind may have several names, as BlockCloser does. The position
// in the list has no meaning.
constexpr KindName kKindNames[] = {
    {CheckKind::PackageDefinition, "package_definition"},
    {CheckKind::QualifiedIdentifier, "qualified_identifier"},
    {CheckKind::ImportStatement, "import_statement"},
    {CheckKind::BlockCloser, "end"},
    {CheckKind::BlockCloser, "endfunc"},
    {CheckKind::BlockCloser, "endfunction"},
    {CheckKind::BlockCloser, "endclass"},
    {CheckKind::BlockCloser, "endpackage"},
    {CheckKind::BlockCloser, "}"},
    {CheckKind::WhileStatement, "while_statement"},
    {CheckKind::DoAgainStatement, "do_again_statement"},
    {CheckKind::ExitStatement, "exit_statement"},
    {CheckKind::LoopStatement, "loop_statement"},
    {CheckKind::TryStatement, "try_statement"},
    {CheckKind::ToToken, "to"},
    {CheckKind::InToken, "in"},
    {CheckKind::PlusToken, "+"},
    {CheckKind::OpenBrace, "{"},
    {CheckKind::DotToken, "."},
};

// `kinds` is indexed by symbol number and has `count` elements.
struct Tables {
  CheckKind* kinds = nullptr;
  uint32_t count = 0;
  FieldIds fields;
};

TSFieldId field_named(const TSLanguage* language, const char* name) {
  return ts_language_field_id_for_name(language, name, uint32_t(std::strlen(name)));
}

Tables build_tables() {
  const TSLanguage* language = tree_sitter_zuze();
  Tables t;
  t.count = ts_language_symbol_count(language);
  t.kinds = new CheckKind[t.count];
  // Goes through all symbols instead of looking each name up once, because several symbols can
  // bear the same name and each must get the kind.
  for (uint32_t s = 0; s < t.count; ++s) {
    t.kinds[s] = CheckKind::Other;
    const char* raw = ts_language_symbol_name(language, TSSymbol(s));
    // A symbol without a name keeps the kind Other.
    if (raw == nullptr) continue;
    std::string_view name(raw, std::strlen(raw));
    // Symbol 0 is the library's end of input, also called "end"; it never
    // stands in a tree, so naming it a closer is harmless.
    for (const KindName& k : kKindNames) {
      if (k.name == name) t.kinds[s] = k.kind;
    }
  }
  t.fields.name = field_named(language, "name");
  t.fields.parameters = field_named(language, "parameters");
  t.fields.variable = field_named(language, "variable");
  t.fields.type = field_named(language, "type");
  t.fields.parent = field_named(language, "parent");
  return t;
}

const Tables& tables() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const Tables t = build_tables();
  return t;
}

}  // namespace

CheckKind check_kind(TSNode node) {
  if (ts_node_is_null(node)) return CheckKind::Other;
  const Tables& t = tables();
  TSSymbol symbol = ts_node_symbol(node);
  // The bound is needed: the symbol of an error node is the highest TSSymbol value, far past the
  // table, and gives Other.
  return symbol < t.count ? t.kinds[symbol] : CheckKind::Other;
}

const FieldIds& field_ids() { return tables().fields; }

SourceNode field_child(const SourceNode& n, TSFieldId field) {
  // Even the null result keeps the source, so callers can chain lookups without testing each step.
  if (ts_node_is_null(n.node) || field == 0) return SourceNode{TSNode{}, n.source};
  return SourceNode{ts_node_child_by_field_id(n.node, field), n.source};
}

bool closes_block(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return false;
  TSTreeCursor cursor = ts_tree_cursor_new(n.node);
  bool closed = false;
  // The move fails for a node without children, which leaves `closed` false. A function ending in
  // `endfunc` gives true; one whose last child is a statement gives false.
  if (ts_tree_cursor_goto_last_child(&cursor)) {
    closed = check_kind(ts_tree_cursor_current_node(&cursor)) == CheckKind::BlockCloser;
  }
  // The cursor owns memory, so every path after its creation must come through here.
  ts_tree_cursor_delete(&cursor);
  return closed;
}

bool same_name(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

}  // namespace vesk::check
