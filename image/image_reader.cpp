// Reading an image back: opening and checking the file, the program block,
// and the sections with the validation that stands between a file and the
// machine. What the validation covers, and what it leaves to the compiler's
// invariants, is the trust model in image_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "image/code_check.h"
#include "image/file_block.h"
#include "image/image_file.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"
#include "vm/limits.h"
#include "vm/opcodes.h"

namespace vesk {

void note_image_source_changed() { note_image("a source file changed"); }

void note_image_unreadable(uint64_t position, ErrorCode error) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: unreadable at byte ");
  writer_write_u64(lock.writer(), position);
  writer_write(lock.writer(), ": ");
  writer_write(lock.writer(), error_name(error));
  writer_write_byte(lock.writer(), '\n');
}

void note_image_used(uint64_t count) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: used, ");
  writer_write_u64(lock.writer(), count);
  writer_write(lock.writer(), " file(s)\n");
}

namespace {

void note_no_image(std::string_view path) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), "image: no image at ");
  writer_write(lock.writer(), path);
  writer_write_byte(lock.writer(), '\n');
}

void note_other_build(const ImageHeader& h, const BuildIdentity& running) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "image: written by another build (");
  writer_write_u64(w, h.build_size);
  writer_write_byte(w, '/');
  writer_write_i64(w, int64_t(h.build_time));
  writer_write(w, " against ");
  writer_write_u64(w, running.size);
  writer_write_byte(w, '/');
  writer_write_i64(w, int64_t(running.time));
  writer_write(w, ")\n");
}

// A table that does not fit the others: noted, and the file is refused.
ErrorCode inconsistent(std::string_view what) {
  if (env_settings().image_notes) {
    StderrLock lock;
    writer_write(lock.writer(), "image: inconsistent ");
    writer_write(lock.writer(), what);
    writer_write_byte(lock.writer(), '\n');
  }
  return ErrorCode::Corrupt;
}

}  // namespace

ImageOpen open_image_file(std::string_view path, const BuildIdentity& identity, ImageFile* out) {
  char name[PATH_MAX];
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) {
    note_no_image(path);
    return ImageOpen::Missing;
  }
  std::memcpy(name, path.data(), path.size());
  name[path.size()] = '\0';
  // Without blocking: a pipe named like the image is no image.
  int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    note_no_image(path);
    return ImageOpen::Missing;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  uint64_t size = 0;
  switch (check_cache_file(fd, &size)) {
    case CacheFileState::Usable:
      break;
    case CacheFileState::NotAFile:
      note_no_image(path);
      return ImageOpen::Missing;
    case CacheFileState::NotPrivate:
      note_cache_file_refused(path);
      return ImageOpen::NotPrivate;
  }
  // The header first, alone: nothing more is read from a file that is not
  // this build's image of exactly the length its header gives.
  ImageReader file_reader = image_file_reader(fd);
  ImageHeader header;
  if (read_image_exact(file_reader, &header, sizeof header) != ErrorCode::Ok) return ImageOpen::Short;
  if (std::memcmp(header.magic, kImageMagic, 8) != 0 || header.version != IMAGE_VERSION) return ImageOpen::Foreign;
  if (header.build_size != identity.size || header.build_time != identity.time) {
    note_other_build(header, identity);
    return ImageOpen::OtherBuild;
  }
  const uint64_t length = uint64_t(header.length) * kImageAlignment;
  if (length != size) {
    if (env_settings().image_notes) {
      StderrLock lock;
      if (size < length) {
        // The note of a file that ends inside its body.
        writer_write(lock.writer(), "image: short read at ");
        writer_write_u64(lock.writer(), kImageHeaderBytes);
        writer_write(lock.writer(), ": wanted ");
        writer_write_u64(lock.writer(), length - kImageHeaderBytes);
        writer_write(lock.writer(), ", got ");
        writer_write_u64(lock.writer(), size - kImageHeaderBytes);
        writer_write_byte(lock.writer(), '\n');
      } else {
        writer_write(lock.writer(), "image: inconsistent file length\n");
      }
    }
    note_image_unreadable(size < length ? kImageHeaderBytes : std::max(length, kImageHeaderBytes), ErrorCode::Corrupt);
    return ImageOpen::Damaged;
  }
  // One read of the rest into one block; the arrays are used in place.
  auto* bytes = static_cast<uint8_t*>(file_block_alloc(size));
  if (bytes == nullptr) return ImageOpen::Short;
  // Until the image is taken, the block goes back with every refusal.
  struct Release {
    uint8_t* bytes;
    uint64_t size;
    ~Release() { file_block_free(bytes, size); }
  } release{bytes, size};
  std::memcpy(bytes, &header, sizeof header);
  if (read_image_exact(file_reader, bytes + kImageHeaderBytes, size - kImageHeaderBytes) != ErrorCode::Ok) {
    // The file changed under us or could not be read: as good as a short one.
    return ImageOpen::Short;
  }
  if (image_checksum(bytes + kImageHeaderBytes, size - kImageHeaderBytes) != header.checksum) {
    note_image("checksum mismatch");
    note_image_unreadable(kImageHeaderBytes, ErrorCode::Corrupt);
    return ImageOpen::Damaged;
  }
  out->bytes = bytes;
  out->length = size;
  out->header = header;
  release.bytes = nullptr;
  return ImageOpen::Opened;
}

void release_image_file(ImageFile& file) {
  file_block_free(file.bytes, file.length);
  file.bytes = nullptr;
}

ImageReader image_file_body_reader(const ImageFile& file) {
  ImageReader reader = image_memory_reader(file.bytes, file.length);
  reader.as_file = true;
  reader.borrow = true;
  reader.position = kImageHeaderBytes;
  return reader;
}

ErrorCode read_image_program(ImageReader& reader, AllocatorRef allocator, ImageProgram* out) {
  ErrorCode e = read_image_text(reader, allocator, &out->typed_path);
  if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &out->real_path);
  if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &out->working_folder);
  if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &out->exe_folder);
  if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &out->forge_home);
  uint64_t strict = 0, count = 0;
  if (e == ErrorCode::Ok) e = read_image_u64(reader, &strict);
  if (e == ErrorCode::Ok) e = read_image_u64(reader, &count);
  if (e != ErrorCode::Ok) return e;
  if (strict > 1) return inconsistent("dialect");
  out->strict = uint8_t(strict);
  // Each load takes at least 3 texts of 16 bytes and a word.
  if (count > image_bytes_left(reader) / 56) {
    return ErrorCode::Corrupt;
  }
  auto* loads = static_cast<ImageLoad*>(allocator.alloc(count ? count * sizeof(ImageLoad) : 1, 3));
  if (loads == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < count && e == ErrorCode::Ok; ++i) {
    ImageLoad& load = loads[i];
    load = ImageLoad{};
    uint64_t is_main = 0;
    e = read_image_text(reader, allocator, &load.name);
    if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &load.folder);
    if (e == ErrorCode::Ok) e = read_image_text(reader, allocator, &load.resolved);
    if (e == ErrorCode::Ok) e = read_image_u64(reader, &is_main);
    if (e == ErrorCode::Ok && is_main > 1) e = inconsistent("load record");
    load.is_main = uint8_t(is_main);
  }
  if (e != ErrorCode::Ok) return e;
  out->loads = ImageArray<ImageLoad>{loads, count};
  return ErrorCode::Ok;
}

namespace {

template <class T>
ErrorCode read_records(ImageReader& r, AllocatorRef a, ImageArray<T>* out) {
  void* items = nullptr;
  uint64_t count = 0;
  ErrorCode e = read_image_records(r, a, sizeof(T), alignof(T) >= 8 ? 3 : alignof(T) >= 4 ? 2 : alignof(T) >= 2 ? 1 : 0,
                                   &items, &count);
  if (e != ErrorCode::Ok) return e;
  *out = ImageArray<T>{static_cast<T*>(items), count};
  return ErrorCode::Ok;
}

// Every entry below `limit`, or equal to `none`.
template <class T>
bool all_below(const ImageArray<T>& a, uint64_t limit, uint64_t none) {
  for (uint64_t i = 0; i < a.count; ++i) {
    if (a.items[i] >= limit && a.items[i] != none) return false;
  }
  return true;
}

// A "first entry of each" table: count + 1 entries, never decreasing, from 0
// to `total`.
bool valid_starts(const ImageArray<uint32_t>& starts, uint64_t count, uint64_t total) {
  if (starts.count != count + 1 || starts.items[0] != 0 || starts.items[count] != total) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (starts.items[i] > starts.items[i + 1]) return false;
  }
  return true;
}

// Every instruction: a known opcode, a d operand inside the table it
// indexes, and the operands that index without a table inside their bounds
// (operands_fit); a call's mask slot names the function the call enters.
ErrorCode validate_code(const ImageTables& t) {
  const uint64_t code = t.code.count, functions = t.fn_entry.count;
  OperandBounds bounds;
  bounds.code = code;
  for (uint64_t c = 0; c < t.class_slots.count; ++c) {
    if (t.class_slots.items[c] > bounds.slots) bounds.slots = t.class_slots.items[c];
  }
  for (uint64_t i = 0; i < code; ++i) {
    const uint64_t word = t.code.items[i];
    Instruction ins{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24),
                    int32_t(uint32_t(word >> 32))};
    if (!is_valid_opcode(ins.op)) return inconsistent("instruction");
    const uint64_t d = uint32_t(ins.d);
    bool ok = true;
    switch (kOpcodeInfo[ins.op].d_kind) {
      case DKind::Target:
      case DKind::Entry:
        ok = d < code;
        break;
      case DKind::Konst:
        ok = d < t.constants.count;
        break;
      case DKind::Global:
        ok = d <= t.global_count;
        break;
      case DKind::Name:
        // A late lookup may carry no name at all (-1).
        ok = d < t.names.count || (ins.op == uint8_t(Opcode::r24) && d == 0xFFFFFFFF);
        break;
      case DKind::Class:
        ok = d < t.class_slots.count;
        break;
      case DKind::Tag:
        ok = d < kValueTagCount;
        break;
      default:
        break;
    }
    if (!ok || !operands_fit(ins, bounds)) return inconsistent("instruction operand");
    // The register mask a call takes is the one of the function it enters.
    if (ins.op == uint8_t(Opcode::call) && ins.c < kMaskSlots &&
        (ins.c >= functions || t.fn_entry.items[ins.c] != d || t.fn_frame.items[ins.c] != ins.b)) {
      return inconsistent("call mask slot");
    }
  }
  return ErrorCode::Ok;
}

// The tables against one another.
ErrorCode validate_tables(const ImageTables& t) {
  const uint64_t code = t.code.count, functions = t.fn_entry.count, classes = t.class_slots.count;
  const uint64_t names = t.names.count, konst = t.constants.count;
  if (code == 0 || t.lines.count != code || t.file_indices.count != code || t.fn_of.count > code)
    return inconsistent("instruction tables");
  if (t.file_names.count == 0 || !all_below(t.file_indices, t.file_names.count, UINT64_MAX))
    return inconsistent("file indices");
  if (functions == 0 || t.fn_frame.count != functions || t.fn_method.count != functions ||
      t.fn_names.count != functions || t.fn_owner.count != functions)
    return inconsistent("function tables");
  // 0xFFFFFFFF: a function without code, and an instruction of none.
  if (!all_below(t.fn_entry, code, 0xFFFFFFFF) || !all_below(t.fn_of, functions, 0xFFFFFFFF))
    return inconsistent("function entries");
  if (!valid_starts(t.fn_local_from, functions, t.local_names.count) || t.local_regs.count != t.local_names.count ||
      t.local_boxed.count != t.local_names.count)
    return inconsistent("locals");
  if (t.class_konst.count != classes || t.class_parent.count != classes || t.class_attrs_fn.count != classes)
    return inconsistent("class tables");
  if (!all_below(t.class_konst, konst, UINT64_MAX) || !all_below(t.class_parent, classes, 0xFFFF) ||
      !all_below(t.fn_owner, classes, 0xFFFF) || !all_below(t.class_attrs_fn, functions, 0xFFFFFFFF))
    return inconsistent("class references");
  if (!valid_starts(t.attr_from, classes, t.attr_ent.count)) return inconsistent("attributes");
  for (uint64_t i = 0; i < t.attr_ent.count; ++i) {
    if (t.attr_ent.items[i].name_id >= names) return inconsistent("attribute names");
  }
  for (uint64_t c = 0; c < classes; ++c) {
    // An object has one slot per attribute of its class: the slot count is
    // the class's share of the attribute table, so no object is larger than
    // the file can describe.
    if (t.attr_from.items[c + 1] - t.attr_from.items[c] != t.class_slots.items[c]) {
      return inconsistent("attribute slots");
    }
  }
  for (uint64_t c = 0; c < classes; ++c) {
    for (uint64_t i = t.attr_from.items[c]; i < t.attr_from.items[c + 1]; ++i) {
      if (t.attr_ent.items[i].slot >= t.class_slots.items[c]) return inconsistent("attribute slots");
    }
  }
  for (uint64_t i = 0; i < t.method_entries.count; ++i) {
    // A mask id below 64 is the method's own function index: that function
    // has this entry and this frame.
    const MethodEntry& m = t.method_entries.items[i];
    if (m.entry >= code || (m.mask_id >= kMaskSlots && m.mask_id != kNoMaskSlot)) return inconsistent("methods");
    if (m.mask_id < kMaskSlots &&
        (m.mask_id >= functions || t.fn_entry.items[m.mask_id] != m.entry || t.fn_frame.items[m.mask_id] != m.frame)) {
      return inconsistent("method mask ids");
    }
  }
  if (!all_below(t.dispatch, t.method_entries.count + 1, UINT64_MAX)) return inconsistent("dispatch values");
  if (t.getters.count != t.setters.count || t.getters.count > names ||
      !all_below(t.getters, names, 0xFFFFFFFF) || !all_below(t.setters, names, 0xFFFFFFFF))
    return inconsistent("accessors");
  if (t.global_names.count != t.global_count) return inconsistent("globals");
  if (t.start >= code || t.fallback_function >= functions) return inconsistent("start");
  return validate_code(t);
}

}  // namespace

ErrorCode read_image_body(ImageTables* out, AllocatorRef allocator, ImageReader& r, const ImageHeader& header) {
  ImageTables t;
  ErrorCode e = read_image_code(r, allocator, &t.code);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.lines);
  if (e == ErrorCode::Ok) e = read_image_u16_array(r, allocator, &t.file_indices);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.fn_of);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.fn_entry);
  if (e == ErrorCode::Ok) e = read_image_byte_array(r, allocator, &t.fn_frame);
  if (e == ErrorCode::Ok) e = read_image_byte_array(r, allocator, &t.fn_method);
  if (e == ErrorCode::Ok) e = read_image_strings(r, allocator, &t.names);
  if (e == ErrorCode::Ok) e = read_image_strings(r, allocator, &t.fn_names);
  if (e == ErrorCode::Ok) e = read_image_strings(r, allocator, &t.file_names);
  // The dispatch index: T cells, P (index, value) pairs. The pairs are kept
  // where they are until the class count is known and T can be checked.
  uint64_t cells = 0, pairs = 0, pairs_at = 0;
  if (e == ErrorCode::Ok) e = read_image_u64(r, &cells);
  if (e == ErrorCode::Ok) e = read_image_u64(r, &pairs);
  if (e == ErrorCode::Ok && cells >= (1ull << 62)) e = ErrorCode::OutOfMemory;
  if (e == ErrorCode::Ok) {
    if (pairs > image_bytes_left(r) / 8) {
      e = ErrorCode::Corrupt;
    } else {
      pairs_at = r.position;
      r.position += pairs * 8;
      e = skip_image_padding(r);
    }
  }
  if (e == ErrorCode::Ok) e = read_records(r, allocator, &t.method_entries);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.class_slots);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.attr_from);
  if (e == ErrorCode::Ok) e = read_records(r, allocator, &t.attr_ent);
  if (e == ErrorCode::Ok) e = read_image_strings(r, allocator, &t.global_names);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.class_konst);
  if (e == ErrorCode::Ok) e = read_image_u16_array(r, allocator, &t.class_parent);
  if (e == ErrorCode::Ok) e = read_image_u16_array(r, allocator, &t.fn_owner);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.fn_local_from);
  if (e == ErrorCode::Ok) e = read_image_strings(r, allocator, &t.local_names);
  if (e == ErrorCode::Ok) e = read_image_byte_array(r, allocator, &t.local_regs);
  if (e == ErrorCode::Ok) e = read_image_byte_array(r, allocator, &t.local_boxed);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.class_attrs_fn);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.getters);
  if (e == ErrorCode::Ok) e = read_image_u32_array(r, allocator, &t.setters);
  if (e == ErrorCode::Ok) e = read_image_konst(r, allocator, &t.constants);
  ImageArray<uint64_t> masks;
  if (e == ErrorCode::Ok) e = read_image_u64_array(r, allocator, &masks);
  if (e == ErrorCode::Ok && masks.count != 64) {
    if (env_settings().image_notes) {
      StderrLock lock;
      writer_write(lock.writer(), "image: masks ");
      writer_write_u64(lock.writer(), masks.count);
      writer_write_byte(lock.writer(), '\n');
    }
    e = ErrorCode::Corrupt;
  }
  if (e == ErrorCode::Ok && image_bytes_left(r) != 0) e = inconsistent("file length");
  if (e != ErrorCode::Ok) return e;
  std::memcpy(t.masks, masks.items, sizeof t.masks);
  t.start = header.start;
  t.global_count = header.global_count;
  t.fallback_function = header.fallback_function;
  t.dispatch_width = header.dispatch_width;
  t.failed_own_body = (header.flags & kImageFailedOwnBody) != 0;
  t.unusable = (header.flags & kImageUnusable) != 0;

  // The dispatch table is classes x row width cells, each row no wider than
  // there are names.
  const uint64_t classes = t.class_slots.count;
  if (t.dispatch_width > t.names.count + 1 || (classes != 0 && t.dispatch_width > UINT64_MAX / classes) ||
      cells != classes * t.dispatch_width) {
    return inconsistent("dispatch size");
  }
  // The sparse table may unfold to many times the file, but not without
  // bound: a small file never asks for a huge block.
  if (cells / 16 > r.memory_length + (1u << 18)) return inconsistent("dispatch size");
  uint32_t* dispatch = nullptr;
  if (cells != 0) {
    dispatch = static_cast<uint32_t*>(allocator.alloc(cells * 4, 2));
    if (dispatch == nullptr) return ErrorCode::OutOfMemory;
    std::memset(dispatch, 0, cells * 4);
  }
  const uint32_t* pair = reinterpret_cast<const uint32_t*>(r.memory + pairs_at);
  for (uint64_t i = 0; i < pairs; ++i) {
    uint32_t index, value;
    std::memcpy(&index, pair + 2 * i, 4);
    std::memcpy(&value, pair + 2 * i + 1, 4);
    if (index >= cells) {
      if (env_settings().image_notes) {
        uint64_t chunk_end = (i / 4096 + 1) * 4096;
        uint64_t at = pairs_at + (chunk_end < pairs ? chunk_end : pairs) * 8;
        StderrLock lock;
        writer_write(lock.writer(), "image: dispatch index ");
        writer_write_u64(lock.writer(), index);
        writer_write(lock.writer(), " of ");
        writer_write_u64(lock.writer(), cells);
        writer_write(lock.writer(), " at byte ");
        writer_write_u64(lock.writer(), at);
        writer_write_byte(lock.writer(), '\n');
      }
      return ErrorCode::Corrupt;
    }
    dispatch[index] = value;
  }
  t.dispatch = ImageArray<uint32_t>{dispatch, cells};
  if ((e = validate_tables(t)) != ErrorCode::Ok) return e;
  *out = t;
  return ErrorCode::Ok;
}

}  // namespace vesk
