// The builtin ids and the compiler's builtin table.
#include <gtest/gtest.h>

#include <string>

#include "runtime/builtins/builtin_table.h"

namespace vesk {

TEST(BuiltinIds, NamesFollowTheIds) {
  EXPECT_STREQ(builtin_id_name(0), "char");
  EXPECT_STREQ(builtin_id_name(6), "copystr");
  EXPECT_STREQ(builtin_id_name(101), "bye");
  EXPECT_STREQ(builtin_id_name(219), "admitfinish");
  // 220 is one above the id of admitfinish. An id past the end yields the name of id 0, not a null
  // pointer.
  EXPECT_STREQ(builtin_id_name(220), "char");
  EXPECT_EQ(static_cast<int>(BuiltinId::b_eval), 195);
  EXPECT_EQ(kBuiltinFamily[195], BuiltinFamily::Eval);
  EXPECT_EQ(kBuiltinFamily[133], BuiltinFamily::Native);
}

TEST(BuiltinTable, RowsAndTheirOrder) {
  const BuiltinTableRow* rows = builtin_table();
  EXPECT_EQ(rows[0].name, "char");
  // A row's position is not its id: rows 17 and 18 carry ids 30 and 45. These are the two ids that
  // "decimals" resolves to, in strict and in other files.
  EXPECT_EQ(rows[17].id, 30);
  EXPECT_EQ(rows[18].id, 45);
  EXPECT_EQ(rows[208].name, "admitfinish");
  int shared = 0;
  for (uint32_t i = 0; i < kBuiltinTableRows; ++i) {
    EXPECT_LT(rows[i].id, kBuiltinCount);
    EXPECT_LE(rows[i].arity, 4u);
    if (rows[i].id == 186) ++shared;
  }
  // Two names lead to id 186, cfunctions and zuzevm_cfunctionslist, so code must not assume one
  // row per id.
  EXPECT_EQ(shared, 2);
}

TEST(BuiltinTable, ChoiceByNameArityAndFile) {
  struct Case {
    const char* name;
    uint32_t arity;
    bool strict;
    int id;       // -1: no row
    bool seen;    // a row of the name with another arity was passed
  };
  // The strict flag decides which rows are visible. "round" with one argument exists for strict
  // files only; elsewhere it gives no row and leaves seen false, as if the name were unknown.
  // "find" with one argument sets seen, because rows with other arities exist.
  const Case cases[] = {
      {"decimals", 1, true, 30, false}, {"decimals", 1, false, 45, false}, {"DECIMALS", 1, false, 45, false},
      {"find", 2, false, 46, false},    {"find", 3, false, 47, false},      {"find", 4, false, 196, false},
      {"find", 1, false, -1, true},     {"round", 1, false, -1, false},     {"round", 1, true, 26, false},
      {"keys", 1, true, 37, false},     {"keys", 1, false, -1, false},      {"loadlib", 1, false, 75, false},
      {"cfunctions", 0, false, 186, false}, {"zuzevm_cfunctionslist", 0, false, 186, false},
      {"clock", 0, false, 76, false},   {"nosuch", 0, false, -1, false},    {"copy", 2, false, 6, false},
  };
  for (const Case& c : cases) {
    // Starts as false for each case, so a value set by an earlier lookup can't carry over.
    bool seen = false;
    const BuiltinTableRow* row = find_builtin_row(c.name, c.arity, c.strict, &seen);
    EXPECT_EQ(row ? row->id : -1, c.id) << c.name << "/" << c.arity;
    EXPECT_EQ(seen, c.seen) << c.name << "/" << c.arity;
  }
}

TEST(BuiltinTable, NamesIgnoringCase) {
  EXPECT_TRUE(is_builtin_table_name("LOWER"));
  EXPECT_TRUE(is_builtin_table_name("LoadLib"));
  // This check takes no strict flag, so "round" counts as a name although only strict files can
  // call it.
  EXPECT_TRUE(is_builtin_table_name("round"));
  EXPECT_FALSE(is_builtin_table_name(""));
  EXPECT_FALSE(is_builtin_table_name("lowe"));
  EXPECT_FALSE(is_builtin_table_name("len"));
}

TEST(BuiltinSpellings, EveryNameHasOneCanonicalSpelling) {
  const BuiltinSpelling* s = builtin_spelling_table();
  EXPECT_EQ(s[0].lower, "acos");
  EXPECT_EQ(s[0].canonical, "ACos");
  EXPECT_EQ(s[kBuiltinSpellings - 1].canonical, "MakeDir");
  bool tui = false;
  for (uint32_t i = 0; i < kBuiltinSpellings; ++i) {
    EXPECT_FALSE(s[i].lower.empty());
    // Stays false if the tui_init row is missing, so the check after the loop covers both the
    // row's presence and its spelling.
    if (s[i].lower == "tui_init") tui = s[i].canonical == "TUIInit";
    // Without an underscore the two spellings have equal length. Names with one are exempt because
    // the canonical form may drop it, as in TUIInit.
    if (s[i].lower.find('_') == std::string_view::npos) {
      EXPECT_EQ(s[i].lower.size(), s[i].canonical.size()) << s[i].lower;
    }
  }
  EXPECT_TRUE(tui);
  // Every builtin table name has a spelling.
  for (uint32_t r = 0; r < kBuiltinTableRows; ++r) {
    std::string lower(builtin_table()[r].name);
    // Adds 32 to the letters A to Z only, which is the ASCII distance to lower case; other bytes
    // pass unchanged and no locale is involved.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    bool found = false;
    for (uint32_t i = 0; i < kBuiltinSpellings && !found; ++i) found = s[i].lower == lower;
    EXPECT_TRUE(found) << lower;
  }
}

}  // namespace vesk
