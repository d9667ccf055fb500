/*
 * Checks how raw program arguments become a command, using a table of argument lists with the
 * shape and rewritten list each must give. The rewriting takes its memory from an arena the
 * fixture releases after the test, and one test swaps in an allocator that refuses every request.
 * The other tests tie the command table to the usage text and check the argument list built for a
 * running program. That last part depends on order: make_sysargv has to run before sysargv reads
 * the list.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/commands.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"

namespace vesk {
namespace {

struct Case {
  std::vector<const char*> argv;
  CommandLineShape shape;
  std::vector<std::string> normalised;  // from argument 1 on, when the shape has a list
  std::string json_file;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void TearDown() override { arena_deinit(arena_); }
  // GoogleTest builds a new fixture for each test, so no arena is shared between tests; the rows
  // of one table do share theirs, and it is released once in TearDown.
  Arena arena_ = make_arena(page_allocator());
};

TEST_F(CommandLineTest, Normalisation) {
  using S = CommandLineShape;
  const Case cases[] = {
      {{"vesk"}, S::Usage, {}, ""},
      {{"vesk", "check"}, S::MissingFile, {"check"}, ""},
      {{"vesk", "nonsense"}, S::MissingFile, {"nonsense"}, ""},
      {{"vesk", "prog.VESK"}, S::MissingFile, {"prog.VESK"}, ""},
      {{"vesk", "prog.Ziri"}, S::MissingFile, {"prog.Ziri"}, ""},
      {{"vesk", "prog.vesk", "1", "2"}, S::Command, {"exec", "prog.vesk", "1", "2"}, ""},
      {{"vesk", "prog.zuze"}, S::Command, {"exec", "prog.zuze"}, ""},
      {{"vesk", ".vesk"}, S::Command, {"exec", ".vesk"}, ""},
      {{"vesk", "exec.vesk"}, S::Command, {"exec", "exec.vesk"}, ""},
      {{"vesk", "vesk"}, S::MissingFile, {"vesk"}, ""},
      {{"vesk", "frobnicate", "prog.vesk"}, S::UnknownWord, {"frobnicate", "prog.vesk"}, ""},
      {{"vesk", "Exec", "prog.vesk"}, S::UnknownWord, {"Exec", "prog.vesk"}, ""},
      {{"vesk", "check", "--facts", "prog.vesk"}, S::Command, {"check", "prog.vesk", "--facts"}, ""},
      {{"vesk", "check", "--facts"}, S::Command, {"check", "--facts"}, ""},
      {{"vesk", "check", "prog.vesk", "--facts"}, S::Command, {"check", "prog.vesk", "--facts"}, ""},
      {{"vesk", "check", "--all", "--facts", "p.vesk"}, S::Command, {"check", "--all", "--facts", "p.vesk"}, ""},
      {{"vesk", "dump", "prog.vesk", "--json"}, S::JsonDump, {"dump", "prog.vesk", "--json"}, "prog.vesk"},
      {{"vesk", "dump", "--json", "prog.vesk"}, S::JsonDump, {"dump", "--json", "prog.vesk"}, "prog.vesk"},
      {{"vesk", "dump", "--json", "a.vesk", "x"}, S::JsonDump, {"dump", "--json", "a.vesk", "x"}, "a.vesk"},
      {{"vesk", "dump", "--json"}, S::Command, {"dump", "--json"}, ""},
      {{"vesk", "dump", "prog.vesk", "x", "--json"}, S::Command, {"dump", "prog.vesk", "x", "--json"}, ""},
      {{"vesk", "fmt", "a.vesk", "--check"}, S::Command, {"fmt", "a.vesk", "--check"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.argv) shown += std::string(a) + " ";
    CommandLine line;
    ASSERT_EQ(normalise_command_line(arena_allocator(arena_), static_cast<int>(c.argv.size()), c.argv.data(), line),
              ErrorCode::Ok);
    EXPECT_EQ(line.shape, c.shape) << shown;
    if (c.shape == S::Usage) continue;
    std::vector<std::string> got;
    for (uint32_t i = 1; i < line.count; i++) got.emplace_back(line.args[i]);
    EXPECT_EQ(got, c.normalised) << shown;
    EXPECT_STREQ(line.args[0], "vesk");
    if (c.shape == S::JsonDump) {
      EXPECT_EQ(std::string(line.json_file), c.json_file) << shown;
    }
    if (c.shape == S::Command || c.shape == S::JsonDump) {
      // The assertion ends the test here on a null command, before the next line would dereference
      // it.
      ASSERT_NE(line.command, nullptr);
      EXPECT_EQ(line.command->word, c.normalised[0]);
    }
  }
}

TEST_F(CommandLineTest, OutOfMemoryIsReported) {
  // A lambda without captures converts to the plain function pointer the hook table holds. Putting
  // exec in front of prog.vesk needs a longer list than argv, so the refusal has to surface as an
  // error code.
  auto refuse = [](void*, uint64_t, uint8_t, uintptr_t) -> void* { return nullptr; };
  static const AllocatorHooks hooks = {refuse, nullptr, nullptr, nullptr};
  const char* argv[] = {"vesk", "prog.vesk"};
  CommandLine line;
  EXPECT_EQ(normalise_command_line(AllocatorRef{nullptr, &hooks}, 2, argv, line), ErrorCode::OutOfMemory);
}

TEST(CommandTable, EighteenWordsEachWithAHandlerRow) {
  EXPECT_EQ(kCommandCount, 18u);
  for (const CommandEntry& entry : COMMAND_TABLE) {
    // Compares addresses, so entry must stay a reference: a copy would never match. A word listed
    // in two rows fails too, since the lookup can return just one of them.
    EXPECT_EQ(find_command(entry.word), &entry);
    // Every word has a row in the handler table (its handler may not be built yet).
    (void)command_handler(entry.word);
  }
  EXPECT_EQ(find_command("EXEC"), nullptr);
  EXPECT_EQ(find_command("exec "), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
}

// Compares in both directions: a word marked in_usage but not named fails, and so does one named
// without the mark. The surrounding blank and the comma, bracket or line end keep a word from
// matching inside a longer one.
TEST(Usage, NineLinesNamingTheWordsInTheUsage) {
  ASSERT_EQ(std::size(USAGE_LINES), 9u);
  std::string text;
  for (std::string_view line : USAGE_LINES) text += std::string(line) + "\n";
  for (const CommandEntry& entry : COMMAND_TABLE) {
    std::string word(entry.word);
    bool named = false;
    for (const std::string& form : {" " + word + ",", " " + word + " [", " " + word + "\n", "vesk " + word + " "}) {
      if (text.find(form) != std::string::npos) named = true;
    }
    EXPECT_EQ(named, entry.in_usage) << word;
  }
  // The explanations start at their columns.
  EXPECT_EQ(USAGE_LINES[0].find("run it"), 35u);
  EXPECT_EQ(USAGE_LINES[1].find("exec,"), 35u);
  EXPECT_EQ(USAGE_LINES[4].find("one program"), 37u);
  EXPECT_EQ(USAGE_LINES[6].find("compile"), 37u);
  EXPECT_EQ(USAGE_LINES[8].find("what the run"), 39u);
}

// The command word is dropped: five arguments give four entries, args[0] and then args[2] to
// args[4].
TEST(Sysargv, ProgramPathFileThenTheRest) {
  const char* args[] = {"/bin/vesk", "exec", "prog.vesk", "1", "2"};
  ASSERT_EQ(make_sysargv(args, 5), ErrorCode::Ok);
  auto list = sysargv();
  ASSERT_EQ(list.size(), 4u);
  // Both sides are char pointers, so this compares addresses and not text.
  EXPECT_EQ(list[0], args[0]) << "the texts are the argument list's own";
  EXPECT_STREQ(list[1], "prog.vesk");
  EXPECT_STREQ(list[2], "1");
  EXPECT_STREQ(list[3], "2");
}

}  // namespace
}  // namespace vesk
