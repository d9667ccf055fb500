// Load names, joins, folding, the candidate order of load targets, display
// names, the forge home and the compile-side lookup of loaded files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "front/load_targets.h"
#include "loader_test_support.h"

namespace vesk {
namespace {

using testing::HeapAllocator;
using testing::InFolder;
using testing::ScratchFolder;

// Tests how the name in a load statement becomes a file, first through the pure text helpers and
// then through lookups on disk. The fixture lays out an executable folder, a forge home and a
// program folder in one scratch folder, and resolution tries them in a fixed order. A resolved
// path then goes to the display naming, which depends on where the file was found. The executable
// folder, the forge home and VESK_HOME are shared by the whole process, so the fixture resets them
// around each test. The last test matches names against paths already loaded, without touching the
// disk.
TEST(LoadNameKind, ClassifiesByLeadingBytes) {
  struct Row {
    const char* name;
    LoadNameKind kind;
  };
  // One leading separator is rooted and two are absolute, in any mix of slash and backslash. A
  // drive letter counts only with a separator after the colon: "c:/x" is absolute, but "D:x" and
  // "D:" stay relative.
  const Row rows[] = {
      {"lib.zuze", LoadNameKind::Relative},      {"sub/lib.zuze", LoadNameKind::Relative},
      {"D:x", LoadNameKind::Relative},           {"D:", LoadNameKind::Relative},
      {"", LoadNameKind::Relative},              {"/", LoadNameKind::Rooted},
      {"\\", LoadNameKind::Rooted},              {"/x.zuze", LoadNameKind::Rooted},
      {"\\x.zuze", LoadNameKind::Rooted},        {"//server/x", LoadNameKind::Absolute},
      {"\\\\server\\share\\x.zuze", LoadNameKind::Absolute}, {"/\\x", LoadNameKind::Absolute},
      {"D:\\lib\\x.zuze", LoadNameKind::Absolute}, {"c:/x", LoadNameKind::Absolute},
  };
  for (const Row& row : rows) EXPECT_EQ(load_name_kind(row.name), row.kind) << row.name;
}

TEST(StripLoadQuotes, DropsOnePairOfAnyQuote) {
  EXPECT_EQ(strip_load_quotes("'lib.zuze'"), "lib.zuze");
  EXPECT_EQ(strip_load_quotes("\"lib.zuze\""), "lib.zuze");
  EXPECT_EQ(strip_load_quotes("`lib.zuze`"), "lib.zuze");
  EXPECT_EQ(strip_load_quotes("''"), "");
  // A lone quote has no second byte to drop, so it must come back unchanged instead of giving a
  // negative length.
  EXPECT_EQ(strip_load_quotes("'"), "'");
  EXPECT_EQ(strip_load_quotes("lib"), "lib");
  // Only the first byte is looked at; the last byte goes whatever it is.
  EXPECT_EQ(strip_load_quotes("'lib.zuze\""), "lib.zuze");
}

TEST(JoinPath, InsertsOneSeparator) {
  HeapAllocator heap;
  struct Row {
    std::initializer_list<std::string_view> parts;
    const char* joined;
  };
  // Each seam gets exactly one separator, whether neither, one or both sides bring their own.
  // Empty parts add no separator, so {"", "b"} does not turn into the rooted "/b".
  const Row rows[] = {
      {{"a", "b"}, "a/b"},          {{"a/", "b"}, "a/b"},        {{"a", "/b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},        {{"", "b"}, "b"},            {{"a", ""}, "a"},
      {{".", "lib.zuze"}, "./lib.zuze"}, {{"/x", "load", "y.zuze"}, "/x/load/y.zuze"},
      {{"/", "x"}, "/x"},           {{"", ""}, ""},
  };
  for (const Row& row : rows) {
    std::string_view out;
    // ASSERT stops the test here, since `out` holds nothing to compare when the join fails.
    ASSERT_EQ(join_path(heap.ref(), row.parts, &out), ErrorCode::Ok);
    EXPECT_EQ(out, row.joined);
  }
}

TEST(JoinFolderName, DisplayNames) {
  HeapAllocator heap;
  std::string_view out;
  ASSERT_EQ(join_folder_name(heap.ref(), "../src", "lib.zuze", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "../src/lib.zuze");
  // No folder: the name alone, not a path in the root folder.
  ASSERT_EQ(join_folder_name(heap.ref(), "", "lib.zuze", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "lib.zuze");
  // The separator goes in even when the name has its own.
  ASSERT_EQ(join_folder_name(heap.ref(), "/opt/v", "/x.zuze", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "/opt/v//x.zuze");
  ASSERT_EQ(join_load_folder_name(heap.ref(), "/opt/v", "/x.zuze", &out), ErrorCode::Ok);
  // The load variant puts "/load/" after the folder and then the name as it stands, so a rooted
  // name gives a double slash here too.
  EXPECT_EQ(out, "/opt/v/load//x.zuze");
}

TEST(PathParts, FolderAndBaseName) {
  struct Row {
    const char* path;
    const char* folder;
    const char* base;
  };
  // Trailing separators are dropped before the split, so "a/b/" gives "a" and "b", and a run of
  // separators counts as one. A bare name has the folder ".", and a file directly under the root
  // has "/", never an empty folder.
  const Row rows[] = {
      {"main.zuze", ".", "main.zuze"},    {"a/b.zuze", "a", "b.zuze"},   {"/x.zuze", "/", "x.zuze"},
      {"/a/b/c.zuze", "/a/b", "c.zuze"},  {"a/b/", "a", "b"},            {"a//b", "a", "b"},
      {"./p.vesk", ".", "p.vesk"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(path_folder(row.path), row.folder) << row.path;
    EXPECT_EQ(path_base_name(row.path), row.base) << row.path;
  }
}

TEST(FoldPath, TurnsBackslashesKeepsCase) {
  HeapAllocator heap;
  std::string_view out;
  ASSERT_EQ(fold_path(heap.ref(), "C:\\Src\\LIB.zuze", &out), ErrorCode::Ok);
  EXPECT_EQ(out, "C:/Src/LIB.zuze");
  EXPECT_TRUE(equals_folded("a/b/LIB.zuze", "a\\b\\LIB.zuze"));
  // Folding joins the two separators but not letter case, so these stay two different files.
  EXPECT_FALSE(equals_folded("a/b/lib.zuze", "a/b/LIB.zuze"));
  // Even a name with nothing to turn needs memory, so the folded text is a new copy and not a view
  // of the input.
  heap.fail_after(0);
  EXPECT_EQ(fold_path(heap.ref(), "x", &out), ErrorCode::OutOfMemory);
}

TEST(RelativeFolder, LexicalFromCurrentFolder) {
  HeapAllocator heap;
  struct Row {
    const char* folder;
    const char* current;
    const char* relative;
  };
  // No folder here has to exist, because the work is done on the text. A relative folder is taken
  // from the current one, "." and ".." are resolved, and the shared front is removed: /w/src from
  // /w/p shares /w, goes up once and gives "../src". The same folder gives an empty text, which
  // join_folder_name turns into the bare file name.
  const Row rows[] = {
      {".", "/w/p", ""},           {"/w/p", "/w/p", ""},         {"/w/src", "/w/p", "../src"},
      {"sub", "/w/p", "sub"},      {"../q/r", "/w/p", "../q/r"}, {"/", "/w/p", "../.."},
      {"/w/p/./a/../b", "/w/p", "b"},
  };
  for (const Row& row : rows) {
    std::string_view out;
    ASSERT_EQ(relative_folder(heap.ref(), row.folder, row.current, &out), ErrorCode::Ok);
    EXPECT_EQ(out, row.relative) << row.folder << " from " << row.current;
  }
}

// A layout with the executable's folder, its load folder, a forge home and a
// program folder, all in one scratch folder.
class LoadTargets : public ::testing::Test {
 protected:
  // The forge home is forgotten and VESK_HOME unset, so neither an earlier test nor the caller's
  // environment can supply a candidate.
  void SetUp() override {
    exe = scratch.str() + "/bin";
    std::filesystem::create_directories(exe);
    set_exe_folder_for_testing(exe);
    forget_forge_home_for_testing();
    ::unsetenv("VESK_HOME");
  }
  // A remembered home may lie in this test's scratch folder, which is removed right after, so it
  // must not reach the next test.
  void TearDown() override { forget_forge_home_for_testing(); }

  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  std::string resolve(std::string_view name, std::string_view folder, bool is_main) {
    std::string_view out;
    EXPECT_EQ(resolve_load_target(heap.ref(), name, folder, is_main, &out), ErrorCode::Ok);
    return std::string(out);
  }
  // The caller states where the file was found, so naming is tested apart from resolution and the
  // file need not exist.
  std::string display(std::string_view name, std::string_view folder, bool is_main, std::string_view resolved,
                      std::string_view current) {
    std::string_view out;
    EXPECT_EQ(name_loaded_file(heap.ref(), name, folder, is_main, resolved, current, &out), ErrorCode::Ok);
    return std::string(out);
  }

  ScratchFolder scratch;
  HeapAllocator heap;
  std::string exe;
};

// Files are created from the last candidate to the first, so each new one must win over all those
// already there. The full order is the loading file's folder, the current folder for the main
// file, the executable's folder, its load folder and the forge home.
TEST_F(LoadTargets, RelativeCandidatesInOrder) {
  std::string prog = scratch.str() + "/prog";
  std::string home = scratch.str() + "/home";
  ::setenv("VESK_HOME", home.c_str(), 1);
  scratch.write("home/lib.zuze", "");
  // Nowhere but the forge home.
  EXPECT_EQ(resolve("lib.zuze", prog, false), home + "/lib.zuze");
  // Resolving reached the forge home and left it remembered, where this call can read it without
  // an allocator.
  EXPECT_EQ(known_forge_home(), home);
  // The executable's load folder comes before the forge home.
  scratch.write("bin/load/lib.zuze", "");
  EXPECT_EQ(resolve("lib.zuze", prog, false), exe + "/load/lib.zuze");
  scratch.write("bin/lib.zuze", "");
  EXPECT_EQ(resolve("lib.zuze", prog, false), exe + "/lib.zuze");
  // The current folder, for the main file only.
  scratch.write("cwd/lib.zuze", "");
  {
    InFolder in(scratch.path() / "cwd");
    // A hit in the current folder comes back as the bare name, with no "./" in front.
    EXPECT_EQ(resolve("lib.zuze", prog, true), "lib.zuze");
    // The same lookup from a file that is not the main one passes over cwd/lib.zuze and takes the
    // executable's folder.
    EXPECT_EQ(resolve("lib.zuze", prog, false), exe + "/lib.zuze");
  }
  // The loading file's folder first of all.
  scratch.write("prog/lib.zuze", "");
  EXPECT_EQ(resolve("lib.zuze", prog, true), prog + "/lib.zuze");
}

// With no candidate on disk the answer is the first one, the loading folder joined with the name.
// Resolution itself still succeeds, and the missing file shows up only when it is read.
TEST_F(LoadTargets, MissingRelativeNameFallsBackToLoadingFolder) {
  EXPECT_EQ(resolve("nowhere.zuze", "/no/such/folder", true), "/no/such/folder/nowhere.zuze");
  EXPECT_EQ(resolve("nowhere.zuze", ".", false), "./nowhere.zuze");
}

TEST_F(LoadTargets, RootedAndAbsoluteNames) {
  std::string rooted = "/" + std::string("vesk-no-such-root-file.zuze");
  // Neither the root nor the executable's folder has the file, so the load folder is the answer
  // although the file is missing there too.
  EXPECT_EQ(resolve(rooted, ".", true), exe + "/load/vesk-no-such-root-file.zuze");
  // The resolved path has one separator, but the display name keeps the name's own slash after the
  // added one, giving "load//".
  EXPECT_EQ(display(rooted, ".", true, exe + "/load/vesk-no-such-root-file.zuze", "/"),
            exe + "/load//vesk-no-such-root-file.zuze");
  scratch.write("bin/vesk-no-such-root-file.zuze", "");
  // Now that the file exists in the executable's folder, that folder comes before the load folder.
  EXPECT_EQ(resolve(rooted, ".", true), exe + "/vesk-no-such-root-file.zuze");
  EXPECT_EQ(display(rooted, ".", true, exe + "/vesk-no-such-root-file.zuze", "/"),
            exe + "//vesk-no-such-root-file.zuze");
  std::string existing = scratch.write("abs.zuze", "");
  // This path also starts with a single slash, but it exists as written, so it is used without
  // trying the executable's folders.
  EXPECT_EQ(resolve(existing, ".", false), existing);
  EXPECT_EQ(display(existing, ".", false, existing, "/"), existing);
  // Drive-letter and UNC names are used as written, existing or not.
  EXPECT_EQ(resolve("D:\\lib\\x.zuze", ".", false), "D:\\lib\\x.zuze");
  EXPECT_EQ(resolve("\\\\server\\share\\x.zuze", ".", false), "\\\\server\\share\\x.zuze");
  EXPECT_EQ(display("D:\\lib\\x.zuze", ".", false, "D:\\lib\\x.zuze", "/"), "D:\\lib\\x.zuze");
}

TEST_F(LoadTargets, DisplayNames) {
  std::string cwd = scratch.str() + "/p";
  // The folder "." is the current folder, so its relative form is empty and the name stands alone.
  EXPECT_EQ(display("lib.zuze", ".", false, "./lib.zuze", cwd), "lib.zuze");
  // The loading folder is a sibling of `cwd`, so the name goes up one level. Neither folder is
  // created, as naming works on text.
  EXPECT_EQ(display("lib.zuze", scratch.str() + "/src", false, scratch.str() + "/src/lib.zuze", cwd),
            "../src/lib.zuze");
  EXPECT_EQ(display("lib.zuze", "sub", false, "sub/lib.zuze", cwd), "sub/lib.zuze");
  // For the main file a hit in the current folder is shown as a full path, not as the bare name
  // that resolution gave.
  EXPECT_EQ(display("lib.zuze", "sub", true, "lib.zuze", cwd), cwd + "/lib.zuze");
  EXPECT_EQ(display("lib.zuze", "sub", false, exe + "/lib.zuze", cwd), exe + "/lib.zuze");
  EXPECT_EQ(display("lib.zuze", "sub", false, exe + "/load/lib.zuze", cwd), exe + "/load/lib.zuze");
  // A forge-home file is named as if it came from the load folder.
  EXPECT_EQ(display("lib.zuze", "sub", false, "/forge/lib.zuze", cwd), exe + "/load/lib.zuze");
}

TEST_F(LoadTargets, ForgeHome) {
  std::string_view out;
  // Starts as true, so the false expected below must have been written by the call.
  bool found = true;
  ASSERT_EQ(find_forge_home(heap.ref(), &out, &found), ErrorCode::Ok);
  EXPECT_FALSE(found);
  ::setenv("VESK_HOME", "", 1);  // empty is the same as unset
  ASSERT_EQ(find_forge_home(heap.ref(), &out, &found), ErrorCode::Ok);
  EXPECT_FALSE(found);
  ::setenv("VESK_HOME", "/not/checked", 1);
  ASSERT_EQ(find_forge_home(heap.ref(), &out, &found), ErrorCode::Ok);
  // The value of VESK_HOME is taken without looking at the disk, as no such folder is created
  // here.
  EXPECT_TRUE(found);
  EXPECT_EQ(out, "/not/checked");
  ::unsetenv("VESK_HOME");
  // "spike" three levels above the executable's folder, holding forge.vesk.
  std::string deep = scratch.str() + "/a/b/c/bin";
  std::filesystem::create_directories(deep);
  set_exe_folder_for_testing(deep);
  std::filesystem::create_directories(scratch.path() / "a/spike");
  ASSERT_EQ(find_forge_home(heap.ref(), &out, &found), ErrorCode::Ok);
  EXPECT_FALSE(found);  // the folder is there but holds no forge
  scratch.write("a/spike/forge.vesk", "");
  ASSERT_EQ(find_forge_home(heap.ref(), &out, &found), ErrorCode::Ok);
  EXPECT_TRUE(found);
  EXPECT_EQ(out, scratch.str() + "/a/spike");
}

TEST_F(LoadTargets, CompileSideLookup) {
  std::string std_path = exe + "/std.zuze";
  // The position in this array is the index a match reports, and `file` in the rows is the index
  // of the loading file.
  const std::string_view paths[] = {"/w/main.zuze", "/w/lib.zuze", std_path, "/elsewhere/sub/x.zuze",
                                    "/w/load/LIB2.zuze"};
  struct Row {
    uint32_t file;
    const char* name;
    bool found;
    uint32_t index;
  };
  // A name is tried beside the loading file and the executable, then as the end of a loaded path.
  // Such an ending must begin at a separator: "sub/x.zuze" matches /elsewhere/sub/x.zuze, but
  // "b/x.zuze" does not, though the text ends that way. Case counts, backslashes are folded, and
  // an empty name matches nothing.
  const Row rows[] = {
      {0, "lib.zuze", true, 1},      {1, "main.zuze", true, 0},      {0, "std.zuze", true, 2},
      {1, "std.zuze", true, 2},      {0, "sub/x.zuze", true, 3},     {0, "b/x.zuze", false, 0},
      {0, "x.zuze", true, 3},        {0, "LIB2.zuze", true, 4},      {0, "lib2.zuze", false, 0},
      {0, "/std.zuze", true, 2},     {0, "/w/lib.zuze", true, 1},    {0, "", false, 0},
      {0, "\\w\\lib.zuze", true, 1}, {0, "missing.zuze", false, 0},
  };
  for (const Row& row : rows) {
    LoadPathMatch match;
    ASSERT_EQ(resolve_load_name(heap.ref(), paths, 5, row.file, row.name, &match), ErrorCode::Ok);
    EXPECT_EQ(match.found, row.found) << row.name;
    // The index is compared only for a hit.
    if (row.found) {
      EXPECT_EQ(match.index, row.index) << row.name;
    }
  }
}

}  // namespace
}  // namespace vesk
