// File, stream, folder and environment builtins on real files in a
// temporary folder, failures included.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/builtins/builtin_harness.h"

namespace vesk::testing {

namespace {

// Gives each test a new folder as its working directory, so the relative names used below cannot
// meet files left by another test.
class FileBuiltins : public ::testing::Test {
 protected:
  std::string folder;
  std::string previous;

  void SetUp() override {
    char cwd[4096];
    previous = getcwd(cwd, sizeof cwd);
    char pattern[] = "/tmp/vesk-files-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    folder = mkdtemp(pattern);
    ASSERT_EQ(chdir(folder.c_str()), 0);
  }
  void TearDown() override {
    // The working directory moves out first, so that the folder being removed is no longer in use
    // by this process.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Reads through the C++ library, so the checks do not depend on the builtins under test. A file
  // that cannot be opened gives an empty string.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A pointer Value from fopen and friends, taken from its shown form.
  static Arg pointer_arg(const std::string& shown) {
    // For "p:5" the two-character prefix is dropped and 5 becomes the payload. A refusal such as
    // "e:Error" has no number there, so stoull throws and the test fails.
    return Arg{Value{std::stoull(shown.substr(2)), ValueTag::Pointer, 0}};
  }
};

}  // namespace

TEST_F(FileBuiltins, WholeFiles) {
  EXPECT_EQ(call_builtin(74, {arg_text("a.txt"), arg_text("hello\n")}), "t:");
  EXPECT_EQ(contents("a.txt"), "hello\n");
  EXPECT_EQ(call_builtin(73, {arg_text("a.txt")}), "t:hello\n");
  EXPECT_EQ(call_builtin(72, {arg_text("a.txt")}), "i:1");
  EXPECT_EQ(call_builtin(72, {arg_text("missing")}), "i:0");
  ASSERT_EQ(mkdir("sub", 0777), 0);
  // A folder does not count as an existing file here; builtin 92 is the one that answers 1 for
  // folders.
  EXPECT_EQ(call_builtin(72, {arg_text("sub")}), "i:0");
  EXPECT_EQ(call_builtin(73, {arg_text("missing")}), "e:Error (R35) : Can't create/open the file");
  EXPECT_EQ(call_builtin(73, {arg_int(5)}), "e:Bad parameter type!");
  EXPECT_EQ(call_builtin(74, {arg_text("no/such/folder/x"), arg_text("x")}), "e:Error (R35) : Can't create/open the file");
  EXPECT_EQ(call_builtin(74, {arg_text("a.txt"), arg_int(1)}), "e:Bad parameter type!");
  // A file whose size cannot be known is read to its end.
  EXPECT_EQ(call_builtin(73, {arg_text("/proc/self/comm")}).substr(0, 2), "t:");
  // The prefix takes two characters, so more than 3 demands at least two bytes of content. Files
  // under /proc report a size of 0, and a read that relied on it would show just "t:".
  EXPECT_GT(call_builtin(73, {arg_text("/proc/self/comm")}).size(), 3u);
  // A write that fails is not reported as done.
  EXPECT_EQ(call_builtin(74, {arg_text("/dev/full"), arg_text("x")}), "e:Error (R35) : Can't write the file");
}

TEST_F(FileBuiltins, RemoveAndRename) {
  call_builtin(74, {arg_text("a"), arg_text("1")});
  call_builtin(74, {arg_text("b"), arg_text("2")});
  // The target exists, so the call must refuse and leave both files alone; a plain POSIX rename
  // would have replaced b.
  EXPECT_EQ(call_builtin(134, {arg_text("a"), arg_text("b")}), "i:-1");
  EXPECT_EQ(contents("a"), "1");
  EXPECT_EQ(contents("b"), "2");
  EXPECT_EQ(call_builtin(134, {arg_text("a"), arg_text("c")}), "i:0");
  EXPECT_EQ(contents("c"), "1");
  EXPECT_EQ(call_builtin(134, {arg_text("nothing"), arg_text("d")}), "i:-1");
  EXPECT_EQ(call_builtin(62, {arg_text("c")}), "t:");
  EXPECT_EQ(call_builtin(72, {arg_text("c")}), "i:0");
  // Success gives an empty text but failure gives the integer -1, so the two differ in type as
  // well as in value.
  EXPECT_EQ(call_builtin(62, {arg_text("c")}), "i:-1");
  ASSERT_EQ(mkdir("folder", 0777), 0);
  EXPECT_EQ(call_builtin(62, {arg_text("folder")}), "i:-1");
  EXPECT_EQ(call_builtin(92, {arg_text("folder")}), "i:1");
  EXPECT_EQ(call_builtin(62, {arg_int(1)}), "e:Bad parameter type!");
}

TEST_F(FileBuiltins, FoldersAndPathTypes) {
  EXPECT_EQ(call_builtin(40, {arg_text("x/y/z")}, true), "t:");
  // Making a folder that is already there succeeds, just as the first call did while creating the
  // parents on the way.
  EXPECT_EQ(call_builtin(40, {arg_text("x/y/z")}, true), "t:");
  EXPECT_EQ(call_builtin(92, {arg_text("x/y")}), "i:1");
  call_builtin(74, {arg_text("x/f.txt"), arg_text("")});
  // x/f.txt is a plain file, so nothing can be made below it.
  EXPECT_EQ(call_builtin(40, {arg_text("x/f.txt/q")}, true),
            "e:Error (FOLDER_NOT_MADE) : the folder `x/f.txt/q` could not be made");
  EXPECT_EQ(call_builtin(131, {arg_text("x/f.txt")}), "i:1");
  EXPECT_EQ(call_builtin(131, {arg_text("x")}), "i:2");
  EXPECT_EQ(call_builtin(131, {arg_text("nope")}), "i:0");
  EXPECT_EQ(call_builtin(131, {arg_text("/dev/null")}), "i:-1");
  std::string listing = call_builtin(119, {arg_text("x")});
  // Directory order is up to the file system, so both orders pass. Each entry pairs a name with 0
  // for a file or 1 for a folder, and the "." and ".." entries must not appear.
  EXPECT_TRUE(listing == "l[l[t:f.txt,i:0],l[t:y,i:1]]" || listing == "l[l[t:y,i:1],l[t:f.txt,i:0]]") << listing;
  EXPECT_EQ(call_builtin(119, {arg_text("nope")}), "e:Error, Couldn't open the directory");
  char cwd[4096];
  EXPECT_EQ(call_builtin(93, {}), "t:" + std::string(getcwd(cwd, sizeof cwd)));
}

// The steps share one stream, and each depends on the position left by the one before, so they
// cannot be reordered freely.
TEST_F(FileBuiltins, Streams) {
  std::string f = call_builtin(135, {arg_text("s.txt"), arg_text("w+")});
  ASSERT_EQ(f.substr(0, 2), "p:");
  Arg s = pointer_arg(f);
  EXPECT_EQ(call_builtin(138, {s, arg_text("ab\ncd\n")}), "i:6");
  EXPECT_EQ(call_builtin(141, {s, arg_text("")}), "i:0");
  // The text is written only up to its zero byte: one byte of three, which makes the file 6 + 1 =
  // 7 bytes long, as the position below confirms.
  EXPECT_EQ(call_builtin(142, {s, arg_text(std::string("x\0y", 3))}), "i:1");
  EXPECT_EQ(call_builtin(137, {s}), "i:0");
  EXPECT_EQ(call_builtin(145, {s}), "i:7");
  EXPECT_EQ(call_builtin(146, {s}), "t:");
  EXPECT_EQ(call_builtin(140, {s}), "t:a");
  // The character is pushed back in front of the unread input, so the next line reads "Zb\n" while
  // the file itself keeps its "a".
  EXPECT_EQ(call_builtin(150, {s, arg_text("Z")}), "i:1");
  EXPECT_EQ(call_builtin(143, {s, arg_int(10)}), "t:Zb\n");
  // The saved position is 3, just after "ab\n". Going back to it later makes the next character
  // "c".
  std::string pos = call_builtin(154, {s});
  ASSERT_EQ(pos.substr(0, 2), "p:");
  // Only four bytes remain from position 3, so a request for 100 gives a short text; the next
  // call, at the end, gives the integer 0 and not an empty text.
  EXPECT_EQ(call_builtin(139, {s, arg_int(100)}), "t:cd\nx");
  EXPECT_EQ(call_builtin(139, {s, arg_int(100)}), "i:0");
  EXPECT_EQ(call_builtin(147, {s}), "i:1");
  EXPECT_EQ(call_builtin(155, {s, pointer_arg(pos)}), "i:0");
  EXPECT_EQ(call_builtin(140, {s}), "t:c");
  EXPECT_EQ(call_builtin(139, {s, arg_int(0)}), "e:Buffer size must be >= 1");
  EXPECT_EQ(call_builtin(144, {s, arg_int(0), arg_int(3)}), "e:Bad parameters value, error in range!");
  EXPECT_EQ(call_builtin(144, {s, arg_int(0), arg_int(0)}), "i:0");
  // A stream is a pointer too, but it is not a saved position, so it is refused in that place.
  EXPECT_EQ(call_builtin(155, {s, s}), "e:Error in parameter, NULL pointer!");
  EXPECT_EQ(call_builtin(136, {s}), "i:0");
  // The pointer stops being valid once its stream is closed, so a second close is refused.
  EXPECT_EQ(call_builtin(136, {s}), "e:Error in parameter, NULL pointer!");
  EXPECT_EQ(call_builtin(140, {arg_int(1)}), "e:Bad parameter type!");
  // Checked after the close, when buffered output has been flushed to the file.
  EXPECT_EQ(contents("s.txt"), "ab\ncd\nx");
  // A failed open gives a pointer whose every use is refused, and assert fails on it.
  Arg missing = pointer_arg(call_builtin(135, {arg_text("missing/file.txt"), arg_text("r")}));
  EXPECT_EQ(call_builtin(140, {missing}), "e:Error in parameter, NULL pointer!");
  EXPECT_EQ(call_builtin(166, {missing}), "e:Error (R48) : Assertion Failed!");
  EXPECT_EQ(call_builtin(44, {missing}), "t:file");
  // The standard streams keep one entry each.
  EXPECT_EQ(call_builtin(13, {}), call_builtin(13, {}));
  EXPECT_NE(call_builtin(13, {}), call_builtin(14, {}));
  EXPECT_EQ(call_builtin(204, {pointer_arg(call_builtin(13, {})), pointer_arg(call_builtin(13, {}))}), "i:1");
  std::string t = call_builtin(151, {});
  EXPECT_EQ(call_builtin(138, {pointer_arg(t), arg_text("q")}), "i:1");
}

TEST_F(FileBuiltins, Environment) {
  EXPECT_EQ(call_builtin(125, {arg_text("VESK_BUILTINS_TEST_UNSET")}), "t:");
  EXPECT_EQ(call_builtin(126, {arg_text("VESK_BUILTINS_TEST"), arg_text("v1")}), "i:1");
  EXPECT_EQ(call_builtin(125, {arg_text("VESK_BUILTINS_TEST")}), "t:v1");
  EXPECT_EQ(call_builtin(127, {arg_text("VESK_BUILTINS_TEST")}), "i:1");
  EXPECT_EQ(call_builtin(125, {arg_text("VESK_BUILTINS_TEST")}), "t:");
  // An environment name cannot contain "=", so setting this one reports 0.
  EXPECT_EQ(call_builtin(126, {arg_text("A=B"), arg_text("v")}), "i:0");
  EXPECT_EQ(call_builtin(125, {arg_int(1)}), "e:Bad parameter type!");
  EXPECT_EQ(call_builtin(104, {}), "i:1");
  EXPECT_EQ(call_builtin(107, {}), "i:1");
  EXPECT_EQ(call_builtin(102, {}), "i:0");
  EXPECT_EQ(call_builtin(132, {}), "t:\r\n");
  EXPECT_EQ(call_builtin(100, {}), "t:1.27");
  std::string exe = call_builtin(94, {});
  EXPECT_EQ(exe.back(), '/');
}

TEST_F(FileBuiltins, TempNames) {
  // The other two variables are cleared so that only this one can direct the builtin to the test
  // folder.
  setenv("TMPDIR", folder.c_str(), 1);
  unsetenv("TEMP");
  unsetenv("TMP");
  std::string a = call_builtin(128, {});
  std::string b = call_builtin(128, {});
  EXPECT_NE(a, b);
  // The 2 covers the "t:" prefix and the 9 covers "/zuzetemp"; whatever follows differs between
  // calls.
  EXPECT_EQ(a.substr(0, 2 + folder.size() + 9), "t:" + folder + "/zuzetemp");
  // Only a name is handed out; no file exists under it yet.
  EXPECT_EQ(access(a.substr(2).c_str(), F_OK), -1);
}

}  // namespace vesk::testing
