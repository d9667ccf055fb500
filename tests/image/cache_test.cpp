// Cache folder, names, fingerprints, freshness and the temporary-file write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/cache.h"
#include "platform/arena.h"

namespace vesk {
namespace {

// Texts the services hand back live until the end of the test.
struct TestMemory {
  Arena arena = make_arena(runtime_allocator());
  ~TestMemory() { arena_deinit(arena); }
};
// Non-null only between SetUp and TearDown. heap() dereferences it unchecked, so call heap() only
// from inside a test of this fixture.
TestMemory* g_memory = nullptr;
AllocatorRef heap() { return arena_allocator(g_memory->arena); }

class ImageCache : public testing::Test {
 protected:
  void SetUp() override { g_memory = new TestMemory; }
  void TearDown() override {
    delete g_memory;
    g_memory = nullptr;
  }
};

std::string make_temp_folder() {
  // mkdtemp replaces the X's in place, so the name has to be a writable array. The return builds a
  // std::string from it before the array goes away.
  char name[] = "/tmp/vesk-cache-test-XXXXXX";
  EXPECT_NE(::mkdtemp(name), nullptr);
  return name;
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller's next step. An existing file is truncated.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names come in readdir order, which is not sorted. Comparing the result with a fixed list
// therefore works only where at most one entry is expected.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  return names;
}

// Changes environment variables for one scope. The destructor puts back the old values and unsets
// what did not exist before. Set a name once per guard: a second call on an existing variable
// would record the first call's value, and the restore would end on that one.
struct EnvGuard {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> absent;
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a std::string before setenv runs, since setenv may invalidate
    // the pointer that getenv returned.
    if (old) saved.emplace_back(name, old);
    else absent.push_back(name);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved) ::setenv(n.c_str(), v.c_str(), 1);
    for (auto& n : absent) ::unsetenv(n.c_str());
  }
};

// VESK_CACHE is used as it stands, while LOCALAPPDATA and HOME get a subfolder appended. The "/l/"
// row expects no doubled slash, and the last row expects empty variables to count as unset,
// leaving no folder at all.
TEST_F(ImageCache, FindCacheDirOrder) {
  struct Row {
    const char* cache;
    const char* local;
    const char* home;
    const char* expected;  // null: none
  } rows[] = {
      {"/c", "/l", "/h", "/c"},
      {"", "/l", "/h", "/l/vesk/images"},  // empty VESK_CACHE is ignored
      {nullptr, "/l/", "/h", "/l/vesk/images"},
      {nullptr, nullptr, "/h", "/h/.cache/vesk/images"},
      {nullptr, "", "", nullptr},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so the real environment is restored before the next row saves it.
    EnvGuard env;
    env.set("VESK_CACHE", row.cache);
    env.set("LOCALAPPDATA", row.local);
    env.set("HOME", row.home);
    std::string_view out;
    bool found = find_cache_dir(heap(), &out);
    EXPECT_EQ(found, row.expected != nullptr);
    // Tests both conditions because comparing a string_view with a null `expected` would be
    // undefined. A mismatch has already been reported by the check above.
    if (found && row.expected) {
      EXPECT_EQ(out, row.expected);
    }
  }
}

TEST_F(ImageCache, KeysAreSixteenDigitsAndNeverFoldCase) {
  CacheKey zero = cache_key_of(0x00ab);
  // The length is given explicitly, so the check does not depend on a terminating zero after the
  // 16 digits.
  EXPECT_EQ(std::string(zero.data(), 16), "00000000000000ab");
  EXPECT_NE(cache_path_key("/Work/Prog.vesk"), cache_path_key("/work/prog.vesk"));
  EXPECT_NE(cache_path_key("a\\b"), cache_path_key("a/b"));
  // Paths that share their first 512 bytes still differ.
  std::string a(600, 'x'), b(600, 'x');
  b[599] = 'y';
  EXPECT_NE(cache_path_key(a), cache_path_key(b));
  // The three arguments all count: this pair differs in the flag alone, the next only in how the
  // name is spelled for the same path. The last pair shows that equal input gives an equal key.
  EXPECT_NE(image_cache_key("/p/a.vesk", "a.vesk", true), image_cache_key("/p/a.vesk", "a.vesk", false));
  EXPECT_NE(image_cache_key("/p/a.vesk", "a.vesk", true), image_cache_key("/p/a.vesk", "./a.vesk", true));
  EXPECT_EQ(image_cache_key("/p/a.vesk", "a.vesk", true), image_cache_key("/p/a.vesk", "a.vesk", true));
}

// An image name needs exactly 16 lower-case hex digits, so 15 digits or capitals fail. A temporary
// name is a full image or prefix name followed by a number, a dash, 16 hex digits and ".tmp".
// Leaving out the number or the dash part makes it foreign, as "notes.tmp" is.
TEST_F(ImageCache, NamesTheCacheMakes) {
  struct Row {
    const char* name;
    bool image, prefix, temp;
  } rows[] = {
      {"0123456789abcdef.veski", true, false, false},
      {"0123456789ABCDEF.veski", false, false, false},
      {"0123456789abcde.veski", false, false, false},
      {"lib0123456789abcdef.veskp", false, true, false},
      {"0123456789abcdef.veski.123-00112233aabbccdd.tmp", false, false, true},
      {"lib0123456789abcdef.veskp.9-00112233aabbccdd.tmp", false, false, true},
      {"0123456789abcdef.veski.-00112233aabbccdd.tmp", false, false, false},
      {"notes.tmp", false, false, false},
      {"report.veski", false, false, false},
      {"0123456789abcdef.veski.123.tmp", false, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_image_file_name(row.name), row.image) << row.name;
    EXPECT_EQ(is_prefix_file_name(row.name), row.prefix) << row.name;
    EXPECT_EQ(is_cache_temp_name(row.name), row.temp) << row.name;
  }
}

TEST_F(ImageCache, CacheFolderMustBePrivateAndOwned) {
  std::string root = make_temp_folder();
  std::string made = root + "/a/b/images";
  EXPECT_EQ(check_cache_dir(made), CacheDirState::Missing);
  // Creates the missing parents "a" and "b" as well as the last folder.
  EXPECT_TRUE(ensure_cache_dir(made));
  struct stat info;
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::chmod(made.c_str(), 0777);
  EXPECT_EQ(check_cache_dir(made), CacheDirState::Refused);
  // An existing folder with open permissions is refused, not repaired: ensure_cache_dir fails on
  // it just as the check does.
  EXPECT_FALSE(ensure_cache_dir(made));
  write_file(root + "/file", "x");
  EXPECT_EQ(check_cache_dir(root + "/file"), CacheDirState::Refused);
  // Root normally owns "/", so the ownership refusal can be expected only when the test runs as
  // another user.
  if (::geteuid() != 0) {
    EXPECT_EQ(check_cache_dir("/"), CacheDirState::Refused);
  }
  std::system(("rm -rf " + root).c_str());
}

TEST_F(ImageCache, AtomicWriteLeavesOnlyTheFinalFile) {
  std::string root = make_temp_folder();
  std::string target = root + "/0123456789abcdef.veski";
  // The target exists beforehand, so the write below has to replace a file and not merely create
  // one.
  write_file(target, "old");
  ASSERT_EQ(write_file_atomically(target, "new bytes", 9), ErrorCode::Ok);
  std::ifstream in(target, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new bytes");
  // Comparing the whole listing also proves that no temporary file stayed behind.
  EXPECT_EQ(listing(root), std::vector<std::string>{"0123456789abcdef.veski"});
  // A name too long for a temporary name writes nothing.
  std::string long_target = root + "/" + std::string(500, 'n');
  EXPECT_EQ(write_file_atomically(long_target, "x", 1), ErrorCode::WriteFailed);
  EXPECT_EQ(listing(root).size(), 1u);
  std::system(("rm -rf " + root).c_str());
}

TEST_F(ImageCache, SourcesFreshness) {
  std::string root = make_temp_folder();
  std::string a = root + "/a.zuze", b = root + "/b.zuze";
  write_file(a, "see 1\n");
  write_file(b, "see 2\n");
  SourceFingerprint fa = fingerprint_source("see 1\n"), fb = fingerprint_source("see 2\n");
  SourceEntry entries[] = {{a, fa.size, fa.hash}, {b, fb.size, fb.hash}};
  ImageBuffer buffer = make_image_buffer(heap());
  ASSERT_EQ(append_source_entries(buffer, entries, 2), ErrorCode::Ok);
  // A marker straight after the entries. Reading it back shows where the freshness check left the
  // reader.
  ASSERT_EQ(append_image_u64(buffer, 0xfeed), ErrorCode::Ok);
  // Checks the list against the files as they are now, with a new reader each time because reading
  // moves its position. On success the reader must stand exactly past both entries, whether or not
  // it borrows.
  auto fresh = [&](bool borrow) {
    ImageReader r = image_memory_reader(buffer.bytes, buffer.length);
    r.borrow = borrow;
    bool ok = check_sources_fresh(heap(), r, 2);
    if (ok) {
      uint64_t after = 0;
      EXPECT_EQ(read_image_u64(r, &after), ErrorCode::Ok);
      EXPECT_EQ(after, 0xfeedu);
    }
    return ok;
  };
  EXPECT_TRUE(fresh(false));
  EXPECT_TRUE(fresh(true));
  ImageReader none = image_memory_reader(buffer.bytes, 0);
  // With no sources to compare, the check succeeds even on zero bytes.
  EXPECT_TRUE(check_sources_fresh(heap(), none, 0));
  // The size goes from 6 to 7 bytes.
  write_file(b, "see 2\n\n");  // grew by one byte
  EXPECT_FALSE(fresh(false));
  // Still 6 bytes, so only the hash can tell the difference.
  write_file(b, "see 3\n");  // same size, one byte changed
  EXPECT_FALSE(fresh(true));
  // The file has been rewritten but holds the recorded text again, and that counts as fresh:
  // contents decide, not the time of the last write.
  write_file(b, "see 2\n");
  EXPECT_TRUE(fresh(true));
  ::unlink(a.c_str());  // deleted
  EXPECT_FALSE(fresh(true));
  // A list cut short is not fresh.
  ImageReader cut = image_memory_reader(buffer.bytes, 20);
  EXPECT_FALSE(check_sources_fresh(heap(), cut, 2));
  free_image_buffer(buffer);
  std::system(("rm -rf " + root).c_str());
}

TEST_F(ImageCache, BuildIdentityIsTheExecutablesOrTheTestHook) {
  BuildIdentity id;
  ASSERT_TRUE(read_build_identity(&id));
  EXPECT_GT(id.size, 0u);
  BuildIdentity fake{1, 2};
  // The override stays in force after this call, so the read below returns 1 and 2 instead of the
  // executable's values.
  set_build_identity_for_testing(&fake);
  BuildIdentity got;
  ASSERT_TRUE(read_build_identity(&got));
  EXPECT_EQ(got.size, 1u);
  EXPECT_EQ(got.time, 2u);
  // Replaces the pointer to `fake` before that local goes out of scope, so later tests do not run
  // with it.
  set_build_identity_for_testing(nullptr);
}

}  // namespace
}  // namespace vesk
