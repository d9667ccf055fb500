// The prefix reader: a prefix file back into a fresh `ProgramBuilder`, or
// "does not apply", or an error for a damaged file.
//
// The whole body is taken into memory and its checksum verified before any
// section is parsed. Every block the reader allocates goes through a
// recording allocator, so a file that fails half-way gives every block back
// and leaves the builder as it came. Sections are read in file order (see
// prefix_writer.cpp); each count and index is checked before it is used.
// What is checked, and what is left to the compiler's invariants, is the
// trust model in prefix.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/code_check.h"
#include "image/prefix.h"
#include "image/prefix_format.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"
#include "vm/limits.h"
#include "vm/opcodes.h"

namespace vesk {

namespace {

// --- An allocator that remembers its blocks ---------------------------------

struct Block {
  void* at;
  // Kept equal to the block's current size, because the inner allocator is given length and
  // alignment again when the block is freed.
  uint64_t length;
  uint8_t log2_align;
};

// The state behind the recording allocator. Blocks come straight from the inner allocator, so a
// builder that keeps them can later free them through its own allocator without the recorder.
struct Recorder {
  AllocatorRef inner;
  List<Block> blocks;  // in the inner allocator
  bool lost = false;   // a block could not be recorded
};

// Either the block is recorded or it is not handed out. When the list cannot grow, the block goes
// back at once and the caller sees an ordinary failed allocation, so free_recorded can miss none.
void* rec_alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
  auto* r = static_cast<Recorder*>(context);
  void* p = r->inner.alloc(length, log2_align);
  if (p != nullptr && !r->blocks.push(r->inner, Block{p, length, log2_align})) {
    r->inner.free(p, length, log2_align);
    return nullptr;
  }
  return p;
}

// Searches from the newest record, since a list that is growing tends to own a recent block. The
// pointer returned points into the record list and holds only until that list next changes.
Block* find_block(Recorder* r, void* at) {
  for (uint64_t i = r->blocks.count; i-- > 0;) {
    if (r->blocks[i].at == at) return &r->blocks[i];
  }
  return nullptr;
}

// A refused resize leaves the record alone, for the block still has its old length. After a
// successful one the new length must be recorded, or a later free would pass the wrong size.
bool rec_resize(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t) {
  auto* r = static_cast<Recorder*>(context);
  if (!r->inner.resize(block, length, new_length, log2_align)) return false;
  if (Block* b = find_block(r, block)) b->length = new_length;
  return true;
}

// The block may move, so both address and length are updated. On null the old block is still valid
// and its record stays as it was, ready to be freed.
void* rec_remap(void* context, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t) {
  auto* r = static_cast<Recorder*>(context);
  void* p = r->inner.remap(block, length, new_length, log2_align);
  if (p == nullptr) return nullptr;
  if (Block* b = find_block(r, block)) {
    b->at = p;
    b->length = new_length;
  }
  return p;
}

// Drops the record before freeing the block, so that free_recorded cannot free it a second time.
// The last record moves into the gap: with A, B, C recorded, freeing A leaves C, B. Only one
// record is copied, and their order carries no meaning for correctness.
void rec_free(void* context, void* block, uint64_t length, uint8_t log2_align, uintptr_t) {
  auto* r = static_cast<Recorder*>(context);
  for (uint64_t i = r->blocks.count; i-- > 0;) {
    if (r->blocks[i].at != block) continue;
    r->blocks[i] = r->blocks[r->blocks.count - 1];
    --r->blocks.count;
    break;
  }
  r->inner.free(block, length, log2_align);
}

const AllocatorHooks kRecorderHooks = {rec_alloc, rec_resize, rec_remap, rec_free};

// Gives back every block still recorded, newest first (an arena takes back
// its newest block).
void free_recorded(Recorder& r) {
  // Used only when a read fails or does not apply. The lists that own these blocks must not be
  // touched afterwards, which is why read_prefix resets builder and listing first.
  for (uint64_t i = r.blocks.count; i-- > 0;) r.inner.free(r.blocks[i].at, r.blocks[i].length, r.blocks[i].log2_align);
  r.blocks.count = 0;
}

// --- Notes -------------------------------------------------------------------

void note_line(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, a);
  writer_write(w, b);
  writer_write(w, c);
  writer_write(w, "\n");
}

// The line is composed under one lock, so output of other threads that take the same lock cannot
// land in the middle of it.
void note_prefix_used(uint64_t files, uint64_t functions, uint64_t classes) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write(w, "image: prefix used: ");
  writer_write_u64(w, files);
  writer_write(w, " file(s), ");
  writer_write_u64(w, functions);
  writer_write(w, " function(s), ");
  writer_write_u64(w, classes);
  writer_write(w, " class(es)\n");
}

// --- Reading helpers -----------------------------------------------------------

#define PREFIX_TRY(expr)                                          \
  do {                                                            \
    if (ErrorCode e_ = (expr); e_ != ErrorCode::Ok) return e_;    \
  } while (0)

// A section whose content contradicts the rest of the file (`what` says
// how, for whoever reads this in a debugger; the note of the caller names
// only the error).
ErrorCode corrupt(const char* what) {
  (void)what;
  return ErrorCode::Corrupt;
}

// Reads fixed-size records as raw memory. The alignment is passed as a power of two: a type
// aligned to 8 gives 3, one aligned to 4, such as CallPatch, gives 2. The output array is set only
// when the read succeeds.
template <typename T>
ErrorCode read_records(ImageReader& r, AllocatorRef a, ImageArray<T>* out) {
  void* items = nullptr;
  uint64_t count = 0;
  PREFIX_TRY(read_image_records(r, a, sizeof(T), alignof(T) >= 8 ? 3 : alignof(T) >= 4 ? 2 : alignof(T) >= 2 ? 1 : 0,
                                &items, &count));
  out->items = static_cast<T*>(items);
  out->count = count;
  return ErrorCode::Ok;
}

// Copies a read array into a builder list with room for `spare` more.
template <typename T>
ErrorCode to_list(AllocatorRef a, const T* items, uint64_t count, uint64_t spare, List<T>* out) {
  *out = List<T>{};
  // An empty list needs no block, so it stays in its default state and the copy below never sees a
  // null source.
  if (count + spare == 0) return ErrorCode::Ok;
  if (!out->reserve(a, count + spare)) return ErrorCode::OutOfMemory;
  // The elements are copied as bytes, so any text view among them still points into the file
  // block, which has to outlive the list.
  if (count != 0) std::memcpy(out->items, items, count * sizeof(T));
  out->count = count;
  return ErrorCode::Ok;
}

// Takes `n` items at `*cursor` of a section of `total` items.
bool take(uint64_t* cursor, uint64_t n, uint64_t total) {
  // Written as a subtraction so that a huge n from the file cannot overflow the sum. With a total
  // of 10 and the cursor at 7, taking 3 succeeds and moves it to 10, while taking 4 fails because
  // 7 > 6. The cursor does not move on failure.
  if (n > total || *cursor > total - n) return false;
  *cursor += n;
  return true;
}

// Checks every instruction's opcode, the operand its d holds against the
// table it indexes, and the operands that index without a table against
// their bounds (code_check.h). A call's mask slot is not matched with its
// function here: calls are patched when the program on top is linked.
ErrorCode check_code(const uint64_t* code, uint64_t count, uint64_t constants, uint64_t names, uint64_t globals,
                     uint64_t classes, uint64_t widest_class) {
  OperandBounds bounds;
  bounds.code = count;
  // Attribute slots are checked against the largest class only, since an instruction does not say
  // here which class its object will have.
  bounds.slots = widest_class;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t w = code[i];
    uint8_t op = uint8_t(w);
    if (!is_valid_opcode(op)) return corrupt("an instruction with no opcode");
    // The word is split by shifts: the opcode in the lowest byte, three one-byte operands above
    // it, and a signed 32-bit operand in the upper half. An upper half of 0xFFFFFFFF reads as -1.
    if (!operands_fit(Instruction{op, uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24), int32_t(uint32_t(w >> 32))},
                      bounds)) {
      return corrupt("an operand out of its bounds");
    }
    int64_t d = int32_t(uint32_t(w >> 32));
    uint64_t limit = 0;
    bool closed = true;  // d < limit; else d <= limit
    DKind kind = kOpcodeInfo[op].d_kind;
    // A name check's d is a constant with c = 1, else a name id; a late
    // lookup may carry no name at all (-1).
    if (op == uint8_t(Opcode::chkl) && uint8_t(w >> 24) != 1) kind = DKind::Name;
    if (op == uint8_t(Opcode::r24) && d == -1) continue;
    switch (kind) {
      case DKind::Target:
      case DKind::Entry:
        // A position in the code may equal the instruction count, meaning just past the last one.
        // With 100 instructions 100 passes and 101 does not. A table index has to be strictly
        // below its count.
        limit = count;
        closed = false;
        break;
      case DKind::Konst:
        limit = constants;
        break;
      case DKind::Name:
        limit = names;
        break;
      case DKind::Global:
        limit = globals;
        break;
      case DKind::Class:
        limit = classes;
        break;
      case DKind::Tag:
        limit = kValueTagCount;
        break;
      default:
        // The remaining kinds index no table, so operands_fit above is the whole check for them.
        continue;
    }
    // The sign is tested first, because a negative value converted to unsigned would turn into a
    // huge number and the comparison would no longer say what was wrong.
    if (d < 0 || (closed ? uint64_t(d) >= limit : uint64_t(d) > limit)) {
      return corrupt("an operand out of its table");
    }
  }
  return ErrorCode::Ok;
}

// The contents of a file (a path from the current folder) into `buffer`,
// grown when too small; false when it cannot be read whole or is not a
// regular file (a pipe is refused without waiting for a writer).
bool read_whole_file(AllocatorRef a, std::string_view path, List<char>* buffer, std::string_view* out) {
  char name[4096];
  // The path is copied to add the final zero that open needs, so it may have at most 4095 bytes.
  // One with a zero inside is refused, since open would stop there and read some other file.
  if (path.size() >= sizeof name || path.find('\0') != std::string_view::npos) return false;
  std::memcpy(name, path.data(), path.size());
  name[path.size()] = 0;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  uint64_t size = ok ? uint64_t(info.st_size) : 0;
  // One buffer serves a whole series of files and grows only for a larger one. The old contents
  // are not needed, so it is released before the new room is reserved instead of being copied
  // over. Any view returned earlier is invalid after this.
  if (ok && size > buffer->capacity) {
    buffer->release(a);
    ok = buffer->reserve(a, size);
  }
  uint64_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the size from fstat is
  // reached. An interrupted read is tried again; an end of file before that size means the file
  // shrank meanwhile, and the whole read fails.
  while (ok && got < size) {
    ssize_t n = ::read(fd, buffer->items + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    got += uint64_t(n);
  }
  ::close(fd);
  if (!ok) return false;
  *out = std::string_view(buffer->items, size);
  return true;
}

// --- The reader -------------------------------------------------------------------

struct PrefixParse {
  ImageReader& r;
  AllocatorRef a;  // the recording allocator
  ProgramBuilder& b;
  PrefixListing* listing;
  const PrefixHeader& header;
  uint64_t masks[kMaskSlots] = {};

  ErrorCode sources(bool check, PrefixRead* answer);
  ErrorCode loads();
  ErrorCode forge_tools(bool check, PrefixRead* answer);
  ErrorCode body(bool* applies);
};

// Whether the file at `s.path` still has the size and fingerprint recorded;
// says which file is gone or changed when it has not.
bool still_as_recorded(AllocatorRef a, const PrefixSource& s, List<char>* file) {
  // The view lies in the shared buffer, so the fingerprint is taken here, before the next file
  // overwrites it. A file that cannot be read in full is reported as gone.
  std::string_view contents;
  if (!read_whole_file(a, s.path, file, &contents)) {
    note_line("image: prefix: ", s.path, " is gone");
    return false;
  }
  SourceFingerprint now = fingerprint_source(contents);
  // Both numbers are compared, so a file of the same length but other contents counts as changed.
  if (now.size != s.size || now.hash != s.fingerprint) {
    note_line("image: prefix: ", s.path, " changed");
    return false;
  }
  return true;
}

// A changed source is an answer, not an error: the result stays Ok and only the answer becomes
// NotApplying. The entries after it are then unread, so the caller must stop parsing there.
ErrorCode PrefixParse::sources(bool check, PrefixRead* answer) {
  *answer = PrefixRead::Applies;
  List<char> file;
  ErrorCode result = ErrorCode::Ok;
  for (uint64_t k = 0; k < header.source_count && result == ErrorCode::Ok; ++k) {
    PrefixSource s;
    std::string_view recorded;
    // Failures leave the loop by break, not by an early return, so that the shared file buffer is
    // released at the one place below.
    if ((result = read_image_u64(r, &s.size)) != ErrorCode::Ok) break;
    if ((result = read_image_u64(r, &s.fingerprint)) != ErrorCode::Ok) break;
    if ((result = read_image_text(r, a, &s.path)) != ErrorCode::Ok) break;
    if ((result = read_image_text(r, a, &recorded)) != ErrorCode::Ok) break;
    if (check && !still_as_recorded(a, s, &file)) {
      *answer = PrefixRead::NotApplying;
      break;
    }
    // The two lists grow together: entry k of one belongs to entry k of the other.
    if (!listing->sources.push(a, s) || !listing->recorded_names.push(a, recorded)) result = ErrorCode::OutOfMemory;
  }
  file.release(a);
  return result;
}

// The library's loads as they resolved when it was kept (checked by
// load_prefix_file, which may resolve them again).
ErrorCode PrefixParse::loads() {
  PREFIX_TRY(read_image_text(r, a, &listing->exe_folder));
  PREFIX_TRY(read_image_text(r, a, &listing->forge_home));
  uint64_t count = 0;
  PREFIX_TRY(read_image_u64(r, &count));
  // Each load takes at least three texts of 16 bytes and a word.
  if (count > image_bytes_left(r) / 56) return corrupt("its load list is longer than the file");
  for (uint64_t k = 0; k < count; ++k) {
    LoadResolution load;
    uint64_t is_main = 0;
    PREFIX_TRY(read_image_text(r, a, &load.name));
    PREFIX_TRY(read_image_text(r, a, &load.folder));
    PREFIX_TRY(read_image_text(r, a, &load.resolved));
    PREFIX_TRY(read_image_u64(r, &is_main));
    // The word is a flag, so only 0 and 1 are accepted. Without the check the cast to one byte
    // would quietly turn 256 into 0.
    if (is_main > 1) return corrupt("a load record is not one");
    load.is_main = uint8_t(is_main);
    if (!listing->loads.push(a, load)) return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

// The forge home's programs the library's declarations were forged with,
// which the library does not load: each must still be as it was.
ErrorCode PrefixParse::forge_tools(bool check, PrefixRead* answer) {
  uint64_t count = 0;
  PREFIX_TRY(read_image_u64(r, &count));
  // Each entry takes two words and a text of at least 16 bytes.
  if (count > image_bytes_left(r) / 32) return corrupt("its forge tool list is longer than the file");
  List<char> file;
  ErrorCode result = ErrorCode::Ok;
  for (uint64_t k = 0; k < count && result == ErrorCode::Ok; ++k) {
    PrefixSource s;
    if ((result = read_image_u64(r, &s.size)) != ErrorCode::Ok) break;
    if ((result = read_image_u64(r, &s.fingerprint)) != ErrorCode::Ok) break;
    if ((result = read_image_text(r, a, &s.path)) != ErrorCode::Ok) break;
    // As with the sources, a changed program ends the loop with Ok and NotApplying, and the reader
    // then stands in the middle of the list.
    if (check && !still_as_recorded(a, s, &file)) {
      *answer = PrefixRead::NotApplying;
      break;
    }
    if (!listing->forge_tools.push(a, s)) result = ErrorCode::OutOfMemory;
  }
  file.release(a);
  return result;
}

// Works in three stages: it reads all sections in file order and compares their lengths, checks
// the indices that reach across sections, then fills the builder and rebuilds its maps. An error
// may leave the builder half filled; read_prefix clears it. With `*applies` false the result is
// still Ok.
ErrorCode PrefixParse::body(bool* applies) {
  *applies = true;
  // Sections 1 to 10.
  ImageArray<uint64_t> code;
  ImageArray<uint32_t> lines;
  ImageArray<uint16_t> files;
  ImageArray<CallPatch> patches;
  ImageArray<std::string_view> names, globals;
  ImageArray<uint16_t> natives;
  ImageArray<Value> constants;
  ImageArray<uint8_t> text_flags;
  ImageArray<uint64_t> mask_table;
  PREFIX_TRY(read_image_code(r, a, &code));
  PREFIX_TRY(read_image_u32_array(r, a, &lines));
  PREFIX_TRY(read_image_u16_array(r, a, &files));
  static_assert(sizeof(CallPatch) == 12 && alignof(CallPatch) == 4, "a call patch is three u32");
  PREFIX_TRY(read_records(r, a, &patches));
  PREFIX_TRY(read_image_strings(r, a, &names));
  PREFIX_TRY(read_image_strings(r, a, &globals));
  PREFIX_TRY(read_image_u16_array(r, a, &natives));
  PREFIX_TRY(read_image_konst(r, a, &constants));
  PREFIX_TRY(read_image_byte_array(r, a, &text_flags));
  PREFIX_TRY(read_image_u64_array(r, a, &mask_table));
  // These arrays run parallel to the code, one line and one file index per instruction, so unequal
  // lengths would make later lookups read past the shorter one.
  if (lines.count != code.count || files.count != code.count) return corrupt("lines or files unlike the code");
  // Name ids are 16 bits wide in the function records and native call lists, so 65535 is the
  // highest one that can be expressed.
  if (names.count > 65536) return corrupt("more than 65536 names");
  if (text_flags.count != constants.count) return corrupt("text flags unlike the constants");
  // The copy below has a fixed size, so the section must hold exactly that many entries.
  if (mask_table.count != kMaskSlots) return corrupt("a mask table that is not 64 entries");
  std::memcpy(masks, mask_table.items, sizeof masks);
  for (uint64_t i = 0; i < files.count; ++i) {
    // With three sources, file indices 0 to 2 are accepted. When the prefix lists no source there
    // is no table to compare with, and the test is skipped.
    if (files.items[i] >= header.source_count && header.source_count > 0) return corrupt("an instruction of no file");
  }
  for (uint64_t i = 0; i < natives.count; ++i) {
    if (natives.items[i] >= names.count) return corrupt("a name id out of its table");
  }
  for (uint64_t i = 0; i < constants.count; ++i) {
    const Value& v = constants.items[i];
    if (v.tag == ValueTag::Decimal && v.scale > 18) return corrupt("a decimal constant with too many places");
    // A set flag later makes the constant's payload be read as a text header, so it is allowed
    // only on a value tagged Text.
    if (text_flags.items[i] > 1 || (text_flags.items[i] == 1 && v.tag != ValueTag::Text)) {
      return corrupt("a text flag on a constant that is no text");
    }
  }

  // Sections 11 to 18: functions and their locals.
  ImageArray<PrefixFunctionEntry> entries;
  ImageArray<std::string_view> fn_names, listed;
  ImageArray<uint8_t> kinds;
  ImageArray<uint32_t> local_counts;
  ImageArray<std::string_view> local_names;
  ImageArray<uint8_t> local_regs, local_boxed;
  PREFIX_TRY(read_records(r, a, &entries));
  PREFIX_TRY(read_image_strings(r, a, &fn_names));
  PREFIX_TRY(read_image_strings(r, a, &listed));
  PREFIX_TRY(read_image_byte_array(r, a, &kinds));
  PREFIX_TRY(read_image_u32_array(r, a, &local_counts));
  PREFIX_TRY(read_image_strings(r, a, &local_names));
  PREFIX_TRY(read_image_byte_array(r, a, &local_regs));
  PREFIX_TRY(read_image_byte_array(r, a, &local_boxed));
  uint64_t function_count = entries.count;
  // Entry i, name i and local count i all describe function i, and the loop that builds the
  // functions indexes them together without further checks.
  if (fn_names.count != function_count || local_counts.count != function_count) {
    return corrupt("function lists of different lengths");
  }
  if (local_regs.count != local_names.count || local_boxed.count != local_names.count) {
    return corrupt("local lists of different lengths");
  }

  // Sections 19 to 26: classes and the known global classes.
  ImageArray<PrefixClassEntry> class_entries;
  ImageArray<std::string_view> class_names, parent_names, attribute_names;
  ImageArray<uint32_t> attribute_slots, methods;
  ImageArray<std::string_view> known_keys;
  ImageArray<uint32_t> known_values;
  PREFIX_TRY(read_records(r, a, &class_entries));
  PREFIX_TRY(read_image_strings(r, a, &class_names));
  PREFIX_TRY(read_image_strings(r, a, &parent_names));
  PREFIX_TRY(read_image_strings(r, a, &attribute_names));
  PREFIX_TRY(read_image_u32_array(r, a, &attribute_slots));
  PREFIX_TRY(read_image_u32_array(r, a, &methods));
  PREFIX_TRY(read_image_strings(r, a, &known_keys));
  PREFIX_TRY(read_image_u32_array(r, a, &known_values));
  uint64_t class_count = class_entries.count;
  // Class indices are stored in 16 bits, so a larger table could not be addressed.
  if (class_count > 65536) return corrupt("more than 65536 classes");
  if (class_names.count != class_count || parent_names.count != class_count) {
    return corrupt("class lists of different lengths");
  }
  if (attribute_slots.count != attribute_names.count) return corrupt("attribute lists of different lengths");
  if (known_values.count != known_keys.count) return corrupt("known classes without their values");

  // Sections 27 to 33.
  ImageArray<PrefixFunctionMore> more;
  ImageArray<uint32_t> callees;
  ImageArray<uint16_t> dispatched;
  ImageArray<std::string_view> captured;
  ImageArray<PrefixLocalDetail> details;
  ImageArray<PrefixClassMore> class_more;
  ImageArray<uint32_t> carried;
  PREFIX_TRY(read_records(r, a, &more));
  PREFIX_TRY(read_image_u32_array(r, a, &callees));
  PREFIX_TRY(read_image_u16_array(r, a, &dispatched));
  PREFIX_TRY(read_image_strings(r, a, &captured));
  PREFIX_TRY(read_records(r, a, &details));
  PREFIX_TRY(read_records(r, a, &class_more));
  PREFIX_TRY(read_image_u32_array(r, a, &carried));
  // The further records are matched by position with the entries, locals, classes and attributes
  // read earlier, so each list has to be as long as its partner.
  if (more.count != function_count || details.count != local_names.count || class_more.count != class_count ||
      carried.count != attribute_names.count) {
    return corrupt("further records unlike the entries");
  }

  // Sections 34 to 39.
  ImageArray<uint64_t> counters;
  ImageArray<std::string_view> missed, newed, maybe_names, maybe_keys;
  ImageArray<uint32_t> maybe_values;
  PREFIX_TRY(read_image_u64_array(r, a, &counters));
  PREFIX_TRY(read_image_strings(r, a, &missed));
  PREFIX_TRY(read_image_strings(r, a, &newed));
  PREFIX_TRY(read_image_strings(r, a, &maybe_names));
  PREFIX_TRY(read_image_strings(r, a, &maybe_keys));
  PREFIX_TRY(read_image_u32_array(r, a, &maybe_values));
  if (counters.count != kPrefixCounterCount) return corrupt("a counter list of another length");
  if (maybe_values.count != maybe_keys.count) return corrupt("maybe functions without their values");
  // All sections together must use up the file exactly. Bytes left over mean that the lengths
  // inside it do not describe it.
  if (image_bytes_left(r) != 0) return corrupt("bytes after the last section");

  // Indices against their tables.
  // An attribute slot operand is below the attribute count of some class.
  uint64_t widest_class = 0;
  // For classes with 2, 5 and 3 attributes this gives 5, so slot operands 0 to 4 are accepted.
  // Without classes it stays 0.
  for (uint64_t i = 0; i < class_count; ++i) {
    if (class_entries.items[i].attribute_count > widest_class) widest_class = class_entries.items[i].attribute_count;
  }
  PREFIX_TRY(check_code(code.items, code.count, constants.count, names.count, globals.count, class_count,
                        widest_class));
  // Linking will use these indices to reach an instruction and two functions, so all three are
  // checked while the table sizes are at hand.
  for (uint64_t i = 0; i < patches.count; ++i) {
    const CallPatch& p = patches.items[i];
    if (p.instruction >= code.count || p.callee >= function_count || p.caller >= function_count) {
      return corrupt("a call patch out of its tables");
    }
  }
  // The index counts only when the flag is 1. When it is 0, whatever number stands beside it is
  // ignored.
  if (header.has_library_top_level > 1 ||
      (header.has_library_top_level == 1 && header.library_top_level >= function_count)) {
    return corrupt("a top level that is no function");
  }

  // The lists of the builder.
  PREFIX_TRY(to_list(a, code.items, code.count, 0, &b.code));
  PREFIX_TRY(to_list(a, lines.items, lines.count, 0, &b.instruction_lines));
  PREFIX_TRY(to_list(a, files.items, files.count, 0, &b.instruction_files));
  PREFIX_TRY(to_list(a, patches.items, patches.count, 0, &b.call_patches));
  PREFIX_TRY(to_list(a, names.items, names.count, 0, &b.names));
  PREFIX_TRY(to_list(a, globals.items, globals.count, 0, &b.global_names_seen));
  PREFIX_TRY(to_list(a, natives.items, natives.count, 0, &b.native_call_names));
  PREFIX_TRY(to_list(a, constants.items, constants.count, 0, &b.constants));

  // Reserves for all functions at once, so the pushes in the loop need no growth, and leaves room
  // for 64 more that a compile on top may add.
  if (!b.functions.reserve(a, function_count + 64)) return ErrorCode::OutOfMemory;
  // The per-function lists lie end to end in shared sections, and each cursor marks where the next
  // function's share begins. If three functions list 2, 0 and 1 names, they take positions 0 to 1,
  // nothing, and 2, and the cursor ends at 3.
  uint64_t at_listed = 0, at_kinds = 0, at_locals = 0, at_callees = 0, at_dispatched = 0, at_captured = 0;
  for (uint64_t i = 0; i < function_count; ++i) {
    const PrefixFunctionEntry& e = entries.items[i];
    const PrefixFunctionMore& m = more.items[i];
    // An entry equal to the instruction count passes here, as it does for jump targets in
    // check_code.
    if (e.entry > code.count || e.forward_site > code.count) return corrupt("a function entry out of the code");
    // A function's mask slot is its own index (the masks are published by it).
    if (e.id != i) return corrupt("a function with another's mask slot");
    if (e.replaced_by != kNoIndex && e.replaced_by >= function_count) return corrupt("a replacement that is no function");
    if ((e.flags & kPfMethod) && e.owner_class >= class_count) return corrupt("a method of no class");
    // A library without any names has no valid id, so there the id 0 is accepted as a filler.
    if (e.name_id >= names.count && !(names.count == 0 && e.name_id == 0)) return corrupt("a function name id out of its table");
    if (m.enclosing_function != kNoIndex && m.enclosing_function >= function_count) {
      return corrupt("an enclosing function that is no function");
    }
    FunctionRecord f;
    f.name = fn_names.items[i];
    f.entry = e.entry;
    f.mask_id = e.id;
    f.register_mask = e.mask;
    f.call_stub = e.forward_site;
    f.lambda_position = e.origin;
    // The value kNoIndex in the file stands for an absent optional, which is left unset here. The
    // range check above has already let that value through.
    if (e.replaced_by != kNoIndex) f.replaced_by = Optional<uint32_t>::of(e.replaced_by);
    if (e.flags & kPfMethod) f.class_index = Optional<uint16_t>::of(e.owner_class);
    f.name_id = e.name_id;
    f.frame_size = e.frame;
    // The return kind comes from the further record, which keeps the whole byte, not from the
    // field of the same name in the entry.
    f.return_kind = m.return_kind;
    f.unusable = (e.flags & kPfUnusable) ? 1 : 0;
    f.failed_own_body = (e.flags & kPfOwnRefusal) ? 1 : 0;
    f.is_top_level = (e.flags & kPfTopLevel) ? 1 : 0;
    f.kinds_from_calls = (e.flags & kPfKindsNoted) ? 1 : 0;
    f.body_compiled = (e.flags & kPfBodyCompiled) ? 1 : 0;
    if (m.enclosing_function != kNoIndex) f.enclosing_function = Optional<uint32_t>::of(m.enclosing_function);
    f.body_from_child = m.body_from_child;
    f.dynamic_calls = m.dynamic_calls;
    f.local_registers = m.local_registers;
    f.is_lambda = (m.flags & kPmLambda) ? 1 : 0;
    f.calls_eval = (m.flags & kPmCallsEval) ? 1 : 0;
    f.declared_maybe = (m.flags & kPmDeclaredMaybe) ? 1 : 0;
    f.window_full = (m.flags & kPmWindowFull) ? 1 : 0;
    f.share_tried = (m.flags & kPmShareTried) ? 1 : 0;
    f.reached_by_value = (m.flags & kPmReachedByValue) ? 1 : 0;
    if (m.definition_file != kNoIndex && m.definition_file >= header.source_count) {
      return corrupt("a function of no file");
    }
    // A compile on top has no definition node for a kept function, so its file, line and row are
    // stored directly. An unknown file becomes -1.
    f.kept_file = m.definition_file == kNoIndex ? -1 : int32_t(m.definition_file);
    f.kept_name_line = m.name_line;
    f.kept_row = m.definition_row;

    // The start is remembered before take moves the cursor, so the share is the range from `from`
    // up to the new cursor. The same pattern repeats for each of the shared sections below.
    uint64_t from = at_listed;
    if (!take(&at_listed, e.listed_names, listed.count)) return corrupt("parameter names past their section");
    PREFIX_TRY(to_list(a, listed.items + from, e.listed_names, 0, &f.param_names));
    from = at_kinds;
    if (!take(&at_kinds, e.parameter_kinds, kinds.count)) return corrupt("parameter kinds past their section");
    PREFIX_TRY(to_list(a, kinds.items + from, e.parameter_kinds, 0, &f.param_kinds));
    // Only the low three bits of a parameter's kind are kept; anything else in the byte is
    // dropped.
    for (uint8_t& k : f.param_kinds) k &= 7;
    from = at_callees;
    if (!take(&at_callees, m.direct_callees, callees.count)) return corrupt("callees past their section");
    PREFIX_TRY(to_list(a, callees.items + from, m.direct_callees, 0, &f.direct_callees));
    // Callees may have a higher index than the function itself, so they are compared with the full
    // count and not with the functions built so far.
    for (uint32_t c : f.direct_callees) {
      if (c >= function_count) return corrupt("a callee that is no function");
    }
    from = at_dispatched;
    if (!take(&at_dispatched, m.dispatch_names, dispatched.count)) return corrupt("dispatched names past their section");
    PREFIX_TRY(to_list(a, dispatched.items + from, m.dispatch_names, 0, &f.dispatch_names));
    for (uint16_t n : f.dispatch_names) {
      if (n >= names.count) return corrupt("a dispatched name out of its table");
    }
    from = at_captured;
    if (!take(&at_captured, m.captured_names, captured.count)) return corrupt("captured names past their section");
    PREFIX_TRY(to_list(a, captured.items + from, m.captured_names, 0, &f.captured_names));

    uint64_t local_count = local_counts.items[i];
    from = at_locals;
    if (!take(&at_locals, local_count, local_names.count)) return corrupt("locals past their section");
    if (local_count > 0 && !f.locals.reserve(a, local_count)) return ErrorCode::OutOfMemory;
    // Names, registers, boxed flags and details are parallel sections whose equal lengths were
    // checked above, so one index j serves all four.
    for (uint64_t j = from; j < at_locals; ++j) {
      const PrefixLocalDetail& d = details.items[j];
      if (d.class_known && d.class_index >= class_count) return corrupt("a local of no class");
      LocalRecord l;
      l.name = local_names.items[j];
      l.reg = local_regs.items[j];
      l.kind = d.kind;
      l.kind_fixed = d.kind_fixed;
      l.class_known = d.class_known;
      l.element_kind = d.element_kind;
      l.class_index = d.class_index;
      l.class_conflict = d.class_conflict;
      // The boxed flag follows from the kind: it must be set exactly when the low three bits of
      // the kind are not kKindNumber. A file in which the two disagree is refused, and the flag
      // itself is not stored in the record.
      if ((local_boxed.items[j] != 0) != ((l.kind & 7) != kKindNumber)) return corrupt("a local's boxed flag unlike its kind");
      f.locals.push(a, l);
    }
    b.functions.push(a, f);
  }
  // Every item has to belong to some function. Comparing the cursors with the section lengths
  // finds leftovers, just as take finds shares that are too long.
  if (at_listed != listed.count || at_kinds != kinds.count || at_locals != local_names.count ||
      at_callees != callees.count || at_dispatched != dispatched.count || at_captured != captured.count) {
    return corrupt("function sections longer than their entries");
  }

  // Room for 16 classes beyond the library's own is reserved together with theirs, so the pushes
  // below do not have to grow the list.
  if (!b.classes.reserve(a, class_count + 16)) return ErrorCode::OutOfMemory;
  uint64_t at_attributes = 0, at_methods = 0;
  for (uint64_t i = 0; i < class_count; ++i) {
    const PrefixClassEntry& e = class_entries.items[i];
    const PrefixClassMore& m = class_more.items[i];
    // Other records refer to a class by its position in this list, so its recorded index must be
    // that position.
    if (e.class_index != i) return corrupt("a class out of its place");
    if ((e.flags & kPcHasParent) && e.parent >= class_count) return corrupt("a parent that is no class");
    if ((e.flags & kPcHasAttrsFunction) && e.attrs_function >= function_count) {
      return corrupt("an attribute initialiser that is no function");
    }
    if (m.parent_attrs_function != kNoIndex && m.parent_attrs_function >= function_count) {
      return corrupt("an inherited initialiser that is no function");
    }
    // Equality is allowed: a class that adds nothing of its own starts its own attributes at the
    // end of the list.
    if (e.own_attributes > e.attribute_count) return corrupt("own attributes past the attribute list");
    ClassRecord k;
    k.name = class_names.items[i];
    k.parent_name = parent_names.items[i];
    if (e.flags & kPcHasAttrsFunction) k.attrs_function = Optional<uint32_t>::of(e.attrs_function);
    k.own_attributes_from = e.own_attributes;
    if (e.flags & kPcHasParent) k.parent = Optional<uint16_t>::of(e.parent);
    k.index = e.class_index;
    k.is_record = (e.flags & kPcRecord) ? 1 : 0;
    k.layout_epoch = m.layout_epoch;
    k.inherit_epoch = m.inherit_epoch;
    k.inherited_initialisers = m.inherited_initialisers;
    if (m.parent_attrs_function != kNoIndex) k.parent_attrs_function = Optional<uint32_t>::of(m.parent_attrs_function);
    k.flags = m.flags;
    uint64_t from = at_attributes;
    if (!take(&at_attributes, e.attribute_count, attribute_names.count)) return corrupt("attributes past their section");
    if (e.attribute_count > 0 && !k.attributes.reserve(a, e.attribute_count)) return ErrorCode::OutOfMemory;
    for (uint64_t j = from; j < at_attributes; ++j) {
      // An attribute's slot is a place in the class's objects.
      if (attribute_slots.items[j] >= e.attribute_count) return corrupt("an attribute slot past its class");
      k.attributes.push(a, AttributeEntry{attribute_names.items[j], attribute_slots.items[j], carried.items[j]});
    }
    from = at_methods;
    if (!take(&at_methods, e.method_count, methods.count)) return corrupt("methods past their section");
    PREFIX_TRY(to_list(a, methods.items + from, e.method_count, 0, &k.methods));
    // Methods are stored as function indices, and every function is already in the builder at this
    // point.
    for (uint32_t fn : k.methods) {
      if (fn >= function_count) return corrupt("a method that is no function");
    }
    b.classes.push(a, k);
  }
  // The same test for leftovers as for functions: each attribute and method must have been claimed
  // by a class.
  if (at_attributes != attribute_names.count || at_methods != methods.count) {
    return corrupt("class sections longer than their entries");
  }

  // The maps, rebuilt: names (ids in order, so the slots fall as they did),
  // text constants (only those the writer's map held), known global classes
  // and maybe functions in the writer's slot order.
  for (uint64_t i = 0; i < names.count; ++i) {
    Text name = names.items[i];
    // The map is keyed by the name in lower case, while the builder's name list keeps the original
    // spelling. The key only views this copy, so the copy has to live as long as the map. An empty
    // name still asks for one byte, to get a real pointer.
    char* lowered = static_cast<char*>(a.alloc(name.size() == 0 ? 1 : name.size(), 0));
    if (lowered == nullptr) return ErrorCode::OutOfMemory;
    for (size_t j = 0; j < name.size(); ++j) lowered[j] = char(ascii_lower(static_cast<unsigned char>(name[j])));
    Text key(lowered, name.size());
    // Compared in lower case, so "Size" and "size" count as the same name. Two ids for one key
    // would make a lookup ambiguous.
    if (b.name_ids.find(key) != nullptr) return corrupt("a name twice");
    if (!b.name_ids.put(a, key, uint32_t(i))) return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = 0; i < constants.count; ++i) {
    if (text_flags.items[i] == 0) continue;
    // The tag was checked along with the flags, so the payload is known to be that of a text. The
    // key views the constant's own bytes and is not a copy.
    const auto* header_of = reinterpret_cast<const ConstTextHeader*>(b.constants[i].payload);
    if (!b.text_constants.put(a, Text(header_of->bytes, header_of->length), uint32_t(i))) return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = 0; i < known_keys.count; ++i) {
    uint32_t v = known_values.items[i];
    // Bit 16 says that the low 16 bits are a class index: 0x10003 names class 3 and needs at least
    // 4 classes. Without that bit the low half is not checked.
    if ((v & (1u << 16)) && (v & 0xFFFF) >= class_count) return corrupt("a known class that is no class");
    if (!b.objects.global_classes.put(a, known_keys.items[i], v)) return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = 0; i < maybe_keys.count; ++i) {
    if (!b.maybe_functions.put(a, maybe_keys.items[i], maybe_values.items[i])) return ErrorCode::OutOfMemory;
  }
  PREFIX_TRY(to_list(a, missed.items, missed.count, 0, &b.library_misses.names));
  PREFIX_TRY(to_list(a, newed.items, newed.count, 0, &b.unknown_classes_newed));
  PREFIX_TRY(to_list(a, maybe_names.items, maybe_names.count, 0, &b.maybe_names));

  const uint64_t* c = counters.items;
  // The builder has been filled by now but must not be used. Reporting that the prefix does not
  // apply makes read_prefix reset it and free the blocks.
  if (c[kCounterFileRefusalPending] != 0) {
    *applies = false;
    return ErrorCode::Ok;
  }
  // The library's globals are counted within the global name list, so their number cannot exceed
  // its length.
  if (c[kCounterLibraryGlobals] > globals.count) return corrupt("more library globals than globals");
  b.dispatch_poisoned = c[kCounterDispatchPoisoned];
  b.own_failures = c[kCounterOwnFailures];
  b.unusable_count = uint32_t(c[kCounterUnusable]);
  b.pass_epoch = uint32_t(c[kCounterPassEpoch]);
  b.functions_shared = uint32_t(c[kCounterFunctionsShared]);
  b.registers_saved = uint32_t(c[kCounterRegistersSaved]);
  b.classify_rounds = uint32_t(c[kCounterClassifyRounds]);
  b.library_misses.global_count = c[kCounterLibraryGlobals];
  // Counters that act as flags are reduced to 0 or 1, since the file stores each as a full 64-bit
  // word.
  b.library_misses.incomplete = c[kCounterLibraryMissesIncomplete] != 0 ? 1 : 0;
  b.dynamic_calls = c[kCounterDynamicCalls] != 0 ? 1 : 0;
  b.text_calls_seen = c[kCounterTextCallsSeen] != 0 ? 1 : 0;

  // The header's counters and the marks above which a compile on top starts.
  b.statements_compiled = header.statements_compiled;
  b.statements_refused = header.statements_refused;
  if (header.has_library_top_level) b.library_top_level = Optional<uint32_t>::of(header.library_top_level);
  b.top_level_function = Optional<uint32_t>{};
  // These marks are taken after all lists are filled. Whatever lies below them belongs to the
  // library, and whatever a later compile appends lies at or above them.
  b.first_function = b.functions.count;
  b.classes_before = b.classes.count;
  b.first_instruction = b.code.count;
  b.first_call_patch = b.call_patches.count;

  // The temporary arrays go back; the text blobs stay (the lists view them).
  // Freeing is left to failure and to the arena: every block here is the
  // caller's arena's, and the reader keeps no pointer into them.
  return ErrorCode::Ok;
}

// The whole file as one block of `a`: the header and checksum already read
// (copied to its start), then the rest, so that positions in the block are
// file positions and every padded item starts 16-aligned.
ErrorCode take_file(ImageReader& r, AllocatorRef a, const PrefixHeader& header, uint64_t checksum, uint8_t** out,
                    uint64_t* length) {
  uint64_t n = image_bytes_left(r);
  *out = nullptr;
  // Keeps the addition in the next line from wrapping round to a small block that the read would
  // then overrun.
  if (n > UINT64_MAX - kPrefixBodyStart) return ErrorCode::OutOfMemory;
  // The last argument is the alignment as a power of two, so 4 means 16 bytes. A file of 400 bytes
  // has 320 left after the 80 already read, and the block is again 400 bytes long.
  auto* bytes = static_cast<uint8_t*>(a.alloc(n + kPrefixBodyStart, 4));
  if (bytes == nullptr) return ErrorCode::OutOfMemory;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + kPrefixChecksumAt, &checksum, sizeof checksum);
  PREFIX_TRY(read_image_exact(r, bytes + kPrefixBodyStart, n));
  *out = bytes;
  *length = n + kPrefixBodyStart;
  return ErrorCode::Ok;
}

// The cheap tests come first: length, magic, version and build identity are settled from the
// header before the rest is read into memory. The answer starts as NotApplying and changes only at
// the very end, so every early return with Ok means the prefix is not for this run.
ErrorCode read_prefix_recorded(ImageReader& reader, AllocatorRef a, const BuildIdentity& expected, bool check_sources,
                               ProgramBuilder& builder, PrefixListing* listing, PrefixRead* answer) {
  *answer = PrefixRead::NotApplying;
  PrefixHeader header;
  if (image_bytes_left(reader) < kPrefixBodyStart) {
    // Too short for a header: not a prefix at all.
    return ErrorCode::Ok;
  }
  PREFIX_TRY(read_image_exact(reader, &header, sizeof header));
  if (std::memcmp(header.magic, kPrefixMagic, sizeof header.magic) != 0 || uint32_t(header.version) != PREFIX_VERSION) {
    return ErrorCode::Ok;
  }
  // Size and time must both match, because compiled code is only good for the build that made it.
  // This is a normal outcome, not damage, hence Ok.
  if (header.identity_size != expected.size || header.identity_time != expected.time) {
    note_line("image: prefix was written by another build");
    return ErrorCode::Ok;
  }
  uint64_t checksum = 0;
  PREFIX_TRY(read_image_u64(reader, &checksum));

  uint8_t* file = nullptr;
  uint64_t file_length = 0;
  PREFIX_TRY(take_file(reader, a, header, checksum, &file, &file_length));
  // Only the bytes from the body onward are hashed. The header was judged by its own tests, and
  // the checksum word cannot cover itself.
  if (source_hash(file + kPrefixBodyStart, file_length - kPrefixBodyStart) != checksum) {
    return corrupt("its checksum does not match");
  }
  // Texts and blobs are views into the block, which lives as long as the
  // builder; arrays are copied into the builder's lists.
  ImageReader r = image_memory_reader(file, file_length);
  // The block repeats the header at its start, so parsing has to skip those 80 bytes.
  r.position = kPrefixBodyStart;
  r.borrow = true;
  r.as_file = reader.memory == nullptr || reader.as_file;

  PrefixParse parse{r, a, builder, listing, header};
  PrefixRead fresh = PrefixRead::Applies;
  // Sources are compared before the body is parsed, so a changed library is turned down without
  // the work of rebuilding it.
  PREFIX_TRY(parse.sources(check_sources, &fresh));
  if (fresh != PrefixRead::Applies) return ErrorCode::Ok;
  PREFIX_TRY(parse.loads());
  PREFIX_TRY(parse.forge_tools(check_sources, &fresh));
  if (fresh != PrefixRead::Applies) return ErrorCode::Ok;
  bool applies = false;
  PREFIX_TRY(parse.body(&applies));
  if (!applies) return ErrorCode::Ok;

  // The masks reach the listing only once everything has passed, and they stay there; publishing
  // them is left to load_prefix_file.
  std::memcpy(listing->masks, parse.masks, sizeof parse.masks);
  *answer = PrefixRead::Applies;
  return ErrorCode::Ok;
}

}  // namespace

// Wraps the actual reading in a recorder so that it is all or nothing. On success the blocks stay
// with the builder and listing; otherwise every one is freed and both are put back as they came.
ErrorCode read_prefix(ImageReader& reader, AllocatorRef allocator, const BuildIdentity& expected, bool check_sources,
                      ProgramBuilder& builder, PrefixListing* listing, PrefixRead* answer) {
  Recorder recorder{allocator, {}, false};
  AllocatorRef recording{&recorder, &kRecorderHooks};
  // A copy of the still fresh builder, taken before any reading, so restoring it also brings back
  // its allocator.
  ProgramBuilder empty = builder;
  PrefixListing empty_listing = *listing;
  std::memset(empty_listing.masks, 0, sizeof empty_listing.masks);
  ErrorCode e = read_prefix_recorded(reader, recording, expected, check_sources, builder, listing, answer);
  if (e != ErrorCode::Ok || *answer != PrefixRead::Applies) {
    // Restoring comes before freeing, so neither object is left pointing at freed blocks.
    builder = empty;
    *listing = empty_listing;
    free_recorded(recorder);
    // On an error the answer is not adjusted, so callers have to look at the error code first.
    if (e == ErrorCode::Ok) *answer = PrefixRead::NotApplying;
  } else {
    note_prefix_used(listing->sources.count, builder.functions.count, builder.classes.count);
  }
  // Releases only the recorder's own list of records. On success the recorded blocks themselves
  // live on.
  recorder.blocks.release(allocator);
  return e;
}

}  // namespace vesk
