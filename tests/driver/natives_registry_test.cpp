/*
 * Exercises the process-wide table that maps names to native functions: when it accepts entries,
 * how it grows, and what it does when memory runs out. A registration counts only while the
 * registry is open, and takes memory from the allocator set at that moment. The tests therefore
 * set the allocator and the open flag first, then register, then inspect the entries. Counting
 * hooks around mimalloc make chosen allocations fail.
 */
#include "runtime/natives_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/startup.h"
#include "platform/page_allocator.h"
#include "platform/runtime_allocators.h"

namespace vesk {
namespace {

uint32_t native_a(NativeValue*, uint32_t, NativeValue*) { return 0; }

// The registry is process-wide: each test starts from an empty, closed one.
class NativesRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { natives_registry() = NativesRegistry{}; }
  void TearDown() override { natives_registry() = NativesRegistry{}; }
};

TEST_F(NativesRegistryTest, ClosedRegistryIgnoresRegistration) {
  // The allocator is set on purpose, so that the closed state is the one thing left to stop the
  // registration.
  natives_registry().allocator = mimalloc_allocator();
  register_native("vnt_a", native_a);
  EXPECT_EQ(natives_registry().count, 0u);
}

// Each new capacity is the old one plus its half, rounded down, plus 5: 0 gives 5, then 5+2+5=12,
// 12+6+5=23 and 23+11+5=39, which holds all 30.
TEST_F(NativesRegistryTest, CopiesNamesAndGrowsByHalfPlusFive) {
  NativesRegistry& registry = natives_registry();
  registry.allocator = mimalloc_allocator();
  registry.open = true;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 30; i++) {
    // This string dies at the end of each pass, so the later name checks hold only if the registry
    // made its own copy.
    std::string name = "vnt_" + std::to_string(i);
    register_native(name.c_str(), native_a);
    if (capacities.empty() || capacities.back() != registry.capacity) capacities.push_back(registry.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{5, 12, 23, 39}));
  ASSERT_EQ(registry.count, 30u);
  EXPECT_STREQ(registry.entries[17].name, "vnt_17");
  EXPECT_EQ(registry.entries[17].name_length, 6u);
  EXPECT_EQ(registry.entries[17].function, native_a);
}

int g_allowed_allocations = 0;
void* limited_alloc(void*, uint64_t length, uint8_t log2_align, uintptr_t ret) {
  // The count drops on refused calls too and goes below zero, so each step of a test has to set it
  // again.
  if (g_allowed_allocations-- <= 0) return nullptr;
  return mimalloc_allocator().hooks->alloc(nullptr, length, log2_align, ret);
}
void* no_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
// Blocks from limited_alloc come from mimalloc, so they have to go back to it.
void mimalloc_free_hook(void*, void* block, uint64_t length, uint8_t log2_align, uintptr_t ret) {
  mimalloc_allocator().hooks->free(nullptr, block, length, log2_align, ret);
}
constexpr AllocatorHooks kLimitedHooks = {limited_alloc, nullptr, no_remap, mimalloc_free_hook};

TEST_F(NativesRegistryTest, OutOfMemorySkipsSilently) {
  NativesRegistry& registry = natives_registry();
  registry.allocator = AllocatorRef{nullptr, &kLimitedHooks};
  registry.open = true;
  g_allowed_allocations = 0;
  register_native("vnt_none", native_a);  // no memory for the name
  EXPECT_EQ(registry.count, 0u);
  g_allowed_allocations = 1;
  register_native("vnt_name_only", native_a);  // the name, but no entry list
  EXPECT_EQ(registry.count, 0u);
  g_allowed_allocations = 2;
  // Two allocations suffice, one for the name and one for the entry list. Landing at index 0 shows
  // that the failed attempts left no half-made entry behind.
  register_native("vnt_fits", native_a);
  ASSERT_EQ(registry.count, 1u);
  EXPECT_STREQ(registry.entries[0].name, "vnt_fits");
}

TEST_F(NativesRegistryTest, BuiltinNativesInTheirOrder) {
  register_builtin_natives();
  NativesRegistry& registry = natives_registry();
  const char* expected[] = {"vnt_http_listen", "vnt_http_next",  "vnt_http_method", "vnt_http_path",
                            "vnt_http_query",  "vnt_http_header", "vnt_http_body",  "vnt_http_reply",
                            "systemcmd",       "systemrun",       "shutdown"};
  ASSERT_EQ(registry.count, 11u);
  for (uint32_t i = 0; i < 11; i++) EXPECT_STREQ(registry.entries[i].name, expected[i]);
  // SetUp left the registry closed, so register_builtin_natives must have opened it itself.
  EXPECT_TRUE(registry.open);
  EXPECT_EQ(registry.allocator.hooks, runtime_allocator().hooks);
  EXPECT_EQ(http_natives_allocator().hooks, runtime_allocator().hooks);
  EXPECT_EQ(command_natives_allocator().hooks, runtime_allocator().hooks);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Each library load hands the registry an allocator; the entry list must
// still be moved and freed by the allocator that made it.
TEST(NativesRegistryAllocators, EntryListFollowsItsOwnAllocator) {
  // This test does not use the fixture, so it resets the shared registry itself, here and at the
  // end.
  natives_registry() = NativesRegistry{};
  NativesRegistry& registry = natives_registry();
  registry.open = true;
  for (int i = 0; i < 40; i++) {
    // The allocator switches every three names. Entries 5, 12, 23 and 39 are the first beyond each
    // capacity; mimalloc is set at 5, 23 and 39 and the page allocator at 0 and 12, so the list
    // grows while a different allocator from its first one is set.
    registry.allocator = (i / 3) % 2 == 0 ? page_allocator() : mimalloc_allocator();
    register_native(("vnt_" + std::to_string(i)).c_str(), native_a);
  }
  ASSERT_EQ(registry.count, 40u);
  EXPECT_STREQ(registry.entries[0].name, "vnt_0");
  EXPECT_STREQ(registry.entries[39].name, "vnt_39");
  // Lookup ignores case: the name was registered in lower case.
  EXPECT_EQ(find_native("VNT_39"), native_a);
  natives_registry() = NativesRegistry{};
}

}  // namespace
}  // namespace vesk
