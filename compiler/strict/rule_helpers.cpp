// Small tests on syntax nodes and the builder's tables that the strict
// rules, the statement compilers and the reports share.
#include "compiler/node_util.h"
#include "compiler/reread.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"
#include "front/load_program.h"

namespace vesk {

namespace {

// One refused spelling: the token's kind, the kind of node it must stand in, and the finished
// cause to show.
struct OneSpelling {
  Text word;
  Text context;  // empty: any
  Text cause;
};

// The dialect's one spelling of each keyword that the language spells two
// ways, in the order the lookup tries them.
constexpr OneSpelling kOneSpellings[] = {
    {"but", "", "one spelling: `elseif`; written"},
    {"other", "", "one spelling: `else`; written"},
    {"on", "case_clause", "one spelling: `case`; written"},
    {"foreach", "", "one spelling: `for`; written"},
    {"put", "see_statement", "one spelling: `print`; written"},
    {"see", "see_statement", "one spelling: `print`; written"},
    {"get", "give_statement", "one spelling: `give`; written"},
    {"break", "", "one spelling: `exit`; written"},
    {"continue", "", "one spelling: `loop`; written"},
    {"&&", "", "one spelling: `and`; written"},
    {"||", "", "one spelling: `or`; written"},
    {"!", "unary_expression", "one spelling: `not`; written"},
};

// The class itself and 64 ancestors. The bound also ends the walk if the parent links form a
// circle.
constexpr uint32_t kMaxClassChain = 65;

}  // namespace

bool is_for_in_form(const SourceNode& node) { return is_kind(node, NodeKind::ForStatement) && has_child_token(node, "in"); }

Text one_spelling_of_keyword(Text token, Text context) {
  for (const OneSpelling& row : kOneSpellings) {
    // The context limits a row to one construct: `get` inside a give_statement yields its cause,
    // and elsewhere it passes. An empty result means that the token is accepted.
    if (row.word == token && (row.context.empty() || row.context == context)) return row.cause;
  }
  return Text();
}

bool is_double_slash_comment(const SourceNode& node) {
  if (!is_kind(node, NodeKind::Comment)) return false;
  Text t = node_text(node);
  return t.size() >= 2 && t[0] == '/' && t[1] == '/';
}

bool find_dollar_name(const Text* slices, uint64_t count, Text name) {
  for (uint64_t i = 0; i < count; ++i) {
    Text s = slices[i];
    // The size test comes first: it proves that the slice has at least one byte before s[0] is
    // read, and it saves the name comparison for slices of the right length.
    if (s.size() == name.size() + 1 && s[0] == '$' && names_equal(s.substr(1), name)) return true;
  }
  return false;
}

bool class_has_attribute(const ProgramBuilder& b, Optional<uint16_t> klass, Text name) {
  for (uint32_t seen = 0; seen < kMaxClassChain; ++seen) {
    // An absent class or an index outside the table ends the search with false, at the start as
    // well as after a step to a parent.
    if (!klass.present || klass.value >= b.classes.count) return false;
    const ClassRecord& k = b.classes[klass.value];
    for (const AttributeEntry& e : k.attributes) {
      Text own = e.name;
      if (own.empty()) continue;
      // The "@" is taken off the stored name alone, so callers pass `name` without it: a stored
      // "@width" is found by "width".
      if (own[0] == '@') own.remove_prefix(1);
      if (names_equal(own, name)) return true;
    }
    if (!k.parent.present) return false;
    // Ancestors are searched after the class's own attributes, nearest first.
    klass = k.parent;
  }
  return false;
}

SourceNode bare_identifier_statement(const SourceNode& node, uint32_t row) {
  // The null test must come first, as the other tests read the node. An identifier that starts on
  // another row also gives the null node, as does a statement with more than one named child.
  if (is_null(node) || !is_kind(node, NodeKind::ExpressionStatement) || named_count(node) != 1) return SourceNode{};
  SourceNode id = named(node, 0);
  if (!is_kind(id, NodeKind::Identifier) || start_row(id) != row) return SourceNode{};
  return id;
}

}  // namespace vesk
