// The image file: a small program's tables written and read back, and the
// reader's refusal of tables that point outside one another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "platform/env_settings.h"
#include "vm/opcodes.h"

namespace vesk {
namespace {

// Builds a tiny program's tables in memory, turns them into an image, and checks what the reader
// gives back. A Sample owns the tables, write_and_read passes them through build_image and the
// body reader, and a Read holds the outcome with the memory behind it. Tests that expect a refusal
// spoil one Sample entry, or the finished bytes, and compare the error and the exact note on
// stderr. The last test puts the image in a real file and tries open_image_file on it. Notes
// depend on a global setting, switched on just around the call under test and then off again.
uint64_t word(Opcode op, int32_t d, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0) {
  Instruction i = make_instruction(op, a, b, c, d);
  return uint64_t(i.op) | uint64_t(i.a) << 8 | uint64_t(i.b) << 16 | uint64_t(i.c) << 24 | uint64_t(uint32_t(i.d)) << 32;
}

// A program of two functions and one class with one method and one
// attribute, every table filled.
struct Sample {
  // Function 0 holds instructions 0 and 1, and function 1 holds 2 and 3. The loadk operands 1 and
  // 0 pick from the two constants, and the jmp goes to 3, the last valid target. Tests overwrite
  // code[2], the entry of "show", to try other operands.
  std::vector<uint64_t> code = {word(Opcode::loadk, 1), word(Opcode::jmp, 3), word(Opcode::loadk, 0),
                                word(Opcode::halt, 0)};
  // lines, fn_of and files run parallel to code, one entry per instruction, so a change in the
  // length of code must be made in all four. fn_entry gives each function's first instruction: 0
  // and 2.
  std::vector<uint32_t> lines = {1, 2, 3, 4}, fn_of = {0, 0, 1, 1}, fn_entry = {0, 2};
  // 0xFFFF stands for none: "@@main" belongs to no class and class 0 has no parent, while "show"
  // is owned by class 0.
  std::vector<uint16_t> files = {0, 0, 0, 0}, fn_owner = {0xFFFF, 0}, class_parent = {0xFFFF};
  std::vector<uint8_t> frame = {3, 2}, method = {0, 1}, regs = {0, 1}, boxed = {0, 0};
  std::vector<std::string_view> names = {"show", "x"}, fn_names = {"@@main", "show"}, file_names = {"main.zuze"},
                                globals = {"p"}, locals = {"a", "this"};
  // A cell holds the method's index plus one, and 0 means no method. So 1 is methods[0], and 2
  // would point past the single method.
  std::vector<uint32_t> dispatch = {1, 0};  // class 0: "show" -> entry 1
  // The first 2 is the entry of "show" in code, and the 1 is its mask id, which has to be the
  // number of the function that starts at that entry.
  std::vector<MethodEntry> methods = {MethodEntry{2, 2, 1, 0, 0}};
  // attr_from and local_from hold running bounds, one more than there are owners. Class 0 has
  // attributes 0 up to 1; function 0 has local 0 up to 1 and function 1 has local 1 up to 2. The
  // bounds must not fall.
  std::vector<uint32_t> slots = {1}, attr_from = {0, 1}, konst_of_class = {0}, local_from = {0, 1, 2},
                        attrs_fn = {0xFFFFFFFF}, getters = {0xFFFFFFFF, 0xFFFFFFFF}, setters = {0xFFFFFFFF, 1};
  std::vector<AttributeSlot> attrs = {AttributeSlot{0, 1, 0}};
  std::vector<Value> konst = {Value{7, ValueTag::Integer, 0}, Value{8, ValueTag::Integer, 0}};

  // Gives a view and no copy: the pointer is the vector's own storage, so the Sample must outlive
  // the tables, and resizing a vector afterwards leaves its view stale.
  template <class T>
  static ImageArray<T> a(std::vector<T>& v) {
    return ImageArray<T>{v.data(), v.size()};
  }
  // Call this after all changes to the vectors, since the views take their pointers and counts at
  // this moment.
  ImageTables tables() {
    ImageTables t;
    t.code = a(code);
    t.lines = a(lines);
    t.file_indices = a(files);
    t.fn_of = a(fn_of);
    t.fn_entry = a(fn_entry);
    t.fn_frame = a(frame);
    t.fn_method = a(method);
    t.names = a(names);
    t.fn_names = a(fn_names);
    t.file_names = a(file_names);
    t.dispatch = a(dispatch);
    t.method_entries = a(methods);
    t.class_slots = a(slots);
    t.attr_from = a(attr_from);
    t.attr_ent = a(attrs);
    t.global_names = a(globals);
    t.class_konst = a(konst_of_class);
    t.class_parent = a(class_parent);
    t.fn_owner = a(fn_owner);
    t.fn_local_from = a(local_from);
    t.local_names = a(locals);
    t.local_regs = a(regs);
    t.local_boxed = a(boxed);
    t.class_attrs_fn = a(attrs_fn);
    t.getters = a(getters);
    t.setters = a(setters);
    t.constants = a(konst);
    t.masks[1] = 0x3;
    t.start = 0;
    // Has to agree with the number of global names; a second name with this count still at 1 is
    // refused.
    t.global_count = 1;
    t.fallback_function = 0;
    // Cells per class in dispatch, here one for each of the two names. One class times 2 gives the
    // 2 cells in the table, so a third cell makes the size wrong.
    t.dispatch_width = 2;
    t.failed_own_body = 1;
    return t;
  }
};

// Keeps the image bytes and the arena alive as long as the tables read from them, so a test can
// look at the tables after write_and_read has returned. The destructor gives back both.
struct Read {
  ErrorCode error = ErrorCode::Ok;
  ImageTables tables;
  std::string notes;
  ImageBuffer buffer = make_image_buffer(runtime_allocator());
  Arena arena = make_arena(runtime_allocator());
  ~Read() {
    arena_deinit(arena);
    free_image_buffer(buffer);
  }
};

// Expects the build and the program part to succeed even for a damaged Sample, because build_image
// writes bad indices as they are and the body reader is what must refuse them. The body's error is
// left in result for the caller to judge.
void write_and_read(Sample& sample, Read& result) {
  ImageBuffer& buffer = result.buffer;
  ImageProgram program;
  program.typed_path = "main.zuze";
  program.real_path = "/w/main.zuze";
  EXPECT_EQ(build_image(buffer, BuildIdentity{1, 2}, nullptr, 0, program, sample.tables()), ErrorCode::Ok);
  // Set up by hand over the buffer, with no file on disk. It only borrows the bytes, which Read
  // frees, so it is not passed to release_image_file.
  ImageFile file;
  file.bytes = buffer.bytes;
  file.length = buffer.length;
  std::memcpy(&file.header, buffer.bytes, sizeof file.header);
  ImageReader reader = image_file_body_reader(file);
  Arena& arena = result.arena;
  ImageProgram back;
  // Runs before read_image_body on the same reader, as the program part is read ahead of the
  // tables.
  EXPECT_EQ(read_image_program(reader, arena_allocator(arena), &back), ErrorCode::Ok);
  EXPECT_EQ(back.real_path, "/w/main.zuze");
  // Turned on after the program part is read, so the captured text holds the notes of the body
  // alone.
  env_settings().image_notes = true;
  testing::internal::CaptureStderr();
  result.error = read_image_body(&result.tables, arena_allocator(arena), reader, file.header);
  result.notes = testing::internal::GetCapturedStderr();
  env_settings().image_notes = false;
}

TEST(ImageFile, RoundTrip) {
  Sample sample;
  Read read;
  write_and_read(sample, read);
  // Stops the test on failure, since the lines below index into tables that are only filled by a
  // successful read.
  ASSERT_EQ(read.error, ErrorCode::Ok) << read.notes;
  const ImageTables& t = read.tables;
  EXPECT_EQ(t.code.count, 4u);
  EXPECT_EQ(t.code.items[1], sample.code[1]);
  EXPECT_EQ(t.dispatch.count, 2u);
  EXPECT_EQ(t.dispatch.items[0], 1u);
  // The image stores dispatch as index and value pairs for the filled cells, so this cell has no
  // pair in the file and must come back as 0.
  EXPECT_EQ(t.dispatch.items[1], 0u);
  EXPECT_EQ(t.method_entries.items[0].entry, 2u);
  EXPECT_EQ(t.names.items[1], "x");
  EXPECT_EQ(t.local_names.items[1], "this");
  EXPECT_EQ(t.constants.items[1].payload, 8u);
  EXPECT_EQ(t.masks[1], 3u);
  EXPECT_EQ(t.dispatch_width, 2u);
  EXPECT_TRUE(t.failed_own_body);
  EXPECT_FALSE(t.unusable);
}

TEST(ImageFile, TablesThatPointOutsideAreRefused) {
  // Most rows go one step past a limit. With four instructions a jump to 3 is good and 4 is not; a
  // call window ends at 256, so bcall with 200 and 57 reaches 257 and is refused.
  struct Row {
    const char* label;
    // Runs on a fresh Sample before its tables are taken, so it may resize vectors as well as
    // change entries. The row that empties code empties its three parallel tables too, so their
    // lengths still agree and the start at 0 is what lies outside.
    std::function<void(Sample&)> damage;
    // Compared whole, so a row passes only if the intended check refuses the image and no other
    // note is printed.
    const char* note;
  } rows[] = {
      {"jump past the code", [](Sample& s) { s.code[1] = word(Opcode::jmp, 4); }, "image: inconsistent instruction operand\n"},
      {"negative jump", [](Sample& s) { s.code[1] = word(Opcode::jmp, -1); }, "image: inconsistent instruction operand\n"},
      {"constant past the pool", [](Sample& s) { s.code[0] = word(Opcode::loadk, 2); },
       "image: inconsistent instruction operand\n"},
      {"unknown opcode", [](Sample& s) { s.code[3] = 200; }, "image: inconsistent instruction\n"},
      {"function entry past the code", [](Sample& s) { s.fn_entry[1] = 4; }, "image: inconsistent function entries\n"},
      {"file index past the files", [](Sample& s) { s.files[2] = 1; }, "image: inconsistent file indices\n"},
      {"class parent past the classes", [](Sample& s) { s.class_parent[0] = 1; },
       "image: inconsistent class references\n"},
      {"dispatch value past the methods", [](Sample& s) { s.dispatch[1] = 2; }, "image: inconsistent dispatch values\n"},
      {"method entry past the code", [](Sample& s) { s.methods[0].entry = 9; }, "image: inconsistent methods\n"},
      {"locals out of order", [](Sample& s) { s.local_from = {0, 2, 1}; }, "image: inconsistent locals\n"},
      {"attribute slot past the object", [](Sample& s) { s.attrs[0].slot = 1; }, "image: inconsistent attribute slots\n"},
      {"start past the code", [](Sample& s) { s.code.resize(0); s.lines.resize(0); s.files.resize(0); s.fn_of.resize(0); },
       "image: inconsistent instruction tables\n"},
      {"dispatch of another width", [](Sample& s) { s.dispatch.push_back(0); }, "image: inconsistent dispatch size\n"},
      {"globals against their names", [](Sample& s) { s.globals.push_back("q"); }, "image: inconsistent globals\n"},
      // Operands that index without a table of their own.
      {"attribute slot operand past the widest class", [](Sample& s) { s.code[2] = word(Opcode::sattr, 1); },
       "image: inconsistent instruction operand\n"},
      {"borrowed attribute slot past the widest class", [](Sample& s) { s.code[2] = word(Opcode::gattrw, -1); },
       "image: inconsistent instruction operand\n"},
      {"trap cause past the window", [](Sample& s) { s.code[2] = word(Opcode::trap, 257); },
       "image: inconsistent instruction operand\n"},
      {"builtin arguments past the window", [](Sample& s) { s.code[2] = word(Opcode::bcall, 1, 0, 200, 57); },
       "image: inconsistent instruction operand\n"},
      {"named call arguments past the window", [](Sample& s) { s.code[2] = word(Opcode::ncall, 0, 0, 255, 2); },
       "image: inconsistent instruction operand\n"},
      {"cleared registers past the window", [](Sample& s) { s.code[2] = word(Opcode::dvclr, 0, 255, 2); },
       "image: inconsistent instruction operand\n"},
      {"a list's room past the program", [](Sample& s) { s.code[2] = word(Opcode::vnew, 65537); },
       "image: inconsistent instruction operand\n"},
      {"call mask slot past the table", [](Sample& s) { s.code[2] = word(Opcode::call, 2, 0, 2, 64); },
       "image: inconsistent instruction operand\n"},
      {"call mask slot of another function", [](Sample& s) { s.code[2] = word(Opcode::call, 2, 0, 2, 0); },
       "image: inconsistent call mask slot\n"},
      {"call mask slot with another frame", [](Sample& s) { s.code[2] = word(Opcode::call, 2, 0, 3, 1); },
       "image: inconsistent call mask slot\n"},
      // Sizes and ids in the class tables.
      {"more slots than attributes", [](Sample& s) { s.slots[0] = 0x7FFFFFFF; }, "image: inconsistent attribute slots\n"},
      {"method mask id past 63", [](Sample& s) { s.methods[0].mask_id = 64; }, "image: inconsistent methods\n"},
      {"method mask id of another function", [](Sample& s) { s.methods[0].mask_id = 0; },
       "image: inconsistent method mask ids\n"},
      {"method mask id past the functions", [](Sample& s) { s.methods[0].mask_id = 2; },
       "image: inconsistent method mask ids\n"},
  };
  for (const Row& row : rows) {
    Sample sample;
    row.damage(sample);
    Read read;
    write_and_read(sample, read);
    EXPECT_EQ(read.error, ErrorCode::Corrupt) << row.label;
    EXPECT_EQ(read.notes, row.note) << row.label;
  }
}

// The same operands at their limits are taken.
TEST(ImageFile, OperandsAtTheirLimitsAreTaken) {
  // Each is the accepted neighbour of a refused row: bcall 200 + 56, ncall 255 + 1 and dvclr 255 +
  // 1 all end at 256. The last call has mask slot 255, which names no slot, so its frame of 9 is
  // not held against function 0's frame of 3.
  const uint64_t words[] = {
      word(Opcode::gattr, 0),         word(Opcode::sattr, 0),        word(Opcode::trap, 256),
      word(Opcode::trap, 0),          word(Opcode::bcall, 1, 0, 200, 56), word(Opcode::ncall, 0, 0, 255, 1),
      word(Opcode::dvclr, 0, 255, 1), word(Opcode::vnew, 65536),     word(Opcode::call, 2, 0, 2, 1),
      word(Opcode::call, 0, 0, 9, 255),
  };
  for (uint64_t w : words) {
    Sample sample;
    sample.code[2] = w;
    Read read;
    write_and_read(sample, read);
    // The opcode is the low byte of the word, so the cast is enough to name it.
    EXPECT_EQ(read.error, ErrorCode::Ok) << opcode_name(uint8_t(w)) << ": " << read.notes;
  }
  Sample sample;
  // As in a call, 255 means no mask id and is exempt from both the limit of 63 and the match with
  // the function.
  sample.methods[0].mask_id = 255;
  Read read;
  write_and_read(sample, read);
  EXPECT_EQ(read.error, ErrorCode::Ok) << read.notes;
}

// The Sample holds the full table and the pairs are made during the build, so a bad pair index has
// to be patched into the finished bytes.
TEST(ImageFile, DispatchIndexPastTheTable) {
  Sample sample;
  ImageBuffer buffer = make_image_buffer(runtime_allocator());
  ImageProgram program;
  ASSERT_EQ(build_image(buffer, BuildIdentity{1, 2}, nullptr, 0, program, sample.tables()), ErrorCode::Ok);
  // The one pair of the sparse index: its index becomes T (2).
  const char pair[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  uint8_t* at = nullptr;
  // Starts behind the 64-byte header and looks for the dispatch table by its content: the cell
  // count 2, the pair count 1, then the pair itself, index 0 with value 1.
  for (uint64_t i = 64; i + 8 <= buffer.length; i += 8) {
    uint64_t t, p;
    std::memcpy(&t, buffer.bytes + i, 8);
    std::memcpy(&p, buffer.bytes + i + 8, 8);
    if (t == 2 && p == 1 && std::memcmp(buffer.bytes + i + 16, pair, 8) == 0) {
      at = buffer.bytes + i + 16;
      break;
    }
  }
  ASSERT_NE(at, nullptr);
  // Changes the low byte of the index, making it 2 where a table of two cells allows 0 and 1.
  at[0] = 2;
  // The note gives the position after the 8-byte pair, counted from the start of the image with
  // its header.
  uint64_t pos = uint64_t(at - buffer.bytes) + 8;
  ImageFile file;
  file.bytes = buffer.bytes;
  file.length = buffer.length;
  std::memcpy(&file.header, buffer.bytes, sizeof file.header);
  ImageReader reader = image_file_body_reader(file);
  Arena arena = make_arena(runtime_allocator());
  ImageProgram back;
  ASSERT_EQ(read_image_program(reader, arena_allocator(arena), &back), ErrorCode::Ok);
  ImageTables tables;
  env_settings().image_notes = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_image_body(&tables, arena_allocator(arena), reader, file.header), ErrorCode::Corrupt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "image: dispatch index 2 of 2 at byte " + std::to_string(pos) + "\n");
  env_settings().image_notes = false;
  arena_deinit(arena);
  free_image_buffer(buffer);
}

// Opening an image file: only a private regular file is read, its header
// alone first, and a file of another length than its header gives is
// refused before the rest is read.
TEST(ImageFile, OpeningTakesOnlyAPrivateFileOfItsOwnLength) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/vesk-image-open-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name, path = folder + "/0123456789abcdef.veski";
  Sample sample;
  ImageBuffer buffer = make_image_buffer(runtime_allocator());
  ImageProgram program;
  ASSERT_EQ(build_image(buffer, BuildIdentity{1, 2}, nullptr, 0, program, sample.tables()), ErrorCode::Ok);
  // A copy of the whole image, so the buffer can be freed at once and each row can write the same
  // file anew.
  const std::string bytes(reinterpret_cast<const char*>(buffer.bytes), buffer.length);
  free_image_buffer(buffer);
  const uint64_t length = bytes.size();
  ASSERT_EQ(length % 16, 0u);
  struct Row {
    const char* label;
    // Spoils a good file that has just been written with mode 0600; the first row leaves it alone
    // to show that such a file opens.
    std::function<void()> make;
    ImageOpen outcome;
    // A string built at run time, since the notes contain the path and the image's length. The cut
    // row loses 16 bytes: behind the 64-byte header length - 64 are wanted and length - 80 are
    // there.
    std::string notes;
  } rows[] = {
      {"a private file", [] {}, ImageOpen::Opened, ""},
      {"writable by the group", [&] { ::chmod(path.c_str(), 0620); }, ImageOpen::NotPrivate,
       "image: " + path + " is not private to this user; not used\n"},
      {"writable by all", [&] { ::chmod(path.c_str(), 0666); }, ImageOpen::NotPrivate,
       "image: " + path + " is not private to this user; not used\n"},
      {"a pipe", [&] { ::unlink(path.c_str()); ::mkfifo(path.c_str(), 0600); }, ImageOpen::Missing,
       "image: no image at " + path + "\n"},
      {"cut inside its body", [&] { ::truncate(path.c_str(), off_t(length - 16)); }, ImageOpen::Damaged,
       "image: short read at 64: wanted " + std::to_string(length - 64) + ", got " + std::to_string(length - 80) +
           "\nimage: unreadable at byte 64: Corrupt\n"},
      // Sparse: four gigabytes that take no room and are never read.
      {"grown to four gigabytes", [&] { ::truncate(path.c_str(), off_t(4) << 30); }, ImageOpen::Damaged,
       "image: inconsistent file length\nimage: unreadable at byte " + std::to_string(length) + ": Corrupt\n"},
      {"shorter than a header", [&] { ::truncate(path.c_str(), 40); }, ImageOpen::Short,
       "image: short read at 0: wanted 64, got 40\n"},
  };
  // Removes the old file first, as the pipe row leaves a pipe at this path and opening that for
  // writing would wait for a reader.
  for (const Row& row : rows) {
    ::unlink(path.c_str());
    {
      // The inner block closes the stream, so all bytes are on disk before the row changes the
      // mode or the length.
      std::ofstream out(path, std::ios::binary);
      out << bytes;
    }
    ::chmod(path.c_str(), 0600);
    row.make();
    ImageFile file;
    env_settings().image_notes = true;
    testing::internal::CaptureStderr();
    // Uses the identity the image was built with, so a refusal comes from the file's state and not
    // from another build.
    ImageOpen outcome = open_image_file(path, BuildIdentity{1, 2}, &file);
    std::string notes = testing::internal::GetCapturedStderr();
    env_settings().image_notes = false;
    EXPECT_EQ(int(outcome), int(row.outcome)) << row.label;
    EXPECT_EQ(notes, row.notes) << row.label;
    // Only an opened file has bytes to compare and to release. They start with the header, so the
    // whole image is compared.
    if (outcome == ImageOpen::Opened) {
      EXPECT_EQ(file.length, length);
      EXPECT_EQ(std::memcmp(file.bytes, bytes.data(), length), 0);
      release_image_file(file);
    }
  }
  // A file of another user is not read either (only root can make one here).
  if (::geteuid() == 0) {
    ::unlink(path.c_str());
    {
      std::ofstream out(path, std::ios::binary);
      out << bytes;
    }
    ::chmod(path.c_str(), 0600);
    // The mode stays 0600, so the owner alone is the reason for the refusal.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ImageFile file;
    EXPECT_EQ(int(open_image_file(path, BuildIdentity{1, 2}, &file)), int(ImageOpen::NotPrivate));
  }
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace vesk
