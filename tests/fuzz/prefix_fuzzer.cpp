// libFuzzer entry: any bytes, read as a kept library's prefix file. Whatever
// the mutation, the header's magic, version and build are set right and the
// checksum is computed again over the mutated body before reading, so that
// the fuzzer reaches the reading and the checks of every section rather than
// the checksum. Bad input must never crash and never ask for more memory
// than the file could describe; a file that fails must leave the builder
// empty; a builder that is read must hold only indices inside their tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/code_check.h"
#include "image/prefix.h"
#include "image/prefix_format.h"
#include "platform/arena.h"

namespace {

using namespace vesk;

const BuildIdentity kIdentity{4242, 17};

void require(bool condition) {
  if (!condition) std::abort();
}

void check_read(const ProgramBuilder& b) {
  const uint64_t code = b.code.count, functions = b.functions.count, classes = b.classes.count;
  require(b.instruction_lines.count == code && b.instruction_files.count == code);
  for (const CallPatch& p : b.call_patches) require(p.instruction < code && p.callee < functions && p.caller < functions);
  uint64_t widest = 0;
  for (const ClassRecord& k : b.classes) {
    for (const AttributeEntry& a : k.attributes) require(a.slot < k.attributes.count);
    if (k.attributes.count > widest) widest = k.attributes.count;
  }
  OperandBounds bounds;
  bounds.code = code;
  bounds.slots = widest;
  for (uint64_t w : b.code) {
    require(operands_fit(Instruction{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24),
                                     int32_t(uint32_t(w >> 32))},
                         bounds));
  }
  for (uint64_t i = 0; i < functions; ++i) require(b.functions[i].mask_id == i);
  for (const FunctionRecord& f : b.functions) {
    require(f.entry <= code && f.name_id < (b.names.count ? b.names.count : 1));
    if (f.replaced_by.present) require(f.replaced_by.value < functions);
    if (f.class_index.present) require(f.class_index.value < classes);
    for (uint32_t c : f.direct_callees) require(c < functions);
  }
  for (const ClassRecord& k : b.classes) {
    if (k.parent.present) require(k.parent.value < classes);
    if (k.attrs_function.present) require(k.attrs_function.value < functions);
    for (uint32_t m : k.methods) require(m < functions);
  }
  if (b.library_top_level.present) require(b.library_top_level.value < functions);
  for (const Value& v : b.constants) {
    if (v.tag == ValueTag::Text) {
      const auto* text = reinterpret_cast<const ConstTextHeader*>(v.payload);
      volatile char last = text->length ? text->bytes[text->length - 1] : 0;
      (void)last;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= kPrefixBodyStart) {
    std::memcpy(bytes.data(), kPrefixMagic, 8);
    uint64_t version = PREFIX_VERSION;
    std::memcpy(bytes.data() + 8, &version, 8);
    std::memcpy(bytes.data() + 16, &kIdentity.size, 8);
    std::memcpy(bytes.data() + 24, &kIdentity.time, 8);
    uint64_t sum = source_hash(bytes.data() + kPrefixBodyStart, size - kPrefixBodyStart);
    std::memcpy(bytes.data() + kPrefixChecksumAt, &sum, 8);
  }
  Arena arena = make_arena(runtime_allocator());
  AllocatorRef allocator = arena_allocator(arena);
  ProgramBuilder builder;
  builder.allocator = allocator;
  PrefixListing listing;
  PrefixRead answer = PrefixRead::NotApplying;
  ImageReader reader = image_memory_reader(bytes.data(), bytes.size());
  ErrorCode e = read_prefix(reader, allocator, kIdentity, false, builder, &listing, &answer);
  if (e == ErrorCode::Ok && answer == PrefixRead::Applies) {
    check_read(builder);
  } else {
    require(builder.functions.count == 0 && builder.code.count == 0 && listing.sources.count == 0);
  }
  arena_deinit(arena);
  return 0;
}
