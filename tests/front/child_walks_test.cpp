// Child ranges and tree walks with a cursor: the same nodes, in the same
// order, as the index lookups and a recursive walk give; deep trees and the
// wide error nodes of broken files without recursion or quadratic steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/front.h"

namespace vesk {
namespace {

// Parses short sources with tree-sitter and compares cursor-based ranges and walks with what index
// lookups and parent links give. The fixture owns one parser and at most one tree. Each parse()
// replaces the tree and the text, so nodes from an earlier parse() must not be used afterwards.
// collect() builds the expected list for the first two tests, while the later ones check counts,
// depths and indexes inside the walk callbacks.
class ChildWalks : public ::testing::Test {
 protected:
  ChildWalks() {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
  }
  ~ChildWalks() override {
    if (tree_ != nullptr) ts_tree_delete(tree_);
    ts_parser_delete(parser_);
  }
  SourceNode parse(const std::string& text) {
    // The text is kept in a member because the returned node refers to it, and callers pass
    // temporaries.
    text_ = text;
    if (tree_ != nullptr) ts_tree_delete(tree_);
    tree_ = ts_parser_parse_string(parser_, nullptr, text_.data(), uint32_t(text_.size()));
    return SourceNode{ts_tree_root_node(tree_), text_};
  }

  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
  std::string text_;
};

// Every node below `n` (named ones, or all), by index lookups.
void collect(const SourceNode& n, bool named_only, std::vector<SourceNode>& out) {
  uint32_t count = named_only ? ts_node_named_child_count(n.node) : ts_node_child_count(n.node);
  for (uint32_t i = 0; i < count; ++i) {
    SourceNode c = named_only ? source_node_named_child(n, i) : source_node_child(n, i);
    // Adding a node before descending gives pre-order. `n` itself is not added, so callers start
    // the list with the root.
    out.push_back(c);
    collect(c, named_only, out);
  }
}

// The last sample leaves lists and loops unfinished, so the comparisons also cover trees from
// broken input.
const char* const kSamples[] = {
    "x = [1, 2, [3, 4]]\nsee x[2] + f(a, b, c)\n",
    "func f a, b\n  if a > b return a else return b ok\n  for i = 1 to 3 see i next\n",
    "class P\n  x = 1 # note\n  func m see this.x\n",
    "for i = 1 to 2\nfor i = 1 to 2\nx = [1,\nx = [1,\nwhile\n",
};

TEST_F(ChildWalks, RangesGiveTheChildrenTheIndexGives) {
  for (const char* sample : kSamples) {
    SourceNode root = parse(sample);
    std::vector<SourceNode> nodes{root};
    collect(root, false, nodes);
    for (const SourceNode& n : nodes) {
      for (bool named_only : {true, false}) {
        uint32_t i = 0;
        for (SourceNode c : NodeChildren(n, named_only)) {
          SourceNode expected = named_only ? source_node_named_child(n, i) : source_node_child(n, i);
          EXPECT_TRUE(ts_node_eq(c.node, expected.node)) << sample << " child " << i;
          // Compares pointers, not characters: a child holding an equal copy of the text would
          // fail.
          EXPECT_EQ(c.source.data(), n.source.data());
          ++i;
        }
        // Without this count, a range that ended early or gave nothing would pass.
        EXPECT_EQ(i, named_only ? ts_node_named_child_count(n.node) : ts_node_child_count(n.node)) << sample;
      }
    }
  }
  // A null node must give an empty range, so reaching the body at all is a failure.
  for (SourceNode c : named_children(SourceNode{TSNode{}, "x"})) ADD_FAILURE() << node_type_name(c);
}

TEST_F(ChildWalks, WalkVisitsNamedNodesInPreOrder) {
  for (const char* sample : kSamples) {
    SourceNode root = parse(sample);
    std::vector<SourceNode> expected{root};
    collect(root, true, expected);
    std::vector<SourceNode> seen;
    walk_named_tree(root, [&](const SourceNode& n) {
      seen.push_back(n);
      return true;
    });
    // Stops the test on a mismatch, since the loop below indexes `expected` by the size of `seen`.
    ASSERT_EQ(seen.size(), expected.size()) << sample;
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(ts_node_eq(seen[i].node, expected[i].node)) << sample << i;
  }
}

TEST_F(ChildWalks, WalkSkipsBelowNodesItIsToldToAndPastItsDepth) {
  SourceNode root = parse("see f([1, [2, [3]]], g(4))\n");
  uint32_t lists = 0;
  uint32_t numbers = 0;
  walk_named_tree(root, [&](const SourceNode& n) {
    lists += (node_type_name(n) == "list_literal") ? 1 : 0;
    numbers += (node_type_name(n) == "number") ? 1 : 0;
    // Returning false keeps the walk out of the outer list, so the two inner lists are not
    // counted.
    return !(node_type_name(n) == "list_literal");
  });
  EXPECT_EQ(lists, 1u);
  EXPECT_EQ(numbers, 1u);  // the 4: the list's numbers lie below the list

  // State handed down: each node's depth, and its index among its parent's
  // named children as the index lookups count it.
  uint32_t checked = 0;
  // The state starts at 1 for the root's children, and the callback sets `below` for the next
  // level. The final argument, 3, is the depth limit checked inside.
  walk_below_with_state(root, true, uint32_t{1}, [&](const SourceNode& n, const uint32_t& depth, uint32_t index,
                                                     uint32_t& below) {
    SourceNode parent{ts_node_parent(n.node), n.source};
    EXPECT_TRUE(ts_node_eq(source_node_named_child(parent, index).node, n.node));
    uint32_t levels = 0;
    // Recounts the depth by climbing to the root: a direct child takes one step, giving 1.
    for (TSNode up = n.node; !ts_node_eq(up, root.node); up = ts_node_parent(up)) ++levels;
    EXPECT_EQ(levels, depth);
    EXPECT_LE(depth, 3u);
    below = depth + 1;
    ++checked;
    return true;
  }, 3);
  // Shows that the callback ran, as its checks would otherwise pass unseen.
  EXPECT_GT(checked, 3u);
}

TEST_F(ChildWalks, AMillionLevelsAreWalkedWithoutRecursion) {
  const uint32_t depth = 1'000'000;
  SourceNode root = parse("see " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n");
  uint32_t nested = 0;
  walk_named_tree(root, [&](const SourceNode& n) {
    nested += (node_type_name(n) == "parenthesized_expression") ? 1 : 0;
    return true;
  });
  EXPECT_EQ(nested, depth);
  uint32_t deepest = 0;
  walk_below_with_state(root, false, uint32_t{1}, [&](const SourceNode&, const uint32_t& at, uint32_t, uint32_t& below) {
    deepest = at > deepest ? at : deepest;
    below = at + 1;
    return true;
  });
  // The parentheses alone fill 1,000,000 levels and the number sits inside the innermost, so the
  // deepest level is at least 1,000,001.
  EXPECT_GT(deepest, depth);
}

}  // namespace
}  // namespace vesk
