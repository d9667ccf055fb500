// The implicit files of Ziri that make `exec` refuse a program (C-28).
#include <gtest/gtest.h>

#include <filesystem>

#include "front/implicit_files.h"
#include "loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::InFolder;
using testing::ScratchFolder;

// Checks which implicit file, if any, is reported for a program path, using real files in a
// scratch folder that is also made the current folder. The lookup goes through `look`, which gives
// each call its own allocator and hands back owned strings. Within the first test files are added
// and none removed, so a changed answer shows which one takes precedence. The last tests pin the
// refusal text for each kind and the exit status of a refusal.
struct Found {
  bool present;
  std::string found;
  int kind;
};

// The path is copied before `heap` goes out of scope, because its destructor frees every block the
// lookup allocated.
Found look(const std::string& program) {
  HeapAllocator heap;
  ImplicitFileHit hit = find_implicit_file(heap.ref(), program);
  return Found{hit.present, std::string(hit.found_path), hit.kind};
}

TEST(ImplicitFiles, EachFileAndItsKind) {
  ScratchFolder scratch;
  scratch.write("prog/p.vesk", "");
  InFolder in(scratch.path());
  EXPECT_FALSE(look("prog/p.vesk").present);

  scratch.write("prog/zuzesyntax.zuze", "");
  Found f = look("prog/p.vesk");
  EXPECT_TRUE(f.present);
  EXPECT_EQ(f.found, "prog/zuzesyntax.zuze");
  EXPECT_EQ(f.kind, 2);
  // The program that is itself zuzesyntax.zuze, in any letter case.
  EXPECT_FALSE(look("prog/zuzesyntax.zuze").present);
  // No file with this spelling is written. The exemption goes by the program's name, while
  // prog/zuzesyntax.zuze is still there to be found.
  EXPECT_FALSE(look("prog/ZuzeSyntax.ZUZE").present);

  scratch.write("prog/startup.zuze", "");
  f = look("prog/p.vesk");
  EXPECT_EQ(f.found, "prog/startup.zuze");
  EXPECT_EQ(f.kind, 1);
  // The name gives no exemption here, unlike zuzesyntax.zuze: the program's own file is reported
  // as kind 1.
  f = look("prog/startup.zuze");  // a program named startup.zuze beside itself
  EXPECT_EQ(f.kind, 1);

  // A folder named zuze.zuzo counts as present.
  std::filesystem::create_directories(scratch.path() / "zuze.zuzo");
  f = look("prog/p.vesk");
  EXPECT_EQ(f.found, "./zuze.zuzo");
  EXPECT_EQ(f.kind, 0);
  scratch.write("zuze.zuze", "");
  // The program's folder does not exist and the hit still comes, since kind 0 is sought in the
  // current folder. The zuze.zuzo folder is still present, so zuze.zuze is preferred to it.
  f = look("/anywhere/else/p.vesk");
  EXPECT_EQ(f.found, "./zuze.zuze");
  EXPECT_EQ(f.kind, 0);
}

TEST(ImplicitFiles, ProgramWithoutFolderIsTestedInTheCurrentFolder) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("startup.zuze", "");
  Found f = look("p.vesk");
  EXPECT_EQ(f.found, "./startup.zuze");
  EXPECT_EQ(f.kind, 1);
}

TEST(ImplicitFiles, NoMemoryCountsAsAbsent) {
  ScratchFolder scratch;
  InFolder in(scratch.path());
  scratch.write("zuze.zuze", "");
  HeapAllocator heap;
  // The file really exists, so an absent result can only come from the failed allocation.
  heap.fail_after(0);
  EXPECT_FALSE(find_implicit_file(heap.ref(), "p.vesk").present);
}

TEST(ImplicitFiles, RefusalTexts) {
  // The kind picks the middle of the message: 0 says INSTEAD of the program, 1 says before it, and
  // 2 adds the warning about renamed keywords.
  const char* tail = " -- Vesk reads none of Ziri's implicit files, so the program would run here as a different one\n";
  EXPECT_EQ(implicit_file_refusal_text({"./zuze.zuze", "prog.vesk", 0, true}),
            std::string("\nVesk refused this program (C-28): Ziri would read ./zuze.zuze, a file the program does "
                        "not name, and run it INSTEAD of prog.vesk") +
                tail);
  EXPECT_EQ(implicit_file_refusal_text({"d/startup.zuze", "d/p.vesk", 1, true}),
            std::string("\nVesk refused this program (C-28): Ziri would read d/startup.zuze, a file the program "
                        "does not name, before d/p.vesk") +
                tail);
  EXPECT_EQ(implicit_file_refusal_text({"./zuzesyntax.zuze", "p.vesk", 2, true}),
            std::string("\nVesk refused this program (C-28): Ziri would read ./zuzesyntax.zuze, a file the program "
                        "does not name, before p.vesk, and it may rename Ziri's keywords and operators") +
                tail);
}

TEST(ImplicitFilesDeathTest, RefusalEndsWithStatusOne) {
  // The refusal ends the process, so it runs in a child. The empty pattern accepts any output, and
  // only status 1 is checked.
  EXPECT_EXIT(refuse_implicit_file({"./zuze.zuze", "p.vesk", 0, true}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vesk
