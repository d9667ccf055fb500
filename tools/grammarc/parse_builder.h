// Internal to the grammar compiler: the LR(1) construction state, shared by the table
// builder (parse_table.cpp), the state merger (minimize.cpp) and the unit tests.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "tools/grammarc/tables.h"

namespace vesk::grammarc {

// A fixed-width bit set over terminal ids.
struct Bits {
  std::vector<uint64_t> words;
  Bits() = default;
  explicit Bits(uint32_t width) : words((width + 63) / 64, 0) {}
  bool set(uint32_t i);
  bool test(uint32_t i) const { return (words[i / 64] >> (i % 64)) & 1; }
  bool merge(const Bits& o);
  std::vector<uint32_t> list() const;
  auto operator<=>(const Bits&) const = default;
};

constexpr uint32_t kAugmented = UINT32_MAX;

// A production with a position: variable, production index, steps before the dot.
// Items order by position first, as the runtime sees the order of reduce actions: of two
// reductions in one entry, the one of the shorter match comes first.
struct Item {
  uint32_t var = 0, prod = 0, step = 0;
  bool operator==(const Item&) const = default;
  auto operator<=>(const Item& o) const {
    return std::tie(step, var, prod) <=> std::tie(o.step, o.var, o.prod);
  }
};

using ItemSet = std::vector<std::pair<Item, Bits>>;  // sorted by item

class ParseBuilder {
 public:
  explicit ParseBuilder(const PreparedGrammar& grammar);
  // Builds the canonical LR(1) table with state 0 left empty for error recovery.
  void build();

  ItemSet closure(const ItemSet& kernel) const;
  const Bits& first(uint32_t var) const { return first_[var]; }
  bool nullable(uint32_t var) const { return nullable_[var]; }
  // -1, 0, 1: how the precedence of `left` (on rules left_vars) compares with `right`.
  int compare_precedence(const Precedence& left, const std::vector<uint32_t>& left_vars, const Precedence& right,
                         const std::vector<uint32_t>& right_vars) const;
  std::string item_text(const Item& item) const;
  // Terminal -> the states reached by shifting it (for the tokens that can follow it).
  const std::map<uint32_t, std::vector<uint32_t>>& following() const { return following_; }

  ParseTable table;
  std::vector<ItemSet> item_sets;   // per state: the closed item set

 private:
  struct Addition {
    uint32_t var;
    Bits spontaneous;
    bool propagates;
  };
  bool first_of(const Production& p, size_t from, Bits& out) const;  // true: rest nullable
  bool symbol_can_start(Symbol s, uint32_t terminal) const;
  const Production& production(const Item& item) const;
  uint32_t add_state(ItemSet kernel);
  void add_actions(uint32_t state);
  void handle_conflict(uint32_t state, const ItemSet& items, uint32_t lookahead, const Precedence& reduce_prec,
                       const std::vector<uint32_t>& reduce_vars, bool has_left, bool has_right, bool has_none);
  uint32_t production_id(const Item& item);
  Item canonical(const Item& item);
  void compute_variable_fields();
  std::string symbol_name(Symbol s) const;

  const PreparedGrammar& g_;
  uint32_t width_ = 0;
  Production augmented_;
  std::vector<Bits> first_;
  std::vector<bool> nullable_;
  std::vector<std::vector<Addition>> additions_;
  std::vector<std::set<std::string>> variable_fields_;
  std::map<ItemSet, uint32_t> state_ids_;
  std::map<std::vector<Item>, uint32_t> core_ids_;
  std::deque<uint32_t> queue_;
  std::map<Item, Item> canonical_;
  std::map<std::string, Item> canonical_by_key_;
  std::map<uint32_t, std::vector<uint32_t>> following_;
};

// minimize.cpp: fills the error-recovery state, merges compatible states, drops unreachable
// ones, orders states by size and marks tokens that are not reusable.
struct MinimizeInput {
  const PreparedGrammar& grammar;
  const TokenConflicts& conflicts;
  const std::vector<uint32_t>& keywords;
};
void populate_error_state(ParseTable& table, const MinimizeInput& in);
void minimize_parse_table(ParseTable& table, const MinimizeInput& in);

}  // namespace vesk::grammarc
