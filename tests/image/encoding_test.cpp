// The byte encoding of image and prefix files: layout, padding, round trips
// and the checked readers' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/encoding.h"
#include "platform/arena.h"
#include "platform/env_settings.h"

namespace vesk {
namespace {

// Everything a test reads back is freed with this arena at the end of the
// test binary's each test.
struct TestMemory {
  Arena arena = make_arena(runtime_allocator());
  ~TestMemory() { arena_deinit(arena); }
};
// Set for the length of one test only. heap() dereferences it without a check, so it must not be
// used from static initialisers or outside this fixture.
TestMemory* g_memory = nullptr;
AllocatorRef heap() { return arena_allocator(g_memory->arena); }

class ImageEncoding : public testing::Test {
 protected:
  void SetUp() override { g_memory = new TestMemory; }
  void TearDown() override {
    delete g_memory;
    g_memory = nullptr;
  }
};

// Frees the bytes when the test body ends, which is before TearDown destroys the arena they came
// from. Construct it only inside a test, because the initialiser calls heap().
struct Buffer {
  ImageBuffer b = make_image_buffer(heap());
  ~Buffer() { free_image_buffer(b); }
};

// Copies with memcpy because the offset need not be aligned for a uint64_t. The value is in host
// byte order, and the caller must keep `at` + 8 within the buffer.
uint64_t u64_at(const ImageBuffer& b, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, b.bytes + at, 8);
  return v;
}

TEST_F(ImageEncoding, EmptySectionsArePaddedAndReadBackEmpty) {
  Buffer buf;
  ASSERT_EQ(append_image_u32(buf.b, 7), ErrorCode::Ok);  // 4 bytes: no padding after a single word
  EXPECT_EQ(buf.b.length, 4u);
  ASSERT_EQ(append_image_u32_array(buf.b, nullptr, 0), ErrorCode::Ok);
  // The 8-byte count fills bytes 4 to 12, then padding carries the section to the next multiple of
  // 16.
  EXPECT_EQ(buf.b.length, 16u);
  ASSERT_EQ(append_image_texts(buf.b, nullptr, 0), ErrorCode::Ok);
  EXPECT_EQ(buf.b.length, 32u);
  ASSERT_EQ(append_image_values(buf.b, nullptr, 0), ErrorCode::Ok);
  // An empty pool still writes two 8-byte words, the entry count and the blob length, taking 32 to
  // 48.
  EXPECT_EQ(buf.b.length, 48u);

  // One reader walks all the sections, so the reads must follow the order of the appends.
  ImageReader r = image_memory_reader(buf.b.bytes, buf.b.length);
  uint32_t word;
  ASSERT_EQ(read_image_u32(r, &word), ErrorCode::Ok);
  ImageArray<uint32_t> a;
  ImageArray<std::string_view> s;
  ImageArray<Value> k;
  ASSERT_EQ(read_image_u32_array(r, heap(), &a), ErrorCode::Ok);
  ASSERT_EQ(read_image_strings(r, heap(), &s), ErrorCode::Ok);
  ASSERT_EQ(read_image_konst(r, heap(), &k), ErrorCode::Ok);
  EXPECT_EQ(a.count + s.count + k.count, 0u);
  // The reader has to skip the same padding the writer added, or it would stop short of 48.
  EXPECT_EQ(r.position, 48u);
}

TEST_F(ImageEncoding, ConstantPoolLayoutAndRoundTrip) {
  static uint8_t abc[] = {'a', 'b', 'c'};
  TextHeader text{abc, 3, kStaticTextCount, 0, 0};
  double f = 2.5;
  Value pool[4];
  pool[0].tag = ValueTag::Float;
  // Copies the bit pattern of the double; an assignment would convert 2.5 to the integer 2.
  std::memcpy(&pool[0].payload, &f, 8);
  pool[1] = Value{150, ValueTag::Decimal, 2};
  pool[2] = Value{uint64_t(int64_t(-7)), ValueTag::Integer, 0};
  pool[3] = Value{reinterpret_cast<uint64_t>(&text), ValueTag::Text, 0};
  Buffer buf;
  ASSERT_EQ(append_image_values(buf.b, pool, 4), ErrorCode::Ok);
  // Plain numbers instead of ValueTag names, so renumbering the enum, which would change the file
  // format, fails here. The second word holds the scale for the decimal and the length for the
  // text. The text's payload is 0, not the address held in pool[3].
  const uint32_t tags[4] = {2, 9, 1, 3}, aux[4] = {0, 2, 0, 3};
  const uint64_t payloads[4] = {pool[0].payload, 150, uint64_t(int64_t(-7)), 0};
  EXPECT_EQ(u64_at(buf.b, 0), 4u);
  // Each entry takes 16 bytes after the 8-byte count: tag, second word, then an 8-byte payload.
  // Entry 1 thus has its tag at 24, its second word at 28 and its payload at 32.
  for (int i = 0; i < 4; ++i) {
    uint32_t t, x;
    std::memcpy(&t, buf.b.bytes + 8 + 16 * i, 4);
    std::memcpy(&x, buf.b.bytes + 12 + 16 * i, 4);
    EXPECT_EQ(t, tags[i]);
    EXPECT_EQ(x, aux[i]);
    EXPECT_EQ(u64_at(buf.b, 16 + 16 * i), payloads[i]);
  }
  // The blob length follows the entries at 8 + 4 * 16 = 72, and the text bytes start at 80.
  EXPECT_EQ(u64_at(buf.b, 72), 3u);
  EXPECT_EQ(std::memcmp(buf.b.bytes + 80, "abc", 3), 0);
  EXPECT_EQ(buf.b.length % 16, 0u);

  for (bool borrow : {false, true}) {
    ImageReader r = image_memory_reader(buf.b.bytes, buf.b.length);
    r.borrow = borrow;
    ImageArray<Value> k;
    ASSERT_EQ(read_image_konst(r, heap(), &k), ErrorCode::Ok);
    ASSERT_EQ(k.count, 4u);
    EXPECT_EQ(k.items[0].payload, pool[0].payload);
    EXPECT_EQ(k.items[1].scale, 2u);
    EXPECT_EQ(int64_t(k.items[2].payload), -7);
    // After reading, the payload is a pointer to a TextHeader again, and it carries the static
    // count, not an ordinary reference count.
    const auto* t = reinterpret_cast<const TextHeader*>(k.items[3].payload);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(t->bytes), t->length), "abc");
    EXPECT_EQ(t->ref_count, kStaticTextCount);
  }
}

TEST_F(ImageEncoding, ConstantPoolRefusesHeapKinds) {
  Buffer buf;
  // Built by hand as tag, second word and the two halves of the payload. Count, blob length and
  // padding are well formed, so the List tag is what makes the reader answer Corrupt.
  uint32_t entry[4] = {uint32_t(ValueTag::List), 0, 0x1000, 0};
  append_image_u64(buf.b, 1);
  append_image_raw(buf.b, entry, 16);
  append_image_u64(buf.b, 0);
  append_image_padding(buf.b);
  ImageReader r = image_memory_reader(buf.b.bytes, buf.b.length);
  ImageArray<Value> k;
  EXPECT_EQ(read_image_konst(r, heap(), &k), ErrorCode::Corrupt);
}

TEST_F(ImageEncoding, TextListRoundTripAndOverrun) {
  std::string_view texts[] = {"alpha", "", "be"};
  Buffer buf;
  ASSERT_EQ(append_image_texts(buf.b, texts, 3), ErrorCode::Ok);
  ImageReader r = image_memory_reader(buf.b.bytes, buf.b.length);
  ImageArray<std::string_view> s;
  ASSERT_EQ(read_image_strings(r, heap(), &s), ErrorCode::Ok);
  ASSERT_EQ(s.count, 3u);
  EXPECT_EQ(s.items[0], "alpha");
  EXPECT_EQ(s.items[1], "");
  EXPECT_EQ(s.items[2], "be");

  // Lengths that sum past the blob.
  uint64_t bad_length = 6;
  // Offset 8 holds the first length, just after the count. Changing it from 5 to 6 makes the
  // lengths sum to 8, while the blob has 7 bytes.
  std::memcpy(buf.b.bytes + 8, &bad_length, 8);
  // The earlier read moved the position, so a new reader is needed to start at the count again.
  r = image_memory_reader(buf.b.bytes, buf.b.length);
  testing::internal::CaptureStderr();
  env_settings().image_notes = true;
  EXPECT_EQ(read_image_strings(r, heap(), &s), ErrorCode::Corrupt);
  // The setting is shared by the whole process, so it is switched off again before other tests
  // run.
  env_settings().image_notes = false;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "image: strings blob overrun\n");
}

TEST_F(ImageEncoding, ShortReadNotesSayGotForFilesAndHaveForMemory) {
  Buffer buf;
  uint32_t items[5] = {1, 2, 3, 4, 5};
  append_image_u32_array(buf.b, items, 5);
  struct Row {
    bool as_file;
    const char* note;
  } rows[] = {{false, "image: short read at 8: wanted 20, have 12\n"},
              {true, "image: short read at 8: wanted 20, got 12\n"}};
  for (const Row& row : rows) {
    // Five elements need 20 bytes, but after the 8-byte count only 12 of the 20 bytes remain,
    // which gives the numbers in both notes.
    ImageReader r = image_memory_reader(buf.b.bytes, 20);  // cut inside the elements
    r.as_file = row.as_file;
    ImageArray<uint32_t> a;
    env_settings().image_notes = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image_u32_array(r, heap(), &a), ErrorCode::Corrupt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.note);
    env_settings().image_notes = false;
  }
}

TEST_F(ImageEncoding, CountsAreBoundedBeforeAllocation) {
  struct Row {
    uint64_t count;
    // The first count times 8 overflows 64 bits, giving OutOfMemory. The second asks for 2^43
    // bytes, which fits the arithmetic but not the input. The third wants 32 bytes where 24 are
    // left after the count.
    ErrorCode expected;
  } rows[] = {{UINT64_MAX / 2, ErrorCode::OutOfMemory}, {1ull << 40, ErrorCode::Corrupt}, {4, ErrorCode::Corrupt}};
  for (const Row& row : rows) {
    uint8_t bytes[32] = {};
    std::memcpy(bytes, &row.count, 8);
    ImageReader r = image_memory_reader(bytes, sizeof bytes);
    ImageArray<uint64_t> a;
    EXPECT_EQ(read_image_u64_array(r, heap(), &a), row.expected) << row.count;
    ImageReader s = image_memory_reader(bytes, sizeof bytes);
    ImageArray<std::string_view> t;
    EXPECT_NE(read_image_strings(s, heap(), &t), ErrorCode::Ok) << row.count;
    ImageReader k = image_memory_reader(bytes, sizeof bytes);
    ImageArray<Value> v;
    EXPECT_NE(read_image_konst(k, heap(), &v), ErrorCode::Ok) << row.count;
  }
}

TEST_F(ImageEncoding, BorrowedArraysAreViewsIntoTheBuffer) {
  Buffer buf;
  uint16_t items[3] = {9, 8, 7};
  append_image_u16_array(buf.b, items, 3);
  ImageReader r = image_memory_reader(buf.b.bytes, buf.b.length);
  r.borrow = true;
  ImageArray<uint16_t> a;
  ASSERT_EQ(read_image_u16_array(r, heap(), &a), ErrorCode::Ok);
  // The items begin right after the 8-byte count inside the buffer itself, so the array is valid
  // only while the buffer is neither freed nor regrown.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(a.items), buf.b.bytes + 8);
  EXPECT_EQ(a.items[2], 7);
}

TEST_F(ImageEncoding, GrowthKeepsEveryByte) {
  Buffer buf;
  // Single words get no padding, so word i lies at 4 * i. The 40,000 bytes are then sampled at 11
  // places, from word 0 to word 9970.
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(append_image_u32(buf.b, i), ErrorCode::Ok);
  for (uint32_t i = 0; i < 10000; i += 997) {
    uint32_t v;
    std::memcpy(&v, buf.b.bytes + 4 * i, 4);
    EXPECT_EQ(v, i);
  }
}

}  // namespace
}  // namespace vesk
