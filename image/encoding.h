// The byte-level encoding shared by compiled images (".veski") and kept
// library prefixes (".veskp").
//
// A writer appends a file's header and sections to an `ImageBuffer` and
// writes the buffer out in one piece; a reader takes the bytes back through an
// `ImageReader`. All integers are little-endian. After every text, array, text
// list, constant pool and mask table the writer pads with zero bytes to a
// multiple of 16 of the file position, so every array in a file starts
// 16-aligned and can be used in place when the whole file is in memory.
//
// What reading guarantees for any bytes at all: it never reads past the
// file or the buffer, every count is checked against the bytes that remain
// before anything is allocated, every overrun fails with `Corrupt`, and
// nothing a reader returns is valid after a failure (the caller drops the
// whole file). That a file's contents make sense as a program is the
// business of the readers that use these primitives, within the trust model
// of image_file.h. Notes ("image: ...") go to standard error only with
// VESK_IMAGE.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/errors.h"
#include "runtime/value.h"

namespace vesk {

// Every padded item ends on a multiple of this many bytes.
inline constexpr uint64_t kImageAlignment = 16;

// A growable byte buffer; its length is the file position of the next byte.
struct ImageBuffer {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  AllocatorRef allocator;
};

// An empty buffer over `allocator`.
ImageBuffer make_image_buffer(AllocatorRef allocator);
void free_image_buffer(ImageBuffer& buffer);

// Writers: each fails only with OutOfMemory (the buffer may then hold a
// partial append; the caller abandons the file).
ErrorCode append_image_raw(ImageBuffer& buffer, const void* bytes, uint64_t length);
ErrorCode append_image_padding(ImageBuffer& buffer);
ErrorCode append_image_u64(ImageBuffer& buffer, uint64_t value);
ErrorCode append_image_u32(ImageBuffer& buffer, uint32_t value);
ErrorCode append_image_text(ImageBuffer& buffer, std::string_view text);
// An array of fixed-size elements: the count, the raw elements, padding.
ErrorCode append_image_records(ImageBuffer& buffer, const void* records, uint64_t count, uint64_t element_size);
ErrorCode append_image_u64_array(ImageBuffer& buffer, const uint64_t* items, uint64_t count);
ErrorCode append_image_u32_array(ImageBuffer& buffer, const uint32_t* items, uint64_t count);
ErrorCode append_image_u16_array(ImageBuffer& buffer, const uint16_t* items, uint64_t count);
ErrorCode append_image_bytes(ImageBuffer& buffer, const uint8_t* items, uint64_t count);
// A text list: count, the lengths, their sum, the bytes back to back, padding.
ErrorCode append_image_texts(ImageBuffer& buffer, const std::string_view* texts, uint64_t count);
// A constant pool. Only none, integers, floats, texts, booleans and decimals
// can be stored; any other kind fails with Unsupported (the file is abandoned).
ErrorCode append_image_values(ImageBuffer& buffer, const Value* values, uint64_t count);
// The 64-entry register-mask table.
ErrorCode append_image_masks(ImageBuffer& buffer, const uint64_t* masks);

// Reads a file's bytes. In memory mode (`memory` set) the bytes are those of
// the buffer; otherwise they come from `file`. `limit` is the number of
// bytes the file holds (counted from position 0): no count may promise more
// than the bytes left before it. With `borrow`, arrays and blobs read in
// memory mode are views into the buffer instead of copies, and the caller
// keeps the buffer alive as long as the tables. `as_file` makes the notes of a
// buffer that holds a whole file read from disk speak of a file.
struct ImageReader {
  int file = -1;
  const uint8_t* memory = nullptr;
  uint64_t memory_length = 0;
  uint64_t position = 0;
  uint64_t limit = UINT64_MAX;
  bool borrow = false;
  bool as_file = false;
};

ImageReader image_memory_reader(const void* bytes, uint64_t length);
// Over an open file (its size taken as the limit; the position is 0).
ImageReader image_file_reader(int file);

// An array read from a file: `count` elements at `items` (null when 0).
template <class T>
struct ImageArray {
  T* items = nullptr;
  uint64_t count = 0;
};

// Reads exactly `n` bytes into `destination` (Corrupt when fewer remain, with
// the short-read note; the platform's code for a failed read).
ErrorCode read_image_exact(ImageReader& reader, void* destination, uint64_t n);
ErrorCode read_image_u64(ImageReader& reader, uint64_t* out);
ErrorCode read_image_u32(ImageReader& reader, uint32_t* out);
ErrorCode skip_image_padding(ImageReader& reader);
// A text (copied into `allocator`, or a view with `borrow`).
ErrorCode read_image_text(ImageReader& reader, AllocatorRef allocator, std::string_view* out);

// The bytes that remain after the position.
uint64_t image_bytes_left(const ImageReader& reader);

// Arrays: count, elements, padding. A count whose bytes overflow 64 bits
// fails with OutOfMemory; one that promises more bytes than remain fails with
// Corrupt; both before anything is allocated.
ErrorCode read_image_records(ImageReader& reader, AllocatorRef allocator, uint64_t element_size, uint8_t log2_align,
                             void** items, uint64_t* count);
ErrorCode read_image_code(ImageReader& reader, AllocatorRef allocator, ImageArray<uint64_t>* out);
ErrorCode read_image_u64_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint64_t>* out);
ErrorCode read_image_u32_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint32_t>* out);
ErrorCode read_image_u16_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint16_t>* out);
ErrorCode read_image_byte_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint8_t>* out);
// A text list: the texts are views into one blob (one allocation for the
// blob, one for the views).
ErrorCode read_image_strings(ImageReader& reader, AllocatorRef allocator, ImageArray<std::string_view>* out);
// A constant pool: texts become static texts over the blob (or over copies of
// their own with VESK_IMAGE_SEPKONST), their headers in one block. Kinds that
// an image cannot hold fail with Corrupt.
ErrorCode read_image_konst(ImageReader& reader, AllocatorRef allocator, ImageArray<Value>* out);

// "image: <text>" and a line end, with VESK_IMAGE only, under the
// standard-error lock.
void note_image(std::string_view text);

}  // namespace vesk
