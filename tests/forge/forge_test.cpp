// The forge: its answer reader, failure texts, key bytes, and whole forges
// run against a stand-in executable (a shell script that prints a fixed
// answer and counts its runs in the forge home).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wyhash/wyhash.h>

#include "forge/forge.h"
#include "forge/forge_child.h"
#include "forge/forge_folder.h"
#include "front/load_targets.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"

namespace vesk {
namespace {

class ArenaTest : public ::testing::Test {
 protected:
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  ~ArenaTest() override { arena_deinit(arena); }
};

// ---- The forge program's answer ---------------------------------------------

struct AnswerRow {
  const char* output;
  ForgeAnswerKind kind;
  const char* text;  // the name (Forged) or the answer (Refused)
  uint32_t line;
};

TEST(ForgeAnswer, ReadsTheFirstLineOnly) {
  const AnswerRow rows[] = {
      {"forged Money: court written\n", ForgeAnswerKind::Forged, "Money", 1},
      {"forged Money", ForgeAnswerKind::Forged, "Money", 1},
      {"  \r\n\tforged Money:x:y\nmore\n", ForgeAnswerKind::Forged, "Money", 1},
      {"forged Money : x", ForgeAnswerKind::Forged, "Money ", 1},
      {"forged\n", ForgeAnswerKind::Refused, "forged", 1},
      {"decl.vesk (line 7): name too long", ForgeAnswerKind::Refused, "name too long", 7},
      {"text before (line 3): the answer\nsecond line (line 9): no", ForgeAnswerKind::Refused, "the answer", 3},
      {"decl.vesk (line x7): bad", ForgeAnswerKind::Refused, "bad", 1},
      {"decl.vesk (line 0): zero", ForgeAnswerKind::Refused, "zero", 0},
      {"decl.vesk (line -0): zero", ForgeAnswerKind::Refused, "zero", 0},
      {"decl.vesk (line +1_2): twelve", ForgeAnswerKind::Refused, "twelve", 12},
      {"no line here\nforged Money", ForgeAnswerKind::Refused, "no line here", 1},
      {" \r refused plainly \r \n", ForgeAnswerKind::Refused, "refused plainly", 1},
      {"(line 2) no colon blank", ForgeAnswerKind::Refused, "(line 2) no colon blank", 1},
      {"", ForgeAnswerKind::Empty, "", 1},
      {" \r\n\t\n", ForgeAnswerKind::Empty, "", 1},
  };
  for (const AnswerRow& row : rows) {
    ForgeAnswer answer = read_forge_answer(row.output);
    EXPECT_EQ(answer.kind, row.kind) << row.output;
    if (row.kind == ForgeAnswerKind::Forged) {
      EXPECT_EQ(answer.name, row.text) << row.output;
    }
    if (row.kind == ForgeAnswerKind::Refused) {
      EXPECT_EQ(answer.answer, row.text) << row.output;
      EXPECT_EQ(answer.line, row.line) << row.output;
    }
  }
}

TEST(ForgeAnswer, LineNumbers) {
  const std::pair<const char*, uint32_t> rows[] = {
      {"7", 7},  {"+7", 7},          {"1_000", 1000}, {"-0", 0},  {"0", 0},          {"4294967295", 4294967295u},
      {"", 1},   {"4294967296", 1},  {"_1", 1},       {"1_", 1},  {"1__0", 1},       {"-1", 1},
      {"+", 1},  {" 7", 1},          {"7a", 1},       {"++7", 1}, {"0x10", 1},
  };
  for (const auto& [text, line] : rows) EXPECT_EQ(read_answer_line(text), line) << text;
}

// ---- Failure texts -----------------------------------------------------------

TEST_F(ArenaTest, UnforgedTextStandsOnTheRefusalsLine) {
  struct Row {
    const char* path;
    uint32_t line;
    const char* text;
    const char* base;
    uint32_t index;
  };
  const Row rows[] = {
      {"lib/money.vesk", 7, "\n\n\n\n\n\n# money.vesk was not forged\n", "money.vesk", 6},
      {"money.vesk", 1, "# money.vesk was not forged\n", "money.vesk", 0},
      {"/a/b/money.vesk", 0, "# money.vesk was not forged\n", "money.vesk", 0},
      {"/a/b/decl.vesk/", 2, "\n# decl.vesk was not forged\n", "decl.vesk", 1},
  };
  for (const Row& row : rows) {
    ForgeOutcome o;
    ASSERT_EQ(make_unforged_text(a, row.path, "why; written", row.line, &o), ErrorCode::Ok);
    EXPECT_EQ(o.text, row.text) << row.path;
    EXPECT_EQ(o.file_name, row.base);
    EXPECT_EQ(o.line_index, row.index);
    EXPECT_EQ(o.message, "why; written");
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.court_folder.empty());
  }
}

TEST_F(ArenaTest, MetaCourtRefusal) {
  std::string_view message;
  ASSERT_EQ(meta_court_refusal(a, "name too long", &message), ErrorCode::Ok);
  EXPECT_EQ(message, "the meta-court refuses this declaration -- name too long; written");
}

// ---- Reading the declaration ---------------------------------------------------

TEST(ForgeDeclaration, WordAndVersion) {
  const struct {
    const char* text;
    const char* word;
    const char* version;
  } rows[] = {
      {"DEFINE LANGUAGE Money\nVERSION \"1.2\"\n", "Money", "1.2"},
      {"# c\nDEFINE LANGUAGE \t Money_2x rest VERSION\"\"", "Money_2x", ""},
      {"DEFINE LANGUAGE\n Money", "", ""},
      {"DEFINE language Money VERSION 1", "", ""},
      {"DEFINE LANGUAGE Mo-ney VERSION \"a\" \"b\"", "Mo", "a"},
      {"VERSION \"9\" DEFINE LANGUAGE X VERSION \"1\"", "X", "9"},
      {"DEFINE LANGUAGE X version \"1\"", "X", ""},
      {"DEFINE LANGUAGE X VERSION \"1", "X", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(declared_language_word(row.text), row.word) << row.text;
    EXPECT_EQ(declaration_version(row.text), row.version) << row.text;
  }
}

TEST(ForgeDeclaration, NamesAndSourceTexts) {
  EXPECT_TRUE(is_language_word("Money_2"));
  for (const char* bad : {"", "Mo ney", "Mo\"", "Mo\n", "M\xc3\xa9", "a.b", "a/b"}) EXPECT_FALSE(is_language_word(bad));
  EXPECT_TRUE(fits_in_source("/home/u/.cache/vesk/forged/0123456789abcdef"));
  EXPECT_TRUE(fits_in_source("caf\xc3\xa9 1.0"));
  for (const char* bad : {"a\"b", "a\nb", "a\tb", "\x1f"}) EXPECT_FALSE(fits_in_source(bad)) << bad;
}

// ---- Files for whole forges ------------------------------------------------------

std::string make_temp_folder() {
  char pattern[] = "/tmp/vesk-forge-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string le_bytes(unsigned __int128 value, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out.push_back(char(value & 0xff));
    value >>= 8;
  }
  return out;
}

TEST_F(ArenaTest, KeyBytesFollowOneAnotherInOrder) {
  std::string home = make_temp_folder();
  ASSERT_FALSE(home.empty());
  write_file(home + "/forge.vesk", "12345");
  write_file(home + "/court_lib.vesk", "1");
  set_mtime(home + "/forge.vesk", 1700000000, 123456789);
  set_mtime(home + "/court_lib.vesk", 2, 5);
  // vesk_lib.vesk is missing: it adds nothing, and no marker stands in its place.
  FileStamp exe{0x0102030405060708u, -3};
  ByteBuffer bytes{a};
  ASSERT_TRUE(forge_key_bytes("DEFINE LANGUAGE X", "/bin/vesk", &exe, home, bytes));
  std::string expected = "DEFINE LANGUAGE X";
  expected += "/bin/vesk";
  expected += le_bytes(0x0102030405060708u, 8) + le_bytes(static_cast<unsigned __int128>(__int128(-3)), 16);
  expected += le_bytes(5, 8) + le_bytes(static_cast<unsigned __int128>(1700000000) * 1000000000 + 123456789, 16);
  expected += le_bytes(1, 8) + le_bytes(2000000005, 16);
  EXPECT_EQ(bytes.view(), expected);
  ASSERT_EQ(std::string(bytes.view()).size(), 17u + 9 + 24 * 3);

  ByteBuffer without{a};
  ASSERT_TRUE(forge_key_bytes("T", "/x", nullptr, home + "/none", without));
  EXPECT_EQ(without.view(), "T/x");
  EXPECT_NE(forge_key_of(bytes.view()), forge_key_of(without.view()));
  EXPECT_EQ(forge_key_of("T/x"), forge_key_of(without.view()));
  std::string rm = "rm -rf '" + home + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

// ---- Whole forges against a stand-in executable ---------------------------------

// The stand-in: counts its runs in the forge home (its working folder), then
// answers as FORGE_STUB says; $1 is "forge.vesk", $2 the declaration, $3 the
// court folder.
constexpr const char* kStandIn = R"(#!/bin/sh
echo "$1 $2 depth=$VESK_LANGUAGE_DEPTH" >> runs
case "$FORGE_STUB" in
  forged) printf '\n forged Money: court written\nignored\n'; : > "$3/Money_court.vesk" ;;
  nofile) printf 'forged Money: no court\n' ;;
  othername) printf 'forged Dollar: x\n'; : > "$3/Dollar_court.vesk" ;;
  badname) printf 'forged Mo"ney: x\n' ;;
  failing) printf 'forged Money: x\n'; : > "$3/Money_court.vesk"; exit 3 ;;
  refuse) printf 'text before (line 7): the name is too long\nforged Money\n' ;;
  refusebadline) printf 'x (line seven): no number\n' ;;
  silent) ;;
  flood) head -c 1100000 /dev/zero | tr '\0' x ;;
  floodstderr) head -c 1100000 /dev/zero | tr '\0' x >&2; printf 'forged Money\n' ;;
  slow) exec sleep 30 ;;
  aside) echo "$3" > aside; printf 'forged Money\n'; echo court > "$3/Money_court.vesk" ;;
esac
)";


// ---- The court folder while it is forged -------------------------------------

TEST(CourtFolder, OneLockHolderAtATime) {
  const std::string folder = make_temp_folder();
  ASSERT_FALSE(folder.empty());
  {
    CourtFolderLock first;
    ASSERT_EQ(first.take(folder, 1), CourtLockWait::Taken);
    // The holder says who it is: its number, when it took the lock, its deadline.
    const std::string holder = read_file(folder + "/LOCK");
    EXPECT_TRUE(holder.starts_with(std::to_string(getpid()) + " ")) << holder;
    EXPECT_TRUE(holder.ends_with(" 1\n")) << holder;
    // One holder that keeps the lock past its deadline and margin is given up on.
    CourtFolderLock second;
    uint64_t held = 0;
    EXPECT_EQ(second.take(folder, 1, &held), CourtLockWait::Stuck);
    EXPECT_GT(held, court_lock_patience_ms(1));
  }
  CourtFolderLock again;
  EXPECT_EQ(again.take(folder, 1), CourtLockWait::Taken);  // released with its holder
  CourtFolderLock missing;
  EXPECT_EQ(missing.take(folder + "/no/such/folder", 1), CourtLockWait::Failed);
  EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST(CourtFolder, PatienceIsTwiceTheDeadlineAndAMarginSaturating) {
  struct Row {
    uint64_t deadline, patience;
  };
  const Row rows[] = {
      {1, 2 + kCourtLockMarginMs},
      {60000, 120000 + kCourtLockMarginMs},
      {9999999999999u, 19999999999998u + kCourtLockMarginMs},
      {(UINT64_MAX - kCourtLockMarginMs) / 2, (UINT64_MAX - kCourtLockMarginMs) / 2 * 2 + kCourtLockMarginMs},
      {(UINT64_MAX - kCourtLockMarginMs) / 2 + 1, UINT64_MAX},
      {UINT64_MAX, UINT64_MAX},
  };
  for (const Row& row : rows) EXPECT_EQ(court_lock_patience_ms(row.deadline), row.patience) << row.deadline;
}

// A queue of waiters whose own deadline is tiny waits for a holder that says
// its deadline is long, then each takes the lock in turn: a waiter gives up
// only on one holder past its deadline, never on the length of the queue.
TEST(CourtFolder, AQueueWaitsWhileTheLockChangesHands) {
  const std::string folder = make_temp_folder();
  ASSERT_FALSE(folder.empty());
  constexpr int kWaiters = 4;
  CourtLockWait waited[kWaiters];
  std::atomic<int> started{0}, inside{0}, most_inside{0};
  std::vector<std::thread> waiters;
  {
    CourtFolderLock holder;
    ASSERT_EQ(holder.take(folder, 9999999999999u), CourtLockWait::Taken);
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        CourtFolderLock lock;
        ++started;
        waited[i] = lock.take(folder, 1);
        if (waited[i] != CourtLockWait::Taken) return;
        const int now = ++inside;
        for (int seen = most_inside.load(); now > seen && !most_inside.compare_exchange_weak(seen, now);) {
        }
        --inside;
      });
    }
    while (started.load() < kWaiters) std::this_thread::yield();
    // Past the waiters' own deadline many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& t : waiters) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(waited[i], CourtLockWait::Taken) << i;
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// Only forging folders of the key go, with what they hold; links in them are
// removed, never followed, and anything else stays.
TEST(CourtFolder, LeftForgingFoldersOfTheKeyGo) {
  const std::string forged = make_temp_folder(), outside = make_temp_folder();
  ASSERT_FALSE(forged.empty());
  ASSERT_FALSE(outside.empty());
  const std::string key = "0123456789abcdef";
  write_file(outside + "/kept", "outside\n");
  ASSERT_EQ(mkdir((forged + "/" + key).c_str(), 0700), 0);
  write_file(forged + "/" + key + "/LANGUAGE", "Money");
  struct Entry {
    std::string name;
    char kind;  // 'd' a folder with files, a folder and links inside; 'f' a file; 'l' a link to `outside`
    bool goes;
  };
  const Entry entries[] = {
      {key + ".forging.Ab3dE9", 'd', true},
      {key + ".forging.zzzzzz", 'd', true},
      {key + ".forging.Ab3dE", 'd', false},     // not a name mkdtemp gives
      {key + ".forging.Ab3dE9x", 'd', false},
      {key + ".forging.Ab-dE9", 'd', false},
      {"fedcba9876543210.forging.Ab3dE9", 'd', false},  // another key's
      {key + ".forging.FILE01", 'f', false},
      {key + ".forging.LINK01", 'l', false},
  };
  for (const Entry& e : entries) {
    const std::string path = forged + "/" + e.name;
    if (e.kind == 'd') {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      write_file(path + "/Money_court.vesk", "half a court");
      ASSERT_EQ(mkdir((path + "/inner").c_str(), 0700), 0);
      write_file(path + "/inner/deeper", "x");
      ASSERT_EQ(symlink(outside.c_str(), (path + "/to_outside").c_str()), 0);
      ASSERT_EQ(symlink((outside + "/kept").c_str(), (path + "/inner/to_kept").c_str()), 0);
    } else if (e.kind == 'f') {
      write_file(path, "a file");
    } else {
      ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    }
  }
  EXPECT_EQ(remove_left_forging_folders(forged, key), 2u);
  struct stat info;
  for (const Entry& e : entries) {
    EXPECT_EQ(lstat((forged + "/" + e.name).c_str(), &info) != 0, e.goes) << e.name;
  }
  EXPECT_EQ(read_file(forged + "/" + key + "/LANGUAGE"), "Money");
  EXPECT_EQ(read_file(outside + "/kept"), "outside\n");
  EXPECT_EQ(remove_left_forging_folders(forged, key), 0u);
  EXPECT_EQ(remove_left_forging_folders(forged + "/none", key), 0u);
  EXPECT_EQ(std::system(("rm -rf '" + forged + "' '" + outside + "'").c_str()), 0);
}

TEST(CourtFolder, ForgedAsideThenMovedInWhole) {
  const std::string forged = make_temp_folder();
  ASSERT_FALSE(forged.empty());
  const std::string court = forged + "/0123456789abcdef";
  ASSERT_EQ(mkdir(court.c_str(), 0700), 0);
  write_file(court + "/Money_court.vesk", "the old court\n");
  write_file(court + "/literal-1.Money", "1\n");
  std::string forging;
  ASSERT_TRUE(make_forging_folder(forged, "0123456789abcdef", &forging));
  EXPECT_TRUE(forging.starts_with(court + ".forging.")) << forging;
  struct stat info;
  ASSERT_EQ(stat(forging.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  write_file(forging + "/Money_court.vesk", "the new court\n");
  write_file(forging + "/notes.txt", "more\n");
  ASSERT_EQ(mkdir((forging + "/sub").c_str(), 0700), 0);
  EXPECT_TRUE(move_forged_files(forging, court));
  EXPECT_EQ(read_file(court + "/Money_court.vesk"), "the new court\n");
  EXPECT_EQ(read_file(court + "/notes.txt"), "more\n");
  EXPECT_EQ(read_file(court + "/literal-1.Money"), "1\n");  // what the folder held stays
  EXPECT_NE(stat((forging + "/Money_court.vesk").c_str(), &info), 0);
  EXPECT_NE(stat((court + "/sub").c_str(), &info), 0);  // files only
  rmdir((forging + "/sub").c_str());
  write_file(forging + "/left", "x");
  remove_forging_folder(forging);
  EXPECT_NE(stat(forging.c_str(), &info), 0);
  EXPECT_FALSE(move_forged_files(forging, court));  // gone: nothing to read
  EXPECT_EQ(std::system(("rm -rf '" + forged + "'").c_str()), 0);
}

class ForgeRunTest : public ArenaTest {
 protected:
  std::string root, home, cache, decl;

  void SetUp() override {
    root = make_temp_folder();
    ASSERT_FALSE(root.empty());
    home = root + "/home";
    cache = root + "/cache/images";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    write_file(home + "/forge.vesk", "the forge\n");
    write_file(home + "/vesk_lib.vesk", "its library\n");
    write_file(home + "/court_lib.vesk", "the courts' library\n");
    write_file(root + "/stand-in", kStandIn);
    chmod((root + "/stand-in").c_str(), 0700);
    decl = root + "/money.vesk";
    write_file(decl, kDeclaration);
    setenv("VESK_HOME", home.c_str(), 1);
    setenv("VESK_CACHE", cache.c_str(), 1);
    unsetenv("VESK_NOCACHE");
    unsetenv(kLanguageDepthVariable);
    set_language_child_executable_for_testing(root + "/stand-in");
    set_language_child_deadline_for_testing(0);
    forget_forge_outcomes_for_testing();
  }

  void TearDown() override {
    set_language_child_executable_for_testing("");
    set_language_child_deadline_for_testing(0);
    forget_forge_outcomes_for_testing();
    unsetenv("VESK_HOME");
    unsetenv(kLanguageDepthVariable);
    setenv("VESK_NOCACHE", "1", 1);
    std::string rm = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }

  static constexpr const char* kDeclaration = "# money\nDEFINE LANGUAGE Money\nVERSION \"2.1\"\n";

  ForgeOutcome forge(const char* stub, const std::string& path, const std::string& text) {
    setenv("FORGE_STUB", stub, 1);
    ForgeOutcome o;
    EXPECT_EQ(forge_declaration(a, path, text, &o), ErrorCode::Ok);
    return o;
  }
  ForgeOutcome forge(const char* stub) { return forge(stub, decl, kDeclaration); }

  size_t runs() {
    std::string text = read_file(home + "/runs");
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }

  void expect_failure(const ForgeOutcome& o, std::string_view message, uint32_t line_index) {
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, message);
    EXPECT_EQ(o.line_index, line_index);
    EXPECT_EQ(o.file_name, "money.vesk");
    EXPECT_TRUE(o.court_folder.empty());
  }
};

TEST_F(ForgeRunTest, ForgedDeclarationLoadsItsCourt) {
  ForgeOutcome o = forge("forged");
  ASSERT_FALSE(o.failed) << o.message;
  EXPECT_EQ(runs(), 1u);
  // The child is told how deep it runs.
  EXPECT_EQ(read_file(home + "/runs"), "forge.vesk " + decl + " depth=1\n");
  std::string forged = root + "/cache/forged/";
  ASSERT_TRUE(std::string(o.court_folder).starts_with(forged)) << o.court_folder;
  std::string key = std::string(o.court_folder).substr(forged.size());
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(o.forge_home, home);
  EXPECT_EQ(o.text, "load \"" + home + "/judge_lib.vesk\"\nload \"" + std::string(o.court_folder) +
                        "/Money_court.vesk\"\nVeskLanguageLoaded(\"Money\", \"2.1\")\n");
  EXPECT_EQ(read_file(std::string(o.court_folder) + "/LANGUAGE"), "Money");
  struct stat info;
  ASSERT_EQ(stat((root + "/cache/forged").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ForgeRunTest, OneChildPerDeclarationAndProcess) {
  ForgeOutcome first = forge("forged");
  ASSERT_FALSE(first.failed);
  // Another spelling of the same path, and the court's lookup: no new child.
  ForgeOutcome again = forge("forged", root + "//./money.vesk", kDeclaration);
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(runs(), 1u);
  // A new process finds the court folder forged.
  forget_forge_outcomes_for_testing();
  EXPECT_EQ(forge("forged").text, first.text);
  EXPECT_EQ(runs(), 1u);
  // VESK_NOCACHE set, "0" included, runs the forge again; set but empty, not.
  setenv("VESK_NOCACHE", "", 1);
  forget_forge_outcomes_for_testing();
  forge("forged");
  EXPECT_EQ(runs(), 1u);
  setenv("VESK_NOCACHE", "0", 1);
  forget_forge_outcomes_for_testing();
  EXPECT_EQ(forge("forged").text, first.text);
  EXPECT_EQ(runs(), 2u);
  unsetenv("VESK_NOCACHE");
  // A "LANGUAGE" file of blanks counts as not forged.
  write_file(std::string(first.court_folder) + "/LANGUAGE", " \r\n\t\n");
  forget_forge_outcomes_for_testing();
  forge("forged");
  EXPECT_EQ(runs(), 3u);
  EXPECT_EQ(read_file(std::string(first.court_folder) + "/LANGUAGE"), "Money");
}

TEST_F(ForgeRunTest, AChangeOfDeclarationOrForgeGivesANewKey) {
  ForgeOutcome first = forge("forged");
  // An edited declaration is forged again in the same process.
  std::string edited = std::string(kDeclaration) + "# edited\n";
  ForgeOutcome second = forge("forged", decl, edited);
  EXPECT_EQ(runs(), 2u);
  EXPECT_NE(second.court_folder, first.court_folder);
  // A forge program with another time: another key, another child.
  set_mtime(home + "/court_lib.vesk", 1000, 1);
  ForgeOutcome third = forge("forged");
  EXPECT_EQ(runs(), 3u);
  EXPECT_NE(third.court_folder, first.court_folder);
  std::vector<std::string> tools = forge_tool_files();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0], home + "/forge.vesk");
  EXPECT_EQ(tools[2], home + "/court_lib.vesk");
}

TEST_F(ForgeRunTest, TheForgeProgramsRefusals) {
  ForgeOutcome o = forge("refuse");
  expect_failure(o, "the meta-court refuses this declaration -- the name is too long; written", 6);
  EXPECT_EQ(o.text, "\n\n\n\n\n\n# money.vesk was not forged\n");
  EXPECT_FALSE(declared_languages_unsettled());
  // A refusal is the forge's answer: kept for the process.
  forge("refuse");
  EXPECT_EQ(runs(), 1u);

  forget_forge_outcomes_for_testing();
  unlink((home + "/runs").c_str());
  setenv("VESK_NOCACHE", "1", 1);
  expect_failure(forge("refusebadline"), "the meta-court refuses this declaration -- no number; written", 0);
  expect_failure(forge("silent", decl, std::string(kDeclaration) + " "),
                 "the meta-court refuses this declaration -- the forge answered nothing; written", 0);
}

TEST_F(ForgeRunTest, ChildrenThatFailAreFailuresAndTriedAgain) {
  const char* kNotRun = "the forge could not be run on this declaration; written";
  const char* stubs[] = {"nofile", "othername", "badname", "failing", "flood", "floodstderr"};
  size_t expected_runs = 0;
  for (const char* stub : stubs) {
    ForgeOutcome o = forge(stub);
    expect_failure(o, kNotRun, 0);
    EXPECT_EQ(o.text, "# money.vesk was not forged\n") << stub;
    EXPECT_EQ(runs(), ++expected_runs) << stub;
  }
  // Not kept: the next load runs the forge again, and no image keeps it.
  EXPECT_TRUE(declared_languages_unsettled());
  forge("failing");
  EXPECT_EQ(runs(), expected_runs + 1);
  // A forged name in "LANGUAGE" that is not the declaration's word.
  ForgeOutcome good = forge("forged");
  ASSERT_FALSE(good.failed);
  write_file(std::string(good.court_folder) + "/LANGUAGE", "Dollar");
  forget_forge_outcomes_for_testing();
  expect_failure(forge("forged"), kNotRun, 0);
}

TEST_F(ForgeRunTest, DeadlineAndNesting) {
  set_language_child_deadline_for_testing(200);
  expect_failure(forge("slow"), "the forge could not be run on this declaration; written", 0);
  set_language_child_deadline_for_testing(0);
  const size_t before = runs();
  setenv(kLanguageDepthVariable, "4", 1);
  expect_failure(forge("forged"), "the forge could not be run on this declaration; written", 0);
  EXPECT_EQ(runs(), before);  // not started at all
  setenv(kLanguageDepthVariable, "3", 1);
  EXPECT_FALSE(forge("forged").failed);
  EXPECT_EQ(runs(), before + 1);
  EXPECT_TRUE(read_file(home + "/runs").ends_with(" depth=4\n"));
}


// The forge program writes into a folder of its own beside the court folder;
// the court comes into the court folder whole, and the folder it was written
// in is gone.
TEST_F(ForgeRunTest, TheCourtIsForgedAsideAndComesWhole) {
  ForgeOutcome o = forge("aside");
  ASSERT_FALSE(o.failed) << o.message;
  const std::string court(o.court_folder);
  std::string aside = read_file(home + "/aside");
  ASSERT_FALSE(aside.empty());
  aside.pop_back();
  EXPECT_TRUE(aside.starts_with(court + ".forging.")) << aside;
  struct stat info;
  EXPECT_NE(stat(aside.c_str(), &info), 0);
  EXPECT_EQ(read_file(court + "/Money_court.vesk"), "court\n");
  EXPECT_EQ(read_file(court + "/LANGUAGE"), "Money");
}

// A forge that finds the court folder being forged by another process waits
// for it and takes the court it made: no second forge child.
TEST_F(ForgeRunTest, AForgeWaitsForTheProcessForgingItsFolder) {
  ForgeOutcome first = forge("forged");
  ASSERT_FALSE(first.failed) << first.message;
  const std::string court(first.court_folder), expected(first.text);
  ASSERT_EQ(unlink((court + "/LANGUAGE").c_str()), 0);
  forget_forge_outcomes_for_testing();
  ForgeOutcome waited;
  {
    CourtFolderLock neighbour;  // the other process, forging
    ASSERT_EQ(neighbour.take(court, 60000), CourtLockWait::Taken);
    std::thread loader([&] { waited = forge("forged"); });
    write_file(court + "/LANGUAGE", "Money");  // what the other process leaves when it is done
    neighbour.release();
    loader.join();
  }
  EXPECT_FALSE(waited.failed) << waited.message;
  EXPECT_EQ(std::string(waited.text), expected);
  EXPECT_EQ(runs(), 1u);
}

// A wait for the lock gives up only on one holder that keeps it past its
// deadline and margin, and says so on standard error.
TEST_F(ForgeRunTest, AWaitGivesUpOnAHolderPastItsDeadline) {
  ForgeOutcome first = forge("forged");
  ASSERT_FALSE(first.failed) << first.message;
  const std::string court(first.court_folder);
  forget_forge_outcomes_for_testing();
  setenv("VESK_NOCACHE", "1", 1);
  set_language_child_deadline_for_testing(1);
  CourtFolderLock stuck;  // a holder that never lets go
  ASSERT_EQ(stuck.take(court, 1), CourtLockWait::Taken);
  testing::internal::CaptureStderr();
  ForgeOutcome o = forge("forged");
  const std::string said = testing::internal::GetCapturedStderr();
  expect_failure(o, "the forge could not be run on this declaration; written", 0);
  EXPECT_TRUE(said.starts_with("note: another vesk held the court folder of Money for ")) << said;
  EXPECT_TRUE(said.ends_with(" s; not forged\n")) << said;
  EXPECT_EQ(runs(), 1u);
}

// A deadline too long for the clock is a long one: the forge runs and ends.
TEST_F(ForgeRunTest, HugeDeadlinesAreLongOnes) {
  setenv("VESK_NOCACHE", "1", 1);
  const uint64_t deadlines[] = {4600000000001u, 9999999999999u, 10000000000009u, UINT64_MAX / 2 + 1, UINT64_MAX};
  size_t expected_runs = 0;
  for (uint64_t deadline : deadlines) {
    set_language_child_deadline_for_testing(deadline);
    forget_forge_outcomes_for_testing();
    ForgeOutcome o = forge("forged");
    EXPECT_FALSE(o.failed) << deadline << ": " << o.message;
    EXPECT_EQ(runs(), ++expected_runs) << deadline;
  }
}

// A forging folder of the key that the lock's holder finds was left by a
// run killed while it forged: it goes; another key's stays.
TEST_F(ForgeRunTest, TheLocksHolderRemovesForgingFoldersLeftOfItsKey) {
  ForgeOutcome first = forge("forged");
  ASSERT_FALSE(first.failed) << first.message;
  const std::string court(first.court_folder);
  const std::string forged = court.substr(0, court.rfind('/'));
  const std::string left = court + ".forging.K1lled", other = forged + "/ffffffffffffffff.forging.K1lled";
  for (const std::string& folder : {left, other}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    write_file(folder + "/Money_court.vesk", "half a co");
  }
  ASSERT_EQ(unlink((court + "/LANGUAGE").c_str()), 0);  // as a killed first forge leaves it
  forget_forge_outcomes_for_testing();
  EXPECT_FALSE(forge("forged").failed);
  struct stat info;
  EXPECT_NE(stat(left.c_str(), &info), 0);
  EXPECT_EQ(stat(other.c_str(), &info), 0);
  EXPECT_EQ(runs(), 2u);
}

// The forge's root follows the image cache's rule: a cache folder that is
// no private folder of the user, or the file system's root, gives none, and
// nothing is made beside it.
TEST_F(ForgeRunTest, NoPrivateFolderBesideACacheFolderThatIsNone) {
  const char* kNoPrivate = "no private folder to forge into; written";
  struct stat info;
  const bool dev_had = stat("/dev/forged", &info) == 0, root_had = stat("/forged", &info) == 0;
  setenv("VESK_CACHE", "/dev/null", 1);
  expect_failure(forge("forged"), kNoPrivate, 0);
  EXPECT_EQ(stat("/dev/forged", &info) == 0, dev_had);
  setenv("VESK_CACHE", "/", 1);
  forget_forge_outcomes_for_testing();
  expect_failure(forge("forged"), kNoPrivate, 0);
  EXPECT_EQ(stat("/forged", &info) == 0, root_had);
  // A cache folder that others may write to.
  const std::string open_cache = root + "/open/images";
  ASSERT_EQ(system(("mkdir -p '" + open_cache + "'").c_str()), 0);
  chmod(open_cache.c_str(), 0777);
  setenv("VESK_CACHE", open_cache.c_str(), 1);
  forget_forge_outcomes_for_testing();
  expect_failure(forge("forged"), kNoPrivate, 0);
  EXPECT_NE(stat((root + "/open/forged").c_str(), &info), 0);
  EXPECT_EQ(runs(), 0u);
  // Not kept: a usable cache folder later forges.
  setenv("VESK_CACHE", cache.c_str(), 1);
  forget_forge_outcomes_for_testing();
  EXPECT_FALSE(forge("forged").failed);
  EXPECT_TRUE(stat((root + "/cache/images").c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

TEST_F(ForgeRunTest, NothingUncheckedGoesIntoSource) {
  expect_failure(forge("forged", decl, "DEFINE LANGUAGE Money\nVERSION \"2\t1\"\n"),
                 "no folder to forge into; written", 0);
  std::string odd = root + "/ho\"me";
  ASSERT_EQ(rename(home.c_str(), odd.c_str()), 0);
  setenv("VESK_HOME", odd.c_str(), 1);
  expect_failure(forge("forged"), "no folder to forge into; written", 0);
  EXPECT_EQ(read_file(odd + "/runs"), "");
  ASSERT_EQ(rename(odd.c_str(), home.c_str()), 0);
}

TEST_F(ForgeRunTest, FolderAndHomeFailures) {
  // A "forged" folder that others may write to is not used.
  std::string forged = root + "/cache/forged";
  ASSERT_EQ(mkdir((root + "/cache").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(forged.c_str(), 0700), 0);
  chmod(forged.c_str(), 0777);
  expect_failure(forge("forged"), "no folder to forge into; written", 0);
  chmod(forged.c_str(), 0700);
  // Without VESK_HOME the default home must exist beside the executable.
  unsetenv("VESK_HOME");
  set_exe_folder_for_testing(root + "/a/b/c/bin");
  expect_failure(forge("forged"), "a declaration is loaded and this vesk finds no forge (VESK_HOME names its folder); written", 0);
  // ... and be private to the user.
  std::string spike = root + "/a/spike";
  ASSERT_EQ(system(("mkdir -p '" + root + "/a/b/c/bin' '" + spike + "'").c_str()), 0);
  write_file(spike + "/forge.vesk", "x");
  chmod(spike.c_str(), 0770);
  expect_failure(forge("forged"), "a declaration is loaded and this vesk finds no forge (VESK_HOME names its folder); written", 0);
  chmod(spike.c_str(), 0700);
  EXPECT_FALSE(forge("forged").failed);
  EXPECT_EQ(read_file(spike + "/runs"), "forge.vesk " + decl + " depth=1\n");
  set_exe_folder_for_testing("");
  // No executable to run.
  setenv("VESK_HOME", home.c_str(), 1);
  set_language_child_executable_for_testing(root + "/no-such-vesk");
  forget_forge_outcomes_for_testing();
  setenv("VESK_NOCACHE", "1", 1);
  expect_failure(forge("forged"), "the forge could not be run on this declaration; written", 0);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// An allocator over an arena that fails its allocation number `fail_at`
// (counted from 0) alone.
struct FailingAt {
  AllocatorRef inner;
  uint64_t count = 0;
  uint64_t fail_at = 0;
  static void* alloc(void* self, uint64_t length, uint8_t align, uintptr_t) {
    auto* f = static_cast<FailingAt*>(self);
    if (f->count++ == f->fail_at) return nullptr;
    return f->inner.alloc(length, align);
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void release(void*, void*, uint64_t, uint8_t, uintptr_t) {}
  AllocatorRef ref() {
    static const AllocatorHooks hooks = {alloc, resize, remap, release};
    return AllocatorRef{this, &hooks};
  }
};

// Memory that fails at each allocation of a forge in turn: the forge
// answers OutOfMemory or an outcome, and an outcome is a whole one (forged,
// or failed with one of the forge's messages). Running out after the child
// answered names the failure the memory cost.
TEST_F(ForgeRunTest, MemoryRunningOutAtEveryAllocation) {
  setenv("VESK_NOCACHE", "1", 1);
  struct Row {
    const char* stub;
    const char* message_seen;  // a failure that only a lack of memory gives here
  } rows[] = {{"forged", "the forged court could not be named; written"},
              {"refuse", "the meta-court refuses this declaration; written"}};
  for (const Row& row : rows) {
    setenv("FORGE_STUB", row.stub, 1);
    bool seen = false, finished = false;
    for (uint64_t n = 0; n < 10000 && !finished; ++n) {
      forget_forge_outcomes_for_testing();
      FailingAt failing{a, 0, n};
      ForgeOutcome o;
      ErrorCode error = forge_declaration(failing.ref(), decl, kDeclaration, &o);
      finished = failing.count <= n;  // nothing failed: the whole forge ran
      if (error == ErrorCode::OutOfMemory) continue;
      ASSERT_EQ(error, ErrorCode::Ok) << row.stub << " " << n;
      seen = seen || o.message == row.message_seen;
      if (!o.failed) {
        EXPECT_NE(std::string(o.text).find("VeskLanguageLoaded(\"Money\""), std::string::npos) << n;
        continue;
      }
      static const char* const kMessages[] = {
          "no folder to forge into; written", "the forge could not be run on this declaration; written",
          "the forged court could not be named; written", "the meta-court refuses this declaration; written",
          "the meta-court refuses this declaration -- the name is too long; written"};
      bool known = false;
      for (const char* m : kMessages) known = known || o.message == m;
      EXPECT_TRUE(known) << row.stub << " " << n << ": " << o.message;
    }
    EXPECT_TRUE(finished) << row.stub;
    EXPECT_TRUE(seen) << row.stub << ": " << row.message_seen;
  }
}

}  // namespace
}  // namespace vesk
