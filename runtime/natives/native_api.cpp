/*
 * Carries values between the program and native code, and loads the libraries that supply natives.
 * present_value and store_native_result convert arguments and results, while the host functions
 * let a native build and read lists through the g_api table. The table and the run context are
 * process-wide, so install_native_api must run before native code uses the list builders, which do
 * nothing without a context. loadlib_builtin keeps that order: it installs, loads, then stores the
 * library's number or returns a message.
 */
#include "runtime/natives/native_api.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "runtime/natives/handle_table.h"
#include "runtime/natives/host_io.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

void* g_run_context = nullptr;
NativeApi g_api = {};

// 2^53: below it in magnitude every whole double is an exact integer.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// NaN and the infinities fail the magnitude test, and so does 2^53 itself.
bool whole_and_exact(double x) { return std::fabs(x) < kExactIntegerLimit && std::trunc(x) == x; }

// 3.0 becomes the integer 3 while 3.5 stays a float; -0.0 passes the test too and loses its sign
// as the integer 0.
Value number_value(double x) {
  return whole_and_exact(x) ? make_integer(static_cast<int64_t>(x)) : make_float(x);
}

// Digits 1234 with scale 2 give 12.34, rounded to the nearest double that the division can reach.
double decimal_as_double(const Value& v) {
  return static_cast<double>(decimal_digits(v)) / std::pow(10.0, static_cast<double>(v.scale));
}

// The item at a 1-based index, or null.
const Value* item_at(void* list, uint32_t index) {
  // Indexes run from 1 to count, so 0 must be refused before the subtraction, which would wrap
  // around in an unsigned index.
  auto* l = static_cast<ListHeader*>(list);
  if (l == nullptr || index == 0 || index > l->count) return nullptr;
  return &l->items[index - 1];
}

void* host_new_list() {
  if (g_run_context == nullptr) return nullptr;
  ListHeader* list = new_list_object(kDefaultListRoom);
  // This one reference belongs to the native until it returns the list, when store_native_result
  // hands it to the slot without adding another.
  list->ref_count = 1;
  return list;
}

void host_add_number(void* list, double number) {
  if (g_run_context == nullptr || list == nullptr) return;
  (void)list_append(static_cast<ListHeader*>(list), number_value(number), false);
}

void host_add_text(void* list, const char* bytes, uint32_t length) {
  if (g_run_context == nullptr || list == nullptr) return;
  // With length 0 the shared empty text is used and bytes is not read, so it may be null then.
  TextHeader* text = length == 0 ? static_empty_text() : new_text(bytes, length);
  (void)list_append(static_cast<ListHeader*>(list), make_text(text), true);
}

void host_add_list(void* list, void* item) {
  if (g_run_context == nullptr || list == nullptr || item == nullptr) return;
  (void)list_append(static_cast<ListHeader*>(list), make_list(static_cast<ListHeader*>(item)), false);
}

uint32_t host_list_size(void* list) { return list == nullptr ? 0 : static_cast<ListHeader*>(list)->count; }

// An object inside a list is reported as such, although present_value gives an object passed
// directly as an argument kind 0.
uint32_t host_item_kind(void* list, uint32_t index) {
  const Value* item = item_at(list, index);
  if (item == nullptr) return kNativeNothing;
  switch (item->tag) {
    case ValueTag::Integer:
    case ValueTag::Boolean: return kNativeInteger;
    case ValueTag::Float:
    case ValueTag::Decimal: return kNativeFloat;
    case ValueTag::Text: return kNativeText;
    case ValueTag::List: return kNativeList;
    case ValueTag::Object: return kNativeObject;
    default: return kNativeNothing;
  }
}

// A missing item and one that is not a number both give 0, the same as a real zero; host_item_kind
// tells them apart.
double host_item_number(void* list, uint32_t index) {
  const Value* item = item_at(list, index);
  if (item == nullptr) return 0;
  switch (item->tag) {
    case ValueTag::Integer: return static_cast<double>(as_integer(*item));
    case ValueTag::Boolean: return item->payload != 0 ? 1.0 : 0.0;
    case ValueTag::Float: return as_float(*item);
    case ValueTag::Decimal: return decimal_as_double(*item);
    default: return 0;
  }
}

// The pointer leads to the text's own bytes, not to a copy, and the length is written on every
// path. A missing or non-text item yields the empty text's bytes with length 0.
const char* host_item_text(void* list, uint32_t index, uint32_t* length) {
  *length = 0;
  const Value* item = item_at(list, index);
  if (item == nullptr || item->tag != ValueTag::Text) {
    return reinterpret_cast<const char*>(static_empty_text()->bytes);
  }
  TextHeader* text = as_text(*item);
  *length = text->length;
  return reinterpret_cast<const char*>(text->bytes);
}

// No reference is added here, so the native borrows the inner list from the outer one.
void* host_item_list(void* list, uint32_t index) {
  const Value* item = item_at(list, index);
  return (item != nullptr && item->tag == ValueTag::List) ? as_list(*item) : nullptr;
}

}  // namespace

const NativeApi& native_api() { return g_api; }

void* native_run_context() { return g_run_context; }

// Repeating the call writes the same function addresses again; only the run context can change.
void install_native_api(void* run_context) {
  g_run_context = run_context;
  g_api.register_native = register_native;
  g_api.host_new_list = host_new_list;
  g_api.host_add_number = host_add_number;
  g_api.host_add_text = host_add_text;
  g_api.host_add_list = host_add_list;
  g_api.host_list_size = host_list_size;
  g_api.host_item_kind = host_item_kind;
  g_api.host_item_number = host_item_number;
  g_api.host_item_text = host_item_text;
  g_api.host_item_list = host_item_list;
  g_api.host_register_handle = host_register_handle;
  g_api.host_handle_pointer = host_handle_pointer;
  g_api.host_handle_state = host_handle_state;
  g_api.host_release_handle = host_release_handle;
  g_api.host_release_pointer = host_release_pointer;
}

// Text and list payloads point at the program's own objects without adding a reference, so the
// Value must stay alive as long as the native uses the record.
NativeValue present_value(const Value& v) {
  NativeValue n{};
  switch (v.tag) {
    case ValueTag::Integer: n.kind = kNativeInteger; n.payload = v.payload; break;
    case ValueTag::Boolean: n.kind = kNativeInteger; n.payload = v.payload != 0 ? 1 : 0; break;
    case ValueTag::Float: n.kind = kNativeFloat; n.payload = v.payload; break;
    case ValueTag::Decimal: {
      double x = decimal_as_double(v);
      n.kind = kNativeFloat;
      // The payload carries the bits of the double, so they are copied, not converted as a cast to
      // an integer would do.
      std::memcpy(&n.payload, &x, 8);
      break;
    }
    case ValueTag::Text: {
      TextHeader* text = as_text(v);
      n.kind = kNativeText;
      n.payload = reinterpret_cast<uint64_t>(text->bytes);
      n.length = text->length;
      break;
    }
    case ValueTag::List: n.kind = kNativeList; n.payload = v.payload; break;
    default: break;
  }
  return n;
}

void store_native_result(Value* slot, const NativeValue& result) {
  switch (result.kind) {
    case kNativeInteger:
    case kNativeInteger2: store_value(slot, make_integer(static_cast<int64_t>(result.payload))); return;
    case kNativeFloat: {
      double x;
      std::memcpy(&x, &result.payload, 8);
      store_value(slot, number_value(x));
      return;
    }
    case kNativeText: {
      // The copy is made before store_value releases the slot's old Value, so a result that points
      // into that old text is still read whole.
      TextHeader* text = result.length == 0 ? static_empty_text()
                                            : new_text(reinterpret_cast<const void*>(result.payload), result.length);
      store_value(slot, make_text(text));
      return;
    }
    case kNativeList:
      if (result.payload != 0) {
        // The native's one reference passes to the slot.
        store_value(slot, make_list(reinterpret_cast<ListHeader*>(result.payload)), false);
        return;
      }
      break;
    default: break;
  }
  store_value(slot, make_text(static_empty_text()));
}

uint8_t load_native_library(AllocatorRef allocator, std::string_view path) {
  NativesRegistry& registry = natives_registry();
  registry.allocator = allocator;
  registry.open = true;
  std::string absolute = absolute_path(path);
  if (absolute.empty()) return kLibraryNotLoaded;
  void* library = open_library(absolute);
  if (library == nullptr) return kLibraryNotLoaded;
  using InitFunction = uint32_t (*)(const NativeApi*);
  using VersionFunction = uint32_t (*)();
  // The address is looked up here but called only after the version check, so a library refused as
  // too new never receives the table.
  auto init = reinterpret_cast<InitFunction>(find_library_symbol(library, "vnt_init"));
  if (init == nullptr) {
    close_library(library);
    return kLibraryNoInit;
  }
  auto version = reinterpret_cast<VersionFunction>(find_library_symbol(library, "vnt_abi_version"));
  // A library without vnt_abi_version is accepted; one that reports 3 passes and one that reports
  // 4 is refused.
  if (version != nullptr && version() >= 4) {
    close_library(library);
    return kLibraryTooNew;
  }
  // Only this slot is set here. The others hold what install_native_api put in them, which is why
  // loadlib_builtin calls it first.
  g_api.register_native = register_native;
  // The library stays open even when vnt_init fails: closing it would leave any function it had
  // already registered pointing at unloaded code.
  return init(&g_api) == 0 ? kLibraryLoaded : kLibraryInitFailed;
}

// Returned by reference so that loadlib_builtin can advance the count itself.
uint64_t& loaded_library_count() {
  static uint64_t count = 0;
  return count;
}

void print_library_file_line(std::string_view path) {
  natives_write_stdout("\nLibrary File : ");
  natives_write_stdout(path);
}

// kLibraryLoaded falls to the default and gives an empty message, which matches loadlib_builtin's
// sign of success.
std::string_view library_load_message(uint8_t result) {
  switch (result) {
    case kLibraryNotLoaded: return "Error (R38) : Runtime Error in loading the dynamic library";
    case kLibraryNoInit: return "Error (R46) : The dynamic library doesn't contain the vnt_init() function!";
    case kLibraryTooNew:
      return "Error (R46) : The dynamic library needs a newer host: its vnt_abi_version is above what this runtime "
             "speaks";
    case kLibraryInitFailed: return "Error (R46) : The dynamic library's vnt_init() function reported a failure";
    default: return {};
  }
}

std::string_view loadlib_builtin(void* run_context, AllocatorRef allocator, std::string_view path, Value* result) {
  install_native_api(run_context);
  uint8_t loaded = load_native_library(allocator, path);
  if (loaded == kLibraryLoaded) {
    // Incremented before use, so the first library is number 1. A failed load takes no number and
    // leaves *result untouched.
    uint64_t count = ++loaded_library_count();
    store_value(result, Value{count, ValueTag::Library, 0});
    return {};
  }
  print_library_file_line(path);
  return library_load_message(loaded);
}

}  // namespace vesk
