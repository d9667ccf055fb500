// Trimming the cache folder: the limit's reading and which files go.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <set>
#include <string>

#include "image/image_file.h"

namespace vesk {
namespace {

// Checks how the text of the cache limit becomes a number of megabytes and which image files a
// trim deletes. Text that is no number, a negative value or one past 64 bits gives 4096, and
// underscores count only between digits. The second test fills a temporary folder with files of
// known size and age, sets VESK_CACHE_MB around each trim and compares the names that are left.
TEST(ImageTrim, CacheLimitReading) {
  struct Row {
    const char* text;
    uint64_t mb;
  } rows[] = {{nullptr, 4096}, {"", 4096},   {" 512 ", 512}, {"1_024", 1024}, {"+8", 8},   {"_8", 4096},
              {"8_", 4096},    {"+_8", 4096}, {"-5", 4096},  {"12MB", 4096},  {"+", 4096}, {"99999999999999999999", 4096},
              {"0", 0},        {"-0", 0},     {"-0_0", 0},   {"18446744073709551615", UINT64_MAX}};
  for (const Row& row : rows) EXPECT_EQ(cache_limit_mb(row.text), row.mb) << (row.text ? row.text : "(absent)");
}

void put(const std::string& path, uint64_t size, int64_t age_seconds) {
  // The stream is a temporary, so the file is closed at the end of this statement. Were it still
  // open, a late flush could replace the time utimes sets below.
  std::ofstream(path, std::ios::binary) << std::string(size, '\0');
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec - age_seconds, 0}, {now.tv_sec - age_seconds, 0}};
  utimes(path.c_str(), times);
}

std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(dir);
  return names;
}

TEST(ImageTrim, OldestImagesGoUntilThreeQuartersOfTheLimit) {
  char name[] = "/tmp/vesk-trim-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string dir = name;
  const uint64_t kb = 1024;
  put(dir + "/000000000000000a.veski", 600 * kb, 400);
  put(dir + "/000000000000000b.veski", 600 * kb, 300);
  put(dir + "/000000000000000c.veski", 600 * kb, 200);
  put(dir + "/00000000000000ff.veski", 600 * kb, 0);  // the new image
  // A limit of 1 MB is 1024 KB, so a trim that starts has to get down to 768 KB.
  setenv("VESK_CACHE_MB", "1", 1);
  trim_image_cache(dir, "00000000000000ff.veski");
  unsetenv("VESK_CACHE_MB");
  // 2400 KB: a goes (1800), b goes (1200), c goes (600 <= 768); the new one stays.
  EXPECT_EQ(listing(dir), std::set<std::string>{"00000000000000ff.veski"});
  // The new image alone past the limit is never deleted by its own trimming.
  setenv("VESK_CACHE_MB", "0_000_1", 1);
  // This overwrites the file the first trim kept, so the folder holds one file of 2000 KB against
  // a limit of 1024 KB.
  put(dir + "/00000000000000ff.veski", 2000 * kb, 0);
  trim_image_cache(dir, "00000000000000ff.veski");
  unsetenv("VESK_CACHE_MB");
  EXPECT_EQ(listing(dir).size(), 1u);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace vesk
