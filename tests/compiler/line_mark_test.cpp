// The expression line mark: the code that follows a statement's closing
// expression carries the line of the next token when blank or comment lines
// come between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "compiler/unit_files.h"
#include "front/front.h"
#include "grammar/language.h"
#include "test_arena.h"

namespace vesk {
namespace {

// The lines of the `say` instructions of the program's code, in order.
std::vector<uint32_t> say_lines(const std::string& text) {
  test::TestHeap heap;
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  ParsedSource parsed = parse_zuze_source(heap.ref(), parser, text, false);
  std::vector<uint32_t> lines;
  if (parsed.parsed) {
    SourceNode root{ts_tree_root_node(parsed.tree), parsed.text};
    std::string_view name = "prog.zuze";
    RunTables tables;
    test::TestHeap run_heap;
    if (compile_for_run(heap.ref(), run_heap.ref(), &root, 1, &name, false, &tables) == ErrorCode::Ok) {
      for (uint64_t i = 0; i < tables.code_length; ++i) {
        if (tables.code[i].op == static_cast<uint8_t>(Opcode::say)) lines.push_back(tables.line_of[i]);
      }
    }
    // The compile left the thread's unit files in `heap`, which is freed
    // below: empty the table, as the driver does when it releases the
    // compile's memory (the next test of the process would read it).
    unit_file_table() = UnitFileTable{};
  }
  release_parsed_source(heap.ref(), parsed, text);
  ts_parser_delete(parser);
  return lines;
}

TEST(ExpressionLineMark, CodeAfterTheExpressionTakesTheNextTokensLine) {
  struct Case {
    const char* text;
    std::vector<uint32_t> lines;
  } cases[] = {
      // the next token on the next line: the line end counts
      {"see f()\nsee 2\nfunc f\n  return 1\n", {2, 2}},
      // the next token on the same line: no mark
      {"see f() see 2\nfunc f\n  return 1\n", {1, 1}},
      // a blank line and a comment line: the say of line 1 carries line 4
      {"see f()\n\n# note\nsee 2\nfunc f\n  return 1\n", {4, 4}},
      // a block comment's line ends count
      {"see f()\n/* a\nb */\nsee 2\nfunc f\n  return 1\n", {4, 4}},
      // only calls, members, subscripts and parentheses arm the mark
      {"see 1 + 2\n\n\nsee 2\n", {1, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(say_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace vesk
