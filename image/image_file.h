// The compiled image of a program (".veski"): its header, the tables it
// holds, the writer and the reader.
//
// File layout (encoding.h's rules): the 64-byte `ImageHeader`; the source
// entries; the program block (the main path as typed and real, the working
// folder, the dialect, the forge home and executable folder as loads saw
// them, and every load statement's resolution); the 27 sections; the mask
// table. The header gives the file's length and, in its last word, a
// checksum over every byte after the header, so a damaged or cut file is
// refused before any of it is used, and a file of another length before any
// of it is read.
//
// Trust model. An image is compiled code that the machine runs as it
// stands, and it is trusted as such: it is protected against others by the
// private cache folder (an image is read only when the folder and the file
// are this user's own, the file a regular file that no one else can write)
// and against accident (a cut, damaged or grown file) by its length and
// checksum. It is never a format for files from others. What the reader
// guarantees for any bytes at all: it reads nothing past the file, allocates
// nothing the file's size does not bound, and every number the machine
// takes as an index is inside its table: table entries, jump targets and
// entries, the constant, name, global, class and attribute-slot operands, a
// call's mask slot (with the entry and frame of the function it names), the
// register ranges of builtin and named calls, of `dvclr` and of a `trap`'s
// cause, a list's room, each class's slot count and each method entry's mask
// id. What no reader can check cheaply stays the compiler's invariant and is
// not checked: what an instruction means for ownership (a borrowing load
// where an owning one belongs, a move that hands over what is still held),
// which registers of its frame an instruction uses and what they hold (so
// an attribute slot is known to be one of some class, not of the class of
// the object it meets; the machine stops on a slot its object lacks), and
// whether the program ever ends. An image that breaks those can crash or
// hang the run; only someone who can already write this user's files can
// make one.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/class_table_types.h"
#include "image/cache.h"
#include "image/encoding.h"
#include "platform/allocator.h"
#include "platform/arena.h"
#include "platform/errors.h"
#include "runtime/value.h"

namespace vesk {

inline constexpr uint64_t IMAGE_VERSION = 9;
inline constexpr char kImageMagic[8] = {'V', 'S', 'K', 'I', 'M', 'G', 0, 0};
inline constexpr uint64_t kImageHeaderBytes = 64;

// The 64-byte header, as laid out in the file.
struct ImageHeader {
  char magic[8];
  uint64_t version;
  uint64_t build_size;
  uint64_t build_time;
  uint32_t start;              // where the top level's run begins
  uint32_t global_count;
  uint32_t fallback_function;  // the function of instructions beyond `fn_of`
  uint32_t dispatch_width;     // name ids per class row of `dispatch`
  uint32_t source_count;
  uint32_t flags;              // kImageFailedOwnBody | kImageUnusable
  uint32_t length;             // the file's length in 16-byte units
  uint32_t checksum;           // folded Wyhash of every byte after the header
};
static_assert(sizeof(ImageHeader) == kImageHeaderBytes);

// The header's flags.
inline constexpr uint32_t kImageFailedOwnBody = 1;  // a statement of the top level did not compile
inline constexpr uint32_t kImageUnusable = 2;       // the top level calls functions that did not compile

// The 8-byte target of a dispatch cell (`MethodEntry`) and an attribute slot
// (`AttributeSlot`) have the compiler's layouts, which are the machine's.

// What a load resolved to when the image was written.
struct ImageLoad {
  std::string_view name;
  std::string_view folder;
  std::string_view resolved;
  uint8_t is_main = 0;
};

// The program block: what the image was made for, beyond its sources.
struct ImageProgram {
  std::string_view typed_path;    // the main path as given on the command line
  std::string_view real_path;     // its real path (the typed path when it had none)
  std::string_view working_folder;
  std::string_view exe_folder;    // the executable's folder as loads see it
  std::string_view forge_home;    // the forge home loads used ("" none)
  uint8_t strict = 0;             // the main file is read under the strict dialect
  ImageArray<ImageLoad> loads;
};

// The compiled program as image sections. Arrays point into the image (or,
// on the writing side, into the run's tables).
struct ImageTables {
  ImageArray<uint64_t> code;              // 0
  ImageArray<uint32_t> lines;             // 1
  ImageArray<uint16_t> file_indices;      // 2
  ImageArray<uint32_t> fn_of;             // 3
  ImageArray<uint32_t> fn_entry;          // 4
  ImageArray<uint8_t> fn_frame;           // 5
  ImageArray<uint8_t> fn_method;          // 6
  ImageArray<std::string_view> names;     // 7
  ImageArray<std::string_view> fn_names;  // 8
  ImageArray<std::string_view> file_names;  // 9
  ImageArray<uint32_t> dispatch;          // 10 (whole table: classes x width)
  ImageArray<MethodEntry> method_entries;  // 11
  ImageArray<uint32_t> class_slots;       // 12
  ImageArray<uint32_t> attr_from;         // 13
  ImageArray<AttributeSlot> attr_ent;     // 14
  ImageArray<std::string_view> global_names;  // 15
  ImageArray<uint32_t> class_konst;       // 16
  ImageArray<uint16_t> class_parent;      // 17
  ImageArray<uint16_t> fn_owner;          // 18
  ImageArray<uint32_t> fn_local_from;     // 19
  ImageArray<std::string_view> local_names;  // 20
  ImageArray<uint8_t> local_regs;         // 21
  ImageArray<uint8_t> local_boxed;        // 22
  ImageArray<uint32_t> class_attrs_fn;    // 23
  ImageArray<uint32_t> getters;           // 24
  ImageArray<uint32_t> setters;           // 25
  ImageArray<Value> constants;            // 26
  uint64_t masks[64] = {};
  uint32_t start = 0;
  uint32_t global_count = 0;
  uint32_t fallback_function = 0;
  uint32_t dispatch_width = 0;
  uint8_t failed_own_body = 0;
  uint8_t unusable = 0;
};

// The checksum of the bytes after the header.
uint32_t image_checksum(const uint8_t* body, uint64_t length);

// Builds the whole image file in `buffer` (which starts empty). Fails with
// OutOfMemory, or Unsupported for a constant an image cannot hold or a file
// longer than its header can say (64 GiB).
ErrorCode build_image(ImageBuffer& buffer, const BuildIdentity& identity, const SourceEntry* sources,
                      uint64_t source_count, const ImageProgram& program, const ImageTables& tables);

// Writes the image of a run: builds it, writes it through a temporary file
// renamed to `image_path`, then trims the cache folder. Reports nothing:
// every failure only means no image.
void write_image_cache(AllocatorRef allocator, std::string_view image_path, const BuildIdentity& identity,
                       const SourceEntry* sources, uint64_t source_count, const ImageProgram& program,
                       const ImageTables& tables);

// An image file read whole into memory, with its header checked.
struct ImageFile {
  uint8_t* bytes = nullptr;  // the file, in a block of its own (release_image_file)
  uint64_t length = 0;
  ImageHeader header{};
};

// How far the opening of an image got.
enum class ImageOpen : uint8_t {
  Opened,      // header, build, length and checksum are right
  Missing,     // cannot be opened, or not a regular file ("image: no image at <path>")
  NotPrivate,  // another user's file, or one that others can write (noted)
  Short,       // shorter than a header (the short-read note was printed)
  Foreign,     // another magic or version (no note)
  OtherBuild,  // another build (noted)
  Damaged,     // another length than its header says, or the checksum does not
               // match (noted, then the unreadable note)
};

// Opens the image at `path` without blocking and takes it only when it is a
// private regular file (the trust model above); reads its header alone and
// checks the magic, the version, the build against `identity` and the length
// against the file's size; only then reads the rest with one read into a
// block of its own and checks the checksum. Prints the notes of VESK_IMAGE.
// Only an opened file keeps its block; release_image_file gives it back (a
// run from the image keeps it).
ImageOpen open_image_file(std::string_view path, const BuildIdentity& identity, ImageFile* out);
void release_image_file(ImageFile& file);

// The reader of an opened image positioned after its header (borrowing).
ImageReader image_file_body_reader(const ImageFile& file);

// Reads the program block (after the source entries).
ErrorCode read_image_program(ImageReader& reader, AllocatorRef allocator, ImageProgram* out);

// Reads and validates the sections after the program block: every count,
// table size and index the trust model above lists is checked; `Corrupt` (or
// OutOfMemory) on the first fault, with its note. The arrays are views into
// the file or allocations of `allocator`.
ErrorCode read_image_body(ImageTables* out, AllocatorRef allocator, ImageReader& reader, const ImageHeader& header);

// The notes of the reading side (VESK_IMAGE only).
void note_image_source_changed();
void note_image_unreadable(uint64_t position, ErrorCode error);
void note_image_used(uint64_t count);

// Trims the cache folder after an image took its final name `new_name`:
// deletes the cache's temporary files older than an hour, and the oldest
// images while the images together exceed the limit (VESK_CACHE_MB, 4096 by
// default, 0 = never trim) until they fit in three quarters of it. Only
// names the cache makes are ever deleted.
void trim_image_cache(std::string_view folder, std::string_view new_name);

// The limit in megabytes from the text of VESK_CACHE_MB (null: absent).
uint64_t cache_limit_mb(const char* text);

}  // namespace vesk
