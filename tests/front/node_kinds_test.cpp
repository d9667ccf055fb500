// Node kinds by number: every constant names a symbol of the grammar, and on
// real trees (error nodes and anonymous tokens included) the kind of a node
// and its type name always agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/front.h"
#include "front/node_kinds.h"
#include "grammar/language.h"

namespace vesk {
namespace {

// Each name is looked up twice, as a named symbol and as an anonymous one, because a constant may
// stand for either sort. ts_language_symbol_for_name gives 0 for a name the grammar lacks, so one
// non-zero answer is enough.
TEST(NodeKinds, EveryConstantIsANodeNameOfTheGrammar) {
  const TSLanguage* language = tree_sitter_zuze();
  // Counts from 1 to just below Count. Other has to stay outside this range, since its name is
  // empty and the first assertion in the loop would stop on it.
  for (size_t k = 1; k < size_t(NodeKind::Count); ++k) {
    std::string name(node_kind_name(NodeKind(k)));
    ASSERT_FALSE(name.empty()) << k;
    if (name == "ERROR") continue;  // the library's own symbol
    TSSymbol named = ts_language_symbol_for_name(language, name.data(), uint32_t(name.size()), true);
    TSSymbol anonymous = ts_language_symbol_for_name(language, name.data(), uint32_t(name.size()), false);
    EXPECT_TRUE(named != 0 || anonymous != 0) << name;
  }
  EXPECT_EQ(node_kind_name(NodeKind::Other), "");
}

TEST(NodeKinds, KindAndTypeNameAgreeOnEveryNode) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  // The third text is broken on purpose, with an unclosed call and stray punctuation, so that the
  // walk meets error nodes.
  const std::string texts[] = {
      "x = 1 + 2 # note\nfunc f a, b\n  if a < b\n    return [a, b]\n  elseif a\n    ? a\n  else\n    see b\n  ok\n",
      "class C from B\n  x = 1\n  func m { return self.x }\nprivate\n  y = new C()\n",
      "for i = 1 to 3 { see i }\ntry\n  f(\ncatch\n  ? ) ]\ndone\n@@ $$ ,,\n",
  };
  uint32_t seen = 0, errors = 0;
  for (const std::string& text : texts) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
    SourceNode root{ts_tree_root_node(tree), text};
    walk_below_with_state(root, false, 0, [&](const SourceNode& n, int, uint32_t, int&) {
      ++seen;
      const char* type = ts_node_type(n.node);
      EXPECT_EQ(node_type_name(n), std::string_view(type, std::strlen(type)));
      NodeKind kind = node_kind(n);
      // Other has the empty name, while the node still has its grammar type, so the two are
      // compared only for a known kind.
      if (kind != NodeKind::Other) {
        EXPECT_EQ(node_kind_name(kind), node_type_name(n));
      }
      // Tries every constant on every node, so is_kind is tested for its refusals as much as for
      // its matches.
      for (size_t k = 1; k < size_t(NodeKind::Count); ++k) {
        EXPECT_EQ(is_kind(n, NodeKind(k)), node_type_name(n) == node_kind_name(NodeKind(k))) << type;
      }
      errors += kind == NodeKind::Error ? 1 : 0;
      return true;
    });
    ts_tree_delete(tree);
  }
  // Without these two lower limits the test would also pass on a walk that visited nothing or met
  // no error node.
  EXPECT_GT(seen, 100u);
  EXPECT_GT(errors, 0u);
  EXPECT_EQ(node_kind(SourceNode{}), NodeKind::Other);
  ts_parser_delete(parser);
}

}  // namespace
}  // namespace vesk
