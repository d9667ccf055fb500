// libFuzzer entry: any bytes, read as a compiled image. Whatever the
// mutation, the header's magic, version and length are set right and its
// checksum is computed again over the mutated body before reading, so that
// the fuzzer reaches the reading and validation of every section rather than
// the checksum. Bad input must never crash, never ask for more memory than
// the file could describe, and a file that fails must hand back nothing; a
// file that passes must hold only tables whose indices are inside their
// tables (every index the trust model of image/image_file.h lists).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/code_check.h"
#include "image/image_file.h"
#include "vm/limits.h"

namespace {

using namespace vesk;

void require(bool condition) {
  if (!condition) std::abort();
}

// What a run would read without a check of its own.
void check_passed(const ImageTables& t) {
  const uint64_t code = t.code.count, functions = t.fn_entry.count;
  require(code > 0 && t.start < code && t.fallback_function < functions);
  require(t.lines.count == code && t.file_indices.count == code && t.fn_of.count <= code);
  for (uint64_t i = 0; i < code; ++i) require(t.file_indices.items[i] < t.file_names.count);
  for (uint64_t i = 0; i < functions; ++i) require(t.fn_entry.items[i] < code || t.fn_entry.items[i] == 0xFFFFFFFF);
  require(t.fn_local_from.count == functions + 1 && t.fn_local_from.items[functions] == t.local_names.count);
  require(t.dispatch.count == t.class_slots.count * t.dispatch_width);
  for (uint64_t i = 0; i < t.dispatch.count; ++i) require(t.dispatch.items[i] <= t.method_entries.count);
  for (uint64_t i = 0; i < t.method_entries.count; ++i) {
    const MethodEntry& m = t.method_entries.items[i];
    require(m.entry < code);
    if (m.mask_id < kMaskSlots) require(m.mask_id < functions && t.fn_entry.items[m.mask_id] == m.entry);
  }
  OperandBounds bounds;
  bounds.code = code;
  for (uint64_t c = 0; c < t.class_slots.count; ++c) {
    require(t.class_slots.items[c] == t.attr_from.items[c + 1] - t.attr_from.items[c]);
    if (t.class_slots.items[c] > bounds.slots) bounds.slots = t.class_slots.items[c];
  }
  for (uint64_t i = 0; i < code; ++i) {
    const uint64_t w = t.code.items[i];
    const Instruction ins{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24), int32_t(uint32_t(w >> 32))};
    require(operands_fit(ins, bounds));
    if (ins.op == uint8_t(Opcode::call) && ins.c < kMaskSlots) require(t.fn_entry.items[ins.c] == uint32_t(ins.d));
  }
  for (uint64_t i = 0; i < t.constants.count; ++i) {
    const Value& v = t.constants.items[i];
    if (v.tag == ValueTag::Text) {
      const auto* text = reinterpret_cast<const TextHeader*>(v.payload);
      volatile uint8_t last = text->length ? text->bytes[text->length - 1] : 0;
      (void)last;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader uses the file in place, 16-aligned as a read block would be.
  std::vector<uint64_t> storage(size / 8 + 2);
  auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
  if (size) std::memcpy(bytes, data, size);
  if (size >= kImageHeaderBytes) {
    std::memcpy(bytes, kImageMagic, 8);
    uint64_t version = IMAGE_VERSION;
    std::memcpy(bytes + 8, &version, 8);
    uint32_t length = uint32_t(size / kImageAlignment);
    std::memcpy(bytes + offsetof(ImageHeader, length), &length, 4);
    uint32_t sum = image_checksum(bytes + kImageHeaderBytes, size - kImageHeaderBytes);
    std::memcpy(bytes + offsetof(ImageHeader, checksum), &sum, 4);
  }
  Arena arena = make_arena(runtime_allocator());
  AllocatorRef allocator = arena_allocator(arena);
  ImageFile file;
  file.bytes = bytes;
  file.length = size;
  ImageReader header_reader = image_memory_reader(bytes, size);
  if (read_image_exact(header_reader, &file.header, sizeof file.header) == ErrorCode::Ok) {
    ImageReader reader = image_file_body_reader(file);
    // The source entries are read as texts (opening the paths is not the
    // fuzzer's business).
    bool ok = true;
    for (uint32_t i = 0; i < file.header.source_count && ok; ++i) {
      uint64_t word;
      std::string_view path;
      ok = read_image_u64(reader, &word) == ErrorCode::Ok && read_image_u64(reader, &word) == ErrorCode::Ok &&
           read_image_text(reader, allocator, &path) == ErrorCode::Ok;
    }
    ImageProgram program;
    if (ok) ok = read_image_program(reader, allocator, &program) == ErrorCode::Ok;
    ImageTables tables;
    ImageTables untouched;
    if (ok) {
      ErrorCode error = read_image_body(&tables, allocator, reader, file.header);
      if (error == ErrorCode::Ok) {
        check_passed(tables);
      } else {
        // A refused file hands back nothing.
        require(std::memcmp(&tables.code, &untouched.code, sizeof tables.code) == 0 && tables.constants.items == nullptr);
      }
    }
  }
  arena_deinit(arena);
  return 0;
}
