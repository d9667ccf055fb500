/*
 * Tests the interface between the runtime and native libraries, using small libraries built for
 * it. Loading a library runs its vnt_init, which registers natives by name. A call then turns each
 * runtime value into a NativeValue record, runs the native and turns the record it returns back
 * into a runtime value. The tests follow that path from loading and lookup through argument and
 * result conversion, and check that reference counts balance.
 */
#include "runtime/natives/native_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/page_allocator.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

// The folder is a macro supplied by the build.
std::string library(const char* name) { return std::string(VNT_LIBRARY_FOLDER) + "/" + name + ".so"; }

// Every test starts from an empty, closed registry and a counting allocator.
class NativeApiTest : public ::testing::Test {
 protected:
  // The allocator goes in first so that later heap objects are counted by it. The address of
  // context_ stands for a running program; passing null means that none is running.
  void SetUp() override {
    allocator_.install();
    natives_registry() = NativesRegistry{};
    install_native_api(&context_);
  }
  void TearDown() override { natives_registry() = NativesRegistry{}; }

  // Calls the native by name with the arguments; returns its status.
  uint32_t call(const char* name, std::initializer_list<Value> args, Value* out) {
    NativeFunction f = find_native(name);
    EXPECT_NE(f, nullptr) << name;
    // 99 is a status the tests never expect, so a missing native fails the caller's check instead
    // of calling through null.
    if (f == nullptr) return 99;
    // Room for 16 arguments, with no check on the count.
    NativeValue native_args[16];
    uint32_t n = 0;
    for (const Value& v : args) native_args[n++] = present_value(v);
    NativeValue result{};
    uint32_t status = f(native_args, n, &result);
    // Stored on success alone: after a failure the record holds the error text, and `out` keeps
    // its old value. last_result_ keeps the raw record in both cases.
    if (status == 0) store_native_result(out, result);
    last_result_ = result;
    return status;
  }

  testing::TestAllocator allocator_;
  int context_ = 0;
  NativeValue last_result_{};
};

TEST_F(NativeApiTest, LoadResultsByLibrary) {
  struct Case {
    const char* name;
    uint8_t result;
  } cases[] = {
      {"vnt_test_lib", kLibraryLoaded},        {"vnt_test_abi3", kLibraryLoaded},
      {"vnt_test_abi4", kLibraryTooNew},       {"vnt_test_noinit", kLibraryNoInit},
      {"vnt_test_initfails", kLibraryInitFailed}, {"no_such_library", kLibraryNotLoaded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_native_library(page_allocator(), library(c.name)), c.result) << c.name;
  }
  // A library whose vnt_init failed keeps what it registered before failing.
  uint32_t makes = 0;
  // Equal names are kept as separate entries, so counting t_make shows which libraries got as far
  // as registering.
  for (uint32_t i = 0; i < natives_registry().count; i++) makes += std::strcmp(natives_registry().entries[i].name, "t_make") == 0;
  EXPECT_EQ(makes, 3u);  // vnt_test_lib, vnt_test_abi3, vnt_test_initfails
}

TEST_F(NativeApiTest, LoadLibTextsAndCount) {
  Value result{};
  // The count may already include libraries loaded by earlier tests in the process, so the numbers
  // are checked relative to it. Loading the same file twice still gives a new number each time.
  uint64_t before = loaded_library_count();
  EXPECT_EQ(loadlib_builtin(&context_, page_allocator(), library("vnt_test_lib"), &result), "");
  EXPECT_EQ(result.tag, ValueTag::Library);
  EXPECT_EQ(result.payload, before + 1);
  EXPECT_EQ(loadlib_builtin(&context_, page_allocator(), library("vnt_test_lib"), &result), "");
  EXPECT_EQ(result.payload, before + 2);

  EXPECT_EQ(library_load_message(kLibraryNotLoaded), "Error (R38) : Runtime Error in loading the dynamic library");
  EXPECT_EQ(library_load_message(kLibraryNoInit),
            "Error (R46) : The dynamic library doesn't contain the vnt_init() function!");
  EXPECT_EQ(library_load_message(kLibraryTooNew),
            "Error (R46) : The dynamic library needs a newer host: its vnt_abi_version is above what this runtime "
            "speaks");
  EXPECT_EQ(loadlib_builtin(&context_, page_allocator(), "missing.so", &result),
            library_load_message(kLibraryNotLoaded));
  EXPECT_EQ(result.payload, before + 2);  // unchanged by the failure
}

// On Linux dlopen looks for a name without a slash on its library search path and not in the
// current folder, so the bare name needs this test of its own.
TEST_F(NativeApiTest, BareFileNameLoadsFromTheCurrentFolder) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(VNT_LIBRARY_FOLDER), 0);
  uint8_t loaded = load_native_library(page_allocator(), "vnt_test_lib.so");
  uint8_t dotted = load_native_library(page_allocator(), "./sub/../vnt_test_lib.so");
  // Goes back before the results are checked, so a failed check does not leave later tests in the
  // wrong folder.
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(loaded, kLibraryLoaded);
  EXPECT_EQ(dotted, kLibraryLoaded);
}

TEST_F(NativeApiTest, NativesUseEverySlot) {
  ASSERT_EQ(load_native_library(page_allocator(), library("vnt_test_lib")), kLibraryLoaded);
  Value made{};
  ASSERT_EQ(call("t_make", {}, &made), 0u);
  ASSERT_EQ(made.tag, ValueTag::List);
  ListHeader* list = as_list(made);
  EXPECT_EQ(list->ref_count, 1u);  // the native's one reference passed to the slot
  ASSERT_EQ(list->count, 5u);
  EXPECT_EQ(list->items[0].tag, ValueTag::Integer);  // 3.0 is whole
  EXPECT_EQ(list->items[1].tag, ValueTag::Float);    // 2^53 is not below the limit
  EXPECT_EQ(text_view(as_text(list->items[2])), "abc");
  EXPECT_EQ(as_text(list->items[3])->length, 0u);
  // Held by the outer list alone, so releasing that list frees the inner one too.
  EXPECT_EQ(as_list(list->items[4])->ref_count, 1u);

  // The host's view of items: kind, number, text and sub-list size, for 0..count+1.
  ListHeader* probe = new_list_object(0);
  (void)list_append(probe, make_integer(5), false);
  (void)list_append(probe, make_boolean(true), false);
  (void)list_append(probe, make_decimal(125, 2), false);
  (void)list_append(probe, make_text(new_text("hi")), true);
  (void)list_append(probe, made, true);
  (void)list_append(probe, make_object(new_object(0, 0, 0)), true);
  (void)list_append(probe, Value{1, ValueTag::Library, 0}, false);
  Value probe_value{};
  store_value(&probe_value, make_list(probe));
  Value described{};
  ASSERT_EQ(call("t_describe", {probe_value}, &described), 0u);
  // Nine records for positions 0 to 8, as positions count from 1 and the list has seven items.
  // Positions 0 and 8 are outside and give kind 0, and so does the library value at 7. The decimal
  // 125 with scale 2 reads as 1.25, and the size is -1 for anything that is not a list.
  EXPECT_EQ(text_view(as_text(described)),
            "0:0::-1;1:5::-1;1:1::-1;2:1.25::-1;3:0:hi:-1;5:0::5;6:0::-1;0:0::-1;0:0::-1;");

  // Items appended to an argument list land in the program's list.
  ASSERT_EQ(call("t_append", {probe_value}, &described), 0u);
  EXPECT_EQ(probe->count, 9u);
  EXPECT_EQ(text_view(as_text(probe->items[8])), "x");

  Value answer{};
  ASSERT_EQ(call("t_handles", {}, &answer), 0u);
  EXPECT_EQ(text_view(as_text(answer)), "ok");

  release_value(&made);
  release_value(&probe_value);
  release_value(&described);
  release_value(&answer);
  // Any reference taken once too often, by a native or by a conversion, would leave a block here.
  EXPECT_EQ(allocator_.live_blocks(), 0u);
}

// Several entries may share a name, and the earliest registered one answers, here with 1. The
// whole name must match: "t_firs" finds nothing.
TEST_F(NativeApiTest, LookupIgnoresCaseAndTakesTheFirst) {
  ASSERT_EQ(load_native_library(page_allocator(), library("vnt_test_lib")), kLibraryLoaded);
  Value out{};
  ASSERT_EQ(call("T_First", {}, &out), 0u);
  EXPECT_EQ(as_integer(out), 1);
  EXPECT_EQ(find_native("t_firs"), nullptr);
  EXPECT_EQ(find_native("no_such"), nullptr);
}

TEST_F(NativeApiTest, FailureTextsAndArgumentKinds) {
  ASSERT_EQ(load_native_library(page_allocator(), library("vnt_test_lib")), kLibraryLoaded);
  Value out{};
  EXPECT_EQ(call("t_fail", {make_integer(1)}, &out), 1u);
  EXPECT_EQ(last_result_.kind, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last_result_.payload), last_result_.length),
            "Bad parameter type!");
  // A failure may come without a text; the status still reports it.
  EXPECT_EQ(call("t_fail", {make_integer(0)}, &out), 1u);
  EXPECT_EQ(last_result_.length, 0u);
  // int, boolean, float, decimal, text, none, object, library value.
  Value object{};
  store_value(&object, make_object(new_object(1, 0, 0)));
  ASSERT_EQ(call("t_count", {make_integer(1), make_boolean(false), make_float(0.5), make_decimal(5, 1),
                             make_text(static_empty_text()), none_value(), object, Value{1, ValueTag::Library, 0}},
                 &out),
            0u);
  // One digit per argument, its kind: 1 for integer and boolean, 2 for float and decimal, 3 for
  // text. An object passed as an argument has kind 0, although the same value read as a list item
  // has kind 6.
  EXPECT_EQ(text_view(as_text(out)), "11223000");
  release_value(&object);
  release_value(&out);
}

TEST_F(NativeApiTest, PresentedValues) {
  NativeValue n = present_value(make_decimal(-125, 2));
  double x;
  std::memcpy(&x, &n.payload, 8);
  EXPECT_EQ(n.kind, 2u);
  EXPECT_EQ(x, -1.25);
  n = present_value(make_boolean(true));
  EXPECT_EQ(n.kind, 1u);
  EXPECT_EQ(n.payload, 1u);
  TextHeader* t = new_text("abc");
  n = present_value(make_text(t));
  EXPECT_EQ(n.kind, 3u);
  EXPECT_EQ(n.length, 3u);
  // The record points into the text itself and copies nothing, so the text must outlive the call.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(n.payload), t->bytes);
  Value slot{};
  // Gives the new text an owner, so that the release on the next line can free it.
  store_value(&slot, make_text(t));
  release_value(&slot);
}

TEST_F(NativeApiTest, ResultRecords) {
  struct Case {
    NativeValue result;
    ValueTag tag;
    uint64_t payload;
  };
  double two = 2.0, half = 0.5, big = 9007199254740992.0;
  uint64_t two_bits, half_bits, big_bits;
  std::memcpy(&two_bits, &two, 8);
  std::memcpy(&half_bits, &half, 8);
  std::memcpy(&big_bits, &big, 8);
  // Each record is payload, kind, length. A float that is whole and below 2^53 becomes an integer,
  // so 2.0 gives 2, while 0.5 and 2^53 stay floats. Kind 4 gives an integer as well. A list or
  // object record with a null payload, and an unknown kind such as 77, give an empty text and not
  // a bad pointer.
  Case cases[] = {
      {{0, 0, 0}, ValueTag::Text, 0},
      {{static_cast<uint64_t>(-4), 1, 0}, ValueTag::Integer, static_cast<uint64_t>(-4)},
      {{9, 4, 0}, ValueTag::Integer, 9},
      {{two_bits, 2, 0}, ValueTag::Integer, 2},
      {{half_bits, 2, 0}, ValueTag::Float, half_bits},
      {{big_bits, 2, 0}, ValueTag::Float, big_bits},
      {{0, 5, 0}, ValueTag::Text, 0},
      {{0, 6, 0}, ValueTag::Text, 0},
      {{0, 77, 0}, ValueTag::Text, 0},
  };
  for (const Case& c : cases) {
    Value slot{};
    store_native_result(&slot, c.result);
    EXPECT_EQ(slot.tag, c.tag) << c.result.kind;
    if (c.tag == ValueTag::Text) {
      EXPECT_EQ(as_text(slot)->length, 0u);
    } else {
      EXPECT_EQ(slot.payload, c.payload);
    }
    release_value(&slot);
  }
  const char bytes[] = "copied";
  Value slot{};
  store_native_result(&slot, NativeValue{reinterpret_cast<uint64_t>(bytes), 3, 6});
  // A text result is copied into a runtime text, so the native may reuse its buffer after
  // returning.
  EXPECT_NE(reinterpret_cast<const void*>(as_text(slot)->bytes), static_cast<const void*>(bytes));
  EXPECT_EQ(text_view(as_text(slot)), "copied");
  release_value(&slot);
}

// With no program running, a library may still hold these function pointers and call them, for
// instance with the null list that host_new_list gave it. Each must then return an empty answer
// and touch nothing.
TEST_F(NativeApiTest, ListSlotsOutsideARunDoNothing) {
  install_native_api(nullptr);
  const NativeApi& api = native_api();
  EXPECT_EQ(api.host_new_list(), nullptr);
  api.host_add_number(nullptr, 1);
  api.host_add_text(nullptr, "a", 1);
  api.host_add_list(nullptr, nullptr);
  EXPECT_EQ(api.host_list_size(nullptr), 0u);
  EXPECT_EQ(api.host_item_kind(nullptr, 1), 0u);
  EXPECT_EQ(api.host_item_number(nullptr, 1), 0.0);
  // Starts at 5 to show that the call writes the length. The text pointer is not null even when
  // there is no item, so a native can read zero bytes from it without a check.
  uint32_t length = 5;
  EXPECT_NE(api.host_item_text(nullptr, 1, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(api.host_item_list(nullptr, 1), nullptr);
}

}  // namespace
}  // namespace vesk
