// What the lift tests share: a parser, an arena for the texts and tables the
// passes allocate, and the driver run on one text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "front/vantra/vantra.h"
#include "platform/arena.h"
#include "platform/runtime_allocators.h"

namespace vesk {

class LiftTest : public ::testing::Test {
 protected:
  LiftTest() : arena_(make_arena(system_heap_allocator())) {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
  }
  ~LiftTest() override {
    for (TSTree* t : trees_) ts_tree_delete(t);
    ts_parser_delete(parser_);
    arena_deinit(arena_);
  }

  AllocatorRef allocator() { return arena_allocator(arena_); }

  // The text copied into the arena (the passes keep views into it).
  std::string_view keep(const std::string& text) {
    char* copy = static_cast<char*>(allocator().alloc(text.size() ? text.size() : 1, 0));
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    return std::string_view(copy, text.size());
  }

  // A first parse, as the loader makes it; the tree is deleted at the end of
  // the test unless a pass replaced (and deleted) it.
  ParsedSource parse(const std::string& text, bool verbatim = false) {
    ParsedSource parsed = parse_zuze_source(allocator(), parser_, keep(text), verbatim);
    EXPECT_TRUE(parsed.parsed);
    return parsed;
  }

  // Keeps a tree for deletion at the end of the test.
  void own(TSTree* tree) {
    if (tree) trees_.push_back(tree);
  }

  // The driver on `text` read from `path`; the lowered text.
  struct Lowered {
    std::string text;
    std::vector<PositionEntry> positions;
    bool has_error = false;
  };
  Lowered lower(const std::string& text, const std::string& path, std::vector<PositionEntry> table = {},
                bool already_rewritten = false) {
    ParsedSource parsed = parse(text, path.ends_with(".vesk"));
    auto* items = static_cast<PositionEntry*>(allocator().alloc(sizeof(PositionEntry) * (table.size() + 1), 2));
    for (size_t i = 0; i < table.size(); ++i) items[i] = table[i];
    PositionTable positions{items, table.size()};
    parsed.positions = items;
    parsed.position_count = table.size();
    std::string_view kept_path = keep(path);
    EXPECT_EQ(lower_dialect_file(allocator(), parser_, &parsed, parsed.text, kept_path, positions, already_rewritten),
              ErrorCode::Ok);
    own(parsed.tree);
    Lowered out;
    out.text = std::string(parsed.text);
    out.positions.assign(parsed.positions, parsed.positions + parsed.position_count);
    out.has_error = ts_node_has_error(ts_tree_root_node(parsed.tree));
    return out;
  }

  TSParser* parser_ = nullptr;
  Arena arena_;
  std::vector<TSTree*> trees_;
};

inline bool operator==(const PositionEntry& a, const PositionEntry& b) {
  return a.position == b.position && a.length == b.length;
}

inline std::ostream& operator<<(std::ostream& out, const PositionEntry& e) {
  return out << "{" << e.position << "," << e.length << "}";
}

}  // namespace vesk
