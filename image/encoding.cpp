// Writing and reading the primitives of image and prefix files.
#include "image/encoding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env_settings.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Appends the fields of image and prefix files to a growing buffer, and reads them back from a
// memory buffer or an open file. Data goes out through append_image_raw, which makes room with
// reserve and moves `length`; it comes in through read_image_exact or take_bytes, which move
// `position`. Padding on both sides is computed from these two numbers, so items must be read in
// the order they were written, from the same starting position. Counts pass through check_count
// before memory is taken for them, and the first error ends the item.
constexpr uint64_t kChunk = 4294967295ull;

// The outer modulo turns a full 16 into 0 when the position is already aligned: position 32 needs
// no bytes, position 21 needs 16 - 5 = 11.
uint64_t padding_after(uint64_t position) { return (kImageAlignment - position % kImageAlignment) % kImageAlignment; }

// The capacity that first reaches `needed` along c, c + c/2 + 128, ...
uint64_t grown_capacity(uint64_t capacity, uint64_t needed) {
  // From 0 the steps give 128, 320, 608, so a need of 300 yields 320. The constant 128 gets the
  // growth going from an empty buffer, and the clamp to UINT64_MAX keeps a huge capacity from
  // wrapping round and looping without end.
  uint64_t c = capacity;
  while (c < needed) {
    uint64_t step = c / 2 + 128;
    c = c > UINT64_MAX - step ? UINT64_MAX : c + step;
  }
  return c;
}

// Makes room for `extra` more bytes without changing `length`. On failure the buffer keeps its old
// block and contents. After success `bytes` may have moved, so pointers into the buffer must not
// be kept across an append.
ErrorCode reserve(ImageBuffer& buffer, uint64_t extra) {
  if (extra > UINT64_MAX - buffer.length) return ErrorCode::OutOfMemory;
  uint64_t needed = buffer.length + extra;
  if (needed <= buffer.capacity) return ErrorCode::Ok;
  uint64_t capacity = grown_capacity(buffer.capacity, needed);
  if (buffer.bytes != nullptr) {
    // The 4 is the log2 of the alignment, thus 16 bytes, and must be the same in each remap, alloc
    // and free of this block. When remap gives null, the code below takes a new block, copies the
    // used bytes and only then frees the old one.
    if (void* moved = buffer.allocator.remap(buffer.bytes, buffer.capacity, capacity, 4)) {
      buffer.bytes = static_cast<uint8_t*>(moved);
      buffer.capacity = capacity;
      return ErrorCode::Ok;
    }
  }
  auto* fresh = static_cast<uint8_t*>(buffer.allocator.alloc(capacity, 4));
  if (fresh == nullptr) return ErrorCode::OutOfMemory;
  if (buffer.length) std::memcpy(fresh, buffer.bytes, buffer.length);
  if (buffer.bytes != nullptr) buffer.allocator.free(buffer.bytes, buffer.capacity, 4);
  buffer.bytes = fresh;
  buffer.capacity = capacity;
  return ErrorCode::Ok;
}

void write_note_number(Writer& w, uint64_t n) { writer_write_u64(w, n); }

// "image: short read at <pos>: wanted <n>, got|have <k>".
void note_short_read(const ImageReader& reader, uint64_t wanted, uint64_t available) {
  // Tested before the lock is taken, so a run without notes doesn't touch standard error. The lock
  // then lives to the end of the function, which keeps the pieces of the note together on one
  // line.
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: short read at ");
  write_note_number(lock.writer(), reader.position);
  writer_write(lock.writer(), ": wanted ");
  write_note_number(lock.writer(), wanted);
  // The wording tells a plain buffer ("have") from a file ("got"); a buffer with `as_file` set
  // counts as a file.
  writer_write(lock.writer(), reader.memory != nullptr && !reader.as_file ? ", have " : ", got ");
  write_note_number(lock.writer(), available);
  writer_write_byte(lock.writer(), '\n');
}

// Whether `count` elements of `size` bytes can still be in the file: the
// product must fit in 64 bits (else OutOfMemory) and in what remains (else
// Corrupt, with the short-read note).
ErrorCode check_count(const ImageReader& reader, uint64_t count, uint64_t size, uint64_t* bytes) {
  // Dividing first keeps the product from wrapping. For 8-byte elements UINT64_MAX / 8 is 2^61 -
  // 1, so a count of 2^61 is refused here, where the product would have become 0 and passed the
  // check below.
  if (size != 0 && count > UINT64_MAX / size) return ErrorCode::OutOfMemory;
  *bytes = count * size;
  // With 600 bytes left, 100 elements of 8 bytes ask for 800 and fail as Corrupt.
  uint64_t left = image_bytes_left(reader);
  if (*bytes > left) {
    note_short_read(reader, *bytes, left);
    return ErrorCode::Corrupt;
  }
  return ErrorCode::Ok;
}

// A view of the next `n` bytes (memory mode with borrowing), advancing past
// them; or a copy in `allocator`.
ErrorCode take_bytes(ImageReader& reader, AllocatorRef allocator, uint64_t n, uint8_t log2_align, void** out) {
  // A borrowed view ignores both `allocator` and `log2_align`: its alignment is whatever the
  // buffer's address and the position give. The const is cast away only to fit the `out` type; the
  // bytes still belong to the caller's buffer, and whoever receives the view must not free it.
  if (reader.memory != nullptr && reader.borrow) {
    if (n > reader.memory_length - reader.position) {
      note_short_read(reader, n, reader.memory_length - reader.position);
      return ErrorCode::Corrupt;
    }
    *out = const_cast<uint8_t*>(reader.memory + reader.position);
    reader.position += n;
    return ErrorCode::Ok;
  }
  // An empty item still takes one byte, so success gives a real pointer. A later free must pass
  // the same adjusted size.
  void* block = allocator.alloc(n ? n : 1, log2_align);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  if (ErrorCode error = read_image_exact(reader, block, n); error != ErrorCode::Ok) {
    allocator.free(block, n ? n : 1, log2_align);
    return error;
  }
  *out = block;
  return ErrorCode::Ok;
}

}  // namespace

void note_image(std::string_view text) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: ");
  writer_write(lock.writer(), text);
  writer_write_byte(lock.writer(), '\n');
}

ImageBuffer make_image_buffer(AllocatorRef allocator) {
  ImageBuffer buffer;
  buffer.allocator = allocator;
  return buffer;
}

// Keeps the allocator, so the buffer can be filled again, and a second call finds null and frees
// nothing.
void free_image_buffer(ImageBuffer& buffer) {
  if (buffer.bytes != nullptr) buffer.allocator.free(buffer.bytes, buffer.capacity, 4);
  buffer.bytes = nullptr;
  buffer.length = buffer.capacity = 0;
}

// An empty append returns before memcpy, so `bytes` may be null when `length` is 0. The source
// must not lie inside this buffer, because reserve may move the block before the copy.
ErrorCode append_image_raw(ImageBuffer& buffer, const void* bytes, uint64_t length) {
  if (length == 0) return ErrorCode::Ok;
  if (ErrorCode error = reserve(buffer, length); error != ErrorCode::Ok) return error;
  std::memcpy(buffer.bytes + buffer.length, bytes, length);
  buffer.length += length;
  return ErrorCode::Ok;
}

// Pads relative to the start of the buffer, which is why the buffer must hold the file from its
// first byte.
ErrorCode append_image_padding(ImageBuffer& buffer) {
  uint64_t pad = padding_after(buffer.length);
  if (pad == 0) return ErrorCode::Ok;
  if (ErrorCode error = reserve(buffer, pad); error != ErrorCode::Ok) return error;
  std::memset(buffer.bytes + buffer.length, 0, pad);
  buffer.length += pad;
  return ErrorCode::Ok;
}

// Copies the integer as it lies in memory, so the little-endian form of the file relies on a
// little-endian machine.
ErrorCode append_image_u64(ImageBuffer& buffer, uint64_t value) { return append_image_raw(buffer, &value, 8); }

ErrorCode append_image_u32(ImageBuffer& buffer, uint32_t value) { return append_image_raw(buffer, &value, 4); }

// The length sits directly before the bytes, with no padding between. From an aligned start, "abc"
// takes 8 + 3 = 11 bytes and then 5 of padding.
ErrorCode append_image_text(ImageBuffer& buffer, std::string_view text) {
  ErrorCode error = append_image_u64(buffer, text.size());
  if (error == ErrorCode::Ok) error = append_image_raw(buffer, text.data(), text.size());
  if (error == ErrorCode::Ok) error = append_image_padding(buffer);
  return error;
}

ErrorCode append_image_records(ImageBuffer& buffer, const void* records, uint64_t count, uint64_t element_size) {
  // The product is checked before the count is written, so this failure leaves the buffer
  // untouched.
  if (element_size != 0 && count > UINT64_MAX / element_size) return ErrorCode::OutOfMemory;
  ErrorCode error = append_image_u64(buffer, count);
  if (error == ErrorCode::Ok) error = append_image_raw(buffer, records, count * element_size);
  if (error == ErrorCode::Ok) error = append_image_padding(buffer);
  return error;
}

ErrorCode append_image_u64_array(ImageBuffer& buffer, const uint64_t* items, uint64_t count) {
  return append_image_records(buffer, items, count, 8);
}
ErrorCode append_image_u32_array(ImageBuffer& buffer, const uint32_t* items, uint64_t count) {
  return append_image_records(buffer, items, count, 4);
}
ErrorCode append_image_u16_array(ImageBuffer& buffer, const uint16_t* items, uint64_t count) {
  return append_image_records(buffer, items, count, 2);
}
ErrorCode append_image_bytes(ImageBuffer& buffer, const uint8_t* items, uint64_t count) {
  return append_image_records(buffer, items, count, 1);
}

// Two passes over `texts`: first the lengths, then the bytes. "ab" and "cde" give the numbers 2,
// 2, 3, 5 and then "abcde", 37 bytes in all, padded to 48 from an aligned start.
ErrorCode append_image_texts(ImageBuffer& buffer, const std::string_view* texts, uint64_t count) {
  ErrorCode error = append_image_u64(buffer, count);
  uint64_t total = 0;
  for (uint64_t i = 0; i < count && error == ErrorCode::Ok; ++i) {
    error = append_image_u64(buffer, texts[i].size());
    total += texts[i].size();
  }
  if (error == ErrorCode::Ok) error = append_image_u64(buffer, total);
  // Room for the whole blob is taken at once, so the appends of the second pass need not grow the
  // buffer.
  if (error == ErrorCode::Ok) error = reserve(buffer, total);
  for (uint64_t i = 0; i < count && error == ErrorCode::Ok; ++i) {
    error = append_image_raw(buffer, texts[i].data(), texts[i].size());
  }
  if (error == ErrorCode::Ok) error = append_image_padding(buffer);
  return error;
}

namespace {

// These must be the same kinds that the switch in read_image_konst accepts; a kind added here
// alone would be written and then refused as Corrupt on reading.
bool storable_tag(ValueTag tag) {
  switch (tag) {
    case ValueTag::None:
    case ValueTag::Integer:
    case ValueTag::Float:
    case ValueTag::Text:
    case ValueTag::Boolean:
    case ValueTag::Decimal:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Writes a 16-byte entry for each value, then the size and bytes of a blob that holds the texts in
// entry order. An entry is the tag, a second word (text length or decimal scale, else 0) and the
// 8-byte payload. Text entries carry no offset: the reader finds each text by adding up the
// lengths before it.
ErrorCode append_image_values(ImageBuffer& buffer, const Value* values, uint64_t count) {
  ErrorCode error = append_image_u64(buffer, count);
  uint64_t total = 0;
  for (uint64_t i = 0; i < count && error == ErrorCode::Ok; ++i) {
    const Value& v = values[i];
    if (!storable_tag(v.tag)) return ErrorCode::Unsupported;
    uint32_t entry[4] = {uint32_t(v.tag), 0, 0, 0};
    uint64_t payload = v.payload;
    if (v.tag == ValueTag::Text) {
      const auto* text = reinterpret_cast<const TextHeader*>(v.payload);
      entry[1] = text->length;
      total += text->length;
      // The payload of a text is a pointer, which means nothing in another process; the reader
      // puts in the address of a new header.
      payload = 0;
    } else if (v.tag == ValueTag::Decimal) {
      entry[1] = v.scale;
    }
    std::memcpy(&entry[2], &payload, 8);
    error = append_image_raw(buffer, entry, sizeof entry);
  }
  if (error == ErrorCode::Ok) error = append_image_u64(buffer, total);
  if (error == ErrorCode::Ok) error = reserve(buffer, total);
  for (uint64_t i = 0; i < count && error == ErrorCode::Ok; ++i) {
    if (values[i].tag != ValueTag::Text) continue;
    const auto* text = reinterpret_cast<const TextHeader*>(values[i].payload);
    error = append_image_raw(buffer, text->bytes, text->length);
  }
  if (error == ErrorCode::Ok) error = append_image_padding(buffer);
  return error;
}

ErrorCode append_image_masks(ImageBuffer& buffer, const uint64_t* masks) {
  // The count 64 is written too, as for other arrays, so the table reads back with
  // read_image_u64_array. `masks` must point to 64 entries.
  return append_image_u64_array(buffer, masks, 64);
}

// ---- reading ----

ImageReader image_memory_reader(const void* bytes, uint64_t length) {
  ImageReader reader;
  // A non-null `memory` is what selects memory mode in the functions below, so `bytes` must not be
  // null even when `length` is 0. `borrow` stays false unless the caller sets it.
  reader.memory = static_cast<const uint8_t*>(bytes);
  reader.memory_length = length;
  reader.limit = length;
  return reader;
}

ImageReader image_file_reader(int file) {
  ImageReader reader;
  reader.file = file;
  struct stat info;
  // The size bounds the counts read later. If fstat fails, `limit` keeps its default, and a file
  // that ends early is noticed by the read itself.
  if (::fstat(file, &info) == 0 && info.st_size >= 0) reader.limit = uint64_t(info.st_size);
  return reader;
}

uint64_t image_bytes_left(const ImageReader& reader) {
  uint64_t end = reader.memory != nullptr ? reader.memory_length : reader.limit;
  // A position at or past the end gives 0 instead of wrapping to a huge number.
  return reader.position < end ? end - reader.position : 0;
}

// Moves `position` only after all `n` bytes have arrived, so a short-read note names where the
// item began. In file mode a failed call may already have filled part of `destination` and moved
// the descriptor, so the reader can't be used to try again.
ErrorCode read_image_exact(ImageReader& reader, void* destination, uint64_t n) {
  if (reader.memory != nullptr) {
    uint64_t have = reader.position <= reader.memory_length ? reader.memory_length - reader.position : 0;
    if (n > have) {
      note_short_read(reader, n, have);
      return ErrorCode::Corrupt;
    }
    if (n) std::memcpy(destination, reader.memory + reader.position, n);
    reader.position += n;
    return ErrorCode::Ok;
  }
  uint64_t got = 0;
  auto* out = static_cast<uint8_t*>(destination);
  // read may return fewer bytes than asked, so the loop goes on from `got`. A signal that
  // interrupts it (EINTR) is no failure, and a return of 0 is the end of the file.
  while (got < n) {
    uint64_t want = n - got < kChunk ? n - got : kChunk;
    ssize_t r = ::read(reader.file, out + got, size_t(want));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? ErrorCode::BadFileHandle : error_from_errno(errno);
    }
    if (r == 0) break;
    got += uint64_t(r);
  }
  if (got < n) {
    note_short_read(reader, n, got);
    return ErrorCode::Corrupt;
  }
  reader.position += n;
  return ErrorCode::Ok;
}

ErrorCode read_image_u64(ImageReader& reader, uint64_t* out) { return read_image_exact(reader, out, 8); }

ErrorCode read_image_u32(ImageReader& reader, uint32_t* out) { return read_image_exact(reader, out, 4); }

// Steps over the padding without looking at its contents. It counts from `position`, so it works
// only if the item began at the same offset as in the writer.
ErrorCode skip_image_padding(ImageReader& reader) {
  uint64_t pad = padding_after(reader.position);
  if (pad == 0) return ErrorCode::Ok;
  if (reader.memory != nullptr) {
    if (pad > image_bytes_left(reader)) {
      note_short_read(reader, pad, image_bytes_left(reader));
      return ErrorCode::Corrupt;
    }
    reader.position += pad;
    return ErrorCode::Ok;
  }
  // The padding is at most 15 bytes, so it fits. Reading it moves the descriptor and `position`
  // together.
  uint8_t scratch[kImageAlignment];
  return read_image_exact(reader, scratch, pad);
}

ErrorCode read_image_text(ImageReader& reader, AllocatorRef allocator, std::string_view* out) {
  uint64_t length = 0;
  ErrorCode error = read_image_u64(reader, &length);
  uint64_t bytes = 0;
  if (error == ErrorCode::Ok) error = check_count(reader, length, 1, &bytes);
  void* block = nullptr;
  if (error == ErrorCode::Ok) error = take_bytes(reader, allocator, bytes, 0, &block);
  if (error == ErrorCode::Ok) error = skip_image_padding(reader);
  if (error != ErrorCode::Ok) return error;
  *out = std::string_view(static_cast<const char*>(block), length);
  return ErrorCode::Ok;
}

// Elements start 8 bytes after the start of the item, right behind the count. In a borrowed view
// an item at a multiple of 16 therefore has elements aligned to 8 at best, provided the buffer
// itself is aligned; `log2_align` applies only to copies.
ErrorCode read_image_records(ImageReader& reader, AllocatorRef allocator, uint64_t element_size, uint8_t log2_align,
                             void** items, uint64_t* count) {
  uint64_t n = 0;
  ErrorCode error = read_image_u64(reader, &n);
  uint64_t bytes = 0;
  if (error == ErrorCode::Ok) error = check_count(reader, n, element_size, &bytes);
  void* block = nullptr;
  // An empty array takes no block and reports null items, but its padding must still be skipped to
  // reach the next item.
  if (error == ErrorCode::Ok && n != 0) error = take_bytes(reader, allocator, bytes, log2_align, &block);
  if (error == ErrorCode::Ok) error = skip_image_padding(reader);
  if (error != ErrorCode::Ok) return error;
  *items = block;
  *count = n;
  return ErrorCode::Ok;
}

namespace {

template <class T>
ErrorCode read_typed(ImageReader& reader, AllocatorRef allocator, uint8_t log2_align, ImageArray<T>* out) {
  void* items = nullptr;
  uint64_t count = 0;
  ErrorCode error = read_image_records(reader, allocator, sizeof(T), log2_align, &items, &count);
  // `out` is written only on success, so a failed read leaves the caller's array as it was.
  if (error != ErrorCode::Ok) return error;
  out->items = static_cast<T*>(items);
  out->count = count;
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode read_image_code(ImageReader& reader, AllocatorRef allocator, ImageArray<uint64_t>* out) {
  // The alignment is given as a log2: 3 stands for 8 bytes, and the readers below pass 2, 1 and 0
  // for their 4-, 2- and 1-byte elements.
  return read_typed(reader, allocator, 3, out);
}
ErrorCode read_image_u64_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint64_t>* out) {
  return read_typed(reader, allocator, 3, out);
}
ErrorCode read_image_u32_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint32_t>* out) {
  return read_typed(reader, allocator, 2, out);
}
ErrorCode read_image_u16_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint16_t>* out) {
  return read_typed(reader, allocator, 1, out);
}
ErrorCode read_image_byte_array(ImageReader& reader, AllocatorRef allocator, ImageArray<uint8_t>* out) {
  return read_typed(reader, allocator, 0, out);
}

// Reads the lengths into the upper half of the block that will hold the views, then turns them
// into views from the front. For two texts the block has 32 bytes, with the lengths in bytes 16 to
// 31. Writing views[0] fills bytes 0 to 15, and views[1] covers both lengths, which have been used
// by then. Going through the entries in any other order would destroy lengths still needed.
ErrorCode read_image_strings(ImageReader& reader, AllocatorRef allocator, ImageArray<std::string_view>* out) {
  uint64_t n = 0;
  ErrorCode error = read_image_u64(reader, &n);
  if (error != ErrorCode::Ok) return error;
  if (n >= (1ull << 61)) return ErrorCode::OutOfMemory;
  uint64_t bytes = 0;
  // The lengths and the blob size must still be in the file.
  if ((error = check_count(reader, n + 1, 8, &bytes)) != ErrorCode::Ok) return error;
  // The lengths are read in place when the file is in memory; else through
  // the views array, which they fit (8 of 16 bytes per entry).
  auto* views = static_cast<std::string_view*>(allocator.alloc(n ? n * sizeof(std::string_view) : 1, 3));
  if (views == nullptr) return ErrorCode::OutOfMemory;
  auto* lengths = reinterpret_cast<uint64_t*>(views) + n;  // second half of the block
  auto release = [&] { allocator.free(views, n ? n * sizeof(std::string_view) : 1, 3); };
  if ((error = read_image_exact(reader, lengths, n * 8)) != ErrorCode::Ok) {
    release();
    return error;
  }
  uint64_t blob_size = 0;
  if ((error = read_image_u64(reader, &blob_size)) == ErrorCode::Ok) error = check_count(reader, blob_size, 1, &bytes);
  void* blob = nullptr;
  if (error == ErrorCode::Ok) {
    // An empty blob needs no allocation; the static byte gives the empty views a pointer that
    // isn't null.
    if (blob_size == 0) {
      static const char empty_blob[1] = {0};
      blob = const_cast<char*>(empty_blob);
    } else {
      error = take_bytes(reader, allocator, blob_size, 0, &blob);
    }
  }
  if (error == ErrorCode::Ok) error = skip_image_padding(reader);
  if (error != ErrorCode::Ok) {
    release();
    return error;
  }
  const char* base = static_cast<const char*>(blob);
  uint64_t room = blob_size ? blob_size : 1;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t length = lengths[i];  // read before views[i] (which may overlap it) is written
    // Compared by subtraction, because offset + length could wrap for a huge length; `offset`
    // never exceeds `room`. With a blob of 5 bytes, lengths 2 and 3 fit, while 2 and 4 fail since
    // only 3 bytes are left.
    if (length > room - offset) {
      note_image("strings blob overrun");
      release();
      return ErrorCode::Corrupt;
    }
    views[i] = std::string_view(base + offset, length);
    offset += length;
  }
  // An empty list reports null items, and its one-byte block is given back just below.
  out->items = n ? views : nullptr;
  out->count = n;
  if (n == 0) release();
  return ErrorCode::Ok;
}

// Works in stages: the raw entries go into the array of Values, then the blob is read, the texts
// are counted, and a last pass replaces each entry by its finished Value in the same 16 bytes.
ErrorCode read_image_konst(ImageReader& reader, AllocatorRef allocator, ImageArray<Value>* out) {
  uint64_t n = 0;
  ErrorCode error = read_image_u64(reader, &n);
  if (error != ErrorCode::Ok) return error;
  // Below this bound n * 16 can't wrap, which covers the allocation size and the read that follow.
  if (n >= (1ull << 60)) return ErrorCode::OutOfMemory;
  uint64_t bytes = 0;
  if ((error = check_count(reader, n, 16, &bytes)) != ErrorCode::Ok) return error;
  // The entries are read straight into the Values they become (16 bytes each).
  auto* values = static_cast<Value*>(allocator.alloc(n ? n * sizeof(Value) : 1, 3));
  if (values == nullptr) return ErrorCode::OutOfMemory;
  uint64_t value_bytes = n ? n * sizeof(Value) : 1;
  if ((error = read_image_exact(reader, values, n * 16)) != ErrorCode::Ok) {
    allocator.free(values, value_bytes, 3);
    return error;
  }
  uint64_t blob_size = 0;
  if ((error = read_image_u64(reader, &blob_size)) == ErrorCode::Ok) error = check_count(reader, blob_size, 1, &bytes);
  void* blob = nullptr;
  bool blob_owned = false;
  if (error == ErrorCode::Ok) {
    if (blob_size == 0) {
      static const char empty_blob[1] = {0};
      blob = const_cast<char*>(empty_blob);
    } else {
      error = take_bytes(reader, allocator, blob_size, 0, &blob);
      // A borrowed blob is part of the caller's buffer, so the cleanup at the end must free only a
      // blob that was allocated here.
      blob_owned = error == ErrorCode::Ok && !(reader.memory != nullptr && reader.borrow);
    }
  }
  if (error == ErrorCode::Ok) error = skip_image_padding(reader);
  // Counting the texts first lets the headers be allocated as one block that never moves, so the
  // addresses stored in the Values stay good. The next pass sees the same tags and so uses exactly
  // this many headers.
  uint64_t text_count = 0;
  for (uint64_t i = 0; i < n && error == ErrorCode::Ok; ++i) {
    uint32_t entry[4];
    std::memcpy(entry, &values[i], 16);
    if (entry[0] == uint32_t(ValueTag::Text)) ++text_count;
  }
  TextHeader* headers = nullptr;
  if (error == ErrorCode::Ok && text_count != 0) {
    headers = static_cast<TextHeader*>(allocator.alloc(text_count * sizeof(TextHeader), 3));
    if (headers == nullptr) error = ErrorCode::OutOfMemory;
  }
  const bool separate = env_settings().image_sepkonst;
  const char* base = static_cast<const char*>(blob);
  uint64_t room = blob_size ? blob_size : 1;
  uint64_t offset = 0;
  uint64_t next_header = 0;
  for (uint64_t i = 0; i < n && error == ErrorCode::Ok; ++i) {
    uint32_t entry[4];
    // The entry is copied out first because values[i], written at the end of this round, occupies
    // the same bytes.
    std::memcpy(entry, &values[i], 16);
    uint64_t payload;
    std::memcpy(&payload, &entry[2], 8);
    const uint32_t tag = entry[0], aux = entry[1];
    Value v;
    switch (ValueTag(tag)) {
      case ValueTag::None:
      case ValueTag::Integer:
      case ValueTag::Float:
      case ValueTag::Boolean:
        v.tag = ValueTag(tag);
        v.payload = payload;
        break;
      case ValueTag::Decimal:
        // Refuses a scale above 18. The assignments below still run, but the loop stops at the
        // error and the whole array is freed.
        if (aux > 18) error = ErrorCode::Corrupt;
        v.tag = ValueTag::Decimal;
        v.payload = payload;
        v.scale = aux;
        break;
      case ValueTag::Text: {
        // `aux` is the length of the text. The subtraction can't wrap, since `offset` grows only
        // by lengths that passed this test.
        if (aux > room - offset) {
          note_image("konst blob overrun");
          error = ErrorCode::Corrupt;
          break;
        }
        TextHeader* header = &headers[next_header++];
        const uint8_t* text = reinterpret_cast<const uint8_t*>(base + offset);
        // With separate copies the header points to bytes of its own, but `offset` still advances
        // through the blob to find the next text.
        if (separate) {
          auto* copy = static_cast<uint8_t*>(allocator.alloc(aux ? aux : 1, 0));
          if (copy == nullptr) {
            error = ErrorCode::OutOfMemory;
            break;
          }
          if (aux) std::memcpy(copy, text, aux);
          else copy[0] = 0;
          text = copy;
        }
        *header = TextHeader{const_cast<uint8_t*>(text), aux, kStaticTextCount, 0, 0};
        v.tag = ValueTag::Text;
        // From here on the Value depends on the header block, and the header on the text bytes, so
        // both must live as long as the pool.
        v.payload = reinterpret_cast<uint64_t>(header);
        offset += aux;
        break;
      }
      default:
        // Lists, objects and handles are never constants of a file.
        error = ErrorCode::Corrupt;
        break;
    }
    values[i] = v;
  }
  if (error != ErrorCode::Ok) {
    // Separate copies are left to the caller's allocator (an arena in the
    // readers of this folder).
    if (headers != nullptr) allocator.free(headers, text_count * sizeof(TextHeader), 3);
    if (blob_owned) allocator.free(blob, blob_size, 0);
    allocator.free(values, value_bytes, 3);
    return error;
  }
  // On success the headers and the blob aren't returned separately; they are reached only through
  // the text Values.
  out->items = n ? values : nullptr;
  out->count = n;
  if (n == 0) allocator.free(values, value_bytes, 3);
  return ErrorCode::Ok;
}

}  // namespace vesk
