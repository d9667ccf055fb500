// The prefix file: a kept library's builder written and read back, the
// answers of a prefix that does not apply, and damaged files refused whole.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/core.h"
#include "compiler/unit_files.h"
#include "front/front.h"
#include "grammar/language.h"
#include "image/prefix.h"
#include "compiler/core.h"
#include "image/prefix_format.h"
#include "platform/env_settings.h"
#include "test_arena.h"
#include "vm/vm_state.h"

namespace vesk {
namespace {

const BuildIdentity kIdentity{123456, 789};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A library of two files compiled as the onto road compiles the files a
// main file loads, in a folder of its own.
struct KeptLibrary {
  test::TestHeap heap;
  std::string folder;
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::vector<std::string_view> names;
  std::vector<ParsedSource> parsed;
  std::vector<SourceNode> roots;
  std::vector<UnitFile> unit;
  std::vector<PrefixSource> sources;
  // A program of the forge home the library's declarations rest on.
  std::string tool_path;
  std::string tool_text = "# the forge\n";
  PrefixSource tool;
  TSParser* parser = nullptr;
  ProgramBuilder builder;
  Err compiled = Err::Unsupported;

  KeptLibrary() {
    char name[] = "/tmp/vesk-prefix-test-XXXXXX";
    EXPECT_NE(::mkdtemp(name), nullptr);
    folder = name;
    texts = {
        "load \"lib.zuze\"\nsee twice(4) + nl\n",
        "load \"util.zuze\"\ngreeting = \"hello\"\norigin = new Point { x = 1 y = 2 }\nsee greeting + nl\n"
        "func twice n\n  return helper(n) * 2\nfunc maker n\n  return func x { return x + n }\n"
        "class Point\n  x = 0 y = 0\n  func sum\n    return x + y\n  func getLabel\n    return \"pt\"\n"
        "class Point3 from Point\n  z = 0\n",
        "see \"util\" + nl\nfunc helper n\n  return n + 0.5\n",
    };
    const char* files[] = {"main.zuze", "lib.zuze", "util.zuze"};
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    for (size_t i = 0; i < texts.size(); ++i) {
      paths.push_back(folder + "/" + files[i]);
      write_file(paths[i], texts[i]);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      names.push_back(paths[i]);
      parsed.push_back(parse_zuze_source(heap.ref(), parser, texts[i], false));
      roots.push_back(SourceNode{ts_tree_root_node(parsed[i].tree), parsed[i].text});
      unit.push_back(UnitFile{parsed[i].text, names[i]});
      SourceFingerprint print = fingerprint_source(texts[i]);
      sources.push_back(PrefixSource{names[i], print.size, print.hash});
    }
    tool_path = folder + "/forge.vesk";
    write_file(tool_path, tool_text);
    SourceFingerprint print = fingerprint_source(tool_text);
    tool = PrefixSource{tool_path, print.size, print.hash};
    unit_file_table() = UnitFileTable{unit.data(), uint32_t(unit.size())};
    start_run_builder(builder, heap.ref());
    compiled = compile_library_files(builder, roots.data(), uint32_t(roots.size()));
  }
  ~KeptLibrary() {
    unit_file_table() = UnitFileTable{};
    for (size_t i = 0; i < parsed.size(); ++i) release_parsed_source(heap.ref(), parsed[i], texts[i]);
    ts_parser_delete(parser);
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string prefix_path() const { return folder + "/cache/lib0123456789abcdef.veskp"; }

  ErrorCode write(const std::string& path, const ProgramBuilder& b) {
    PrefixLoads loads;
    loads.forge_tools = &tool;
    loads.forge_tool_count = 1;
    return write_prefix(heap.ref(), path, kIdentity, sources.data(), sources.size(), names.data(), names.size(), b,
                        loads);
  }

  std::string serialise(const ProgramBuilder& b) {
    ImageBuffer buffer = make_image_buffer(heap.ref());
    EXPECT_EQ(write_program_image(buffer, kIdentity, sources.data(), sources.size(), names.data(), names.size(), b),
              ErrorCode::Ok);
    std::string bytes(reinterpret_cast<const char*>(buffer.bytes), buffer.length);
    free_image_buffer(buffer);
    return bytes;
  }
};

// Masks that no prefix of these tests writes.
void fill_masks_with_sentinel() {
  for (uint64_t& m : program_tables().mask_table) m = 0x5A5A5A5A5A5A5A5Aull;
}
bool masks_are_sentinel() {
  for (uint64_t m : program_tables().mask_table) {
    if (m != 0x5A5A5A5A5A5A5A5Aull) return false;
  }
  return true;
}

bool builder_is_empty(const ProgramBuilder& b) {
  return b.functions.count == 0 && b.classes.count == 0 && b.code.count == 0 && b.names.count == 0 &&
         b.constants.count == 0 && b.call_patches.count == 0 && !b.library_top_level.present;
}

// A heap that frees what it is given back and counts the blocks still
// held (the rest go when it does).
struct CountingHeap {
  std::unordered_set<void*> held;
  static void* alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
    uint64_t align = uint64_t(1) << (log2_align < 3 ? 3 : log2_align);
    void* p = std::aligned_alloc(align, (length + align - 1) / align * align + align);
    if (p != nullptr) static_cast<CountingHeap*>(context)->held.insert(p);
    return p;
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void release(void* context, void* block, uint64_t, uint8_t, uintptr_t) {
    if (static_cast<CountingHeap*>(context)->held.erase(block) == 1) std::free(block);
  }
  AllocatorRef ref() {
    static const AllocatorHooks hooks = {alloc, resize, remap, release};
    return AllocatorRef{this, &hooks};
  }
  uint64_t live() const { return held.size(); }
  CountingHeap() = default;
  CountingHeap(const CountingHeap&) = delete;
  ~CountingHeap() {
    for (void* p : held) std::free(p);
  }
};

// Reads prefix bytes from memory (no source check) into a fresh builder.
struct ReadBack {
  CountingHeap heap;
  ProgramBuilder builder;
  PrefixListing listing;
  PrefixRead answer = PrefixRead::NotApplying;
  ErrorCode error = ErrorCode::Ok;
  explicit ReadBack(const std::string& bytes, BuildIdentity identity = kIdentity) {
    start_run_builder(builder, heap.ref());
    ImageReader reader = image_memory_reader(bytes.data(), bytes.size());
    error = read_prefix(reader, heap.ref(), identity, false, builder, &listing, &answer);
  }
};

TEST(Prefix, TwoWritesOfOneBuilderAreTheSameBytes) {
  KeptLibrary lib;
  ASSERT_EQ(lib.compiled, Err::Ok);
  ASSERT_EQ(lib.write(lib.prefix_path(), lib.builder), ErrorCode::Ok);
  ASSERT_EQ(lib.write(lib.folder + "/cache/second.veskp", lib.builder), ErrorCode::Ok);
  std::string first = read_file(lib.prefix_path());
  std::string second = read_file(lib.folder + "/cache/second.veskp");
  ASSERT_GT(first.size(), kPrefixBodyStart);
  EXPECT_EQ(first, second);
  // The header: magic, version 5, the identity, three sources, the library's
  // top level; every padded item ends on a multiple of 16.
  PrefixHeader h;
  std::memcpy(&h, first.data(), sizeof h);
  EXPECT_EQ(std::memcmp(h.magic, "VSKPFX\0\0", 8), 0);
  EXPECT_EQ(h.version, 5u);
  EXPECT_EQ(h.identity_size, kIdentity.size);
  EXPECT_EQ(h.identity_time, kIdentity.time);
  EXPECT_EQ(h.source_count, 3u);
  EXPECT_EQ(h.has_library_top_level, 1u);
  EXPECT_EQ(first.size() % 16, 0u);
  // No temporary file is left beside it; the folder is private.
  struct stat info;
  ASSERT_EQ(::stat((lib.folder + "/cache").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Prefix, ReadBackHoldsTheBuilderAndWritesTheSameBytes) {
  KeptLibrary lib;
  ASSERT_EQ(lib.compiled, Err::Ok);
  ASSERT_EQ(lib.write(lib.prefix_path(), lib.builder), ErrorCode::Ok);
  fill_masks_with_sentinel();
  test::TestHeap heap;
  ProgramBuilder fresh;
  start_run_builder(fresh, heap.ref());
  PrefixListing listing;
  ASSERT_TRUE(load_prefix_file(heap.ref(), lib.prefix_path(), kIdentity, fresh, &listing));
  EXPECT_EQ(fresh.functions.count, lib.builder.functions.count);
  EXPECT_EQ(fresh.classes.count, lib.builder.classes.count);
  EXPECT_EQ(fresh.code.count, lib.builder.code.count);
  EXPECT_EQ(fresh.first_function, fresh.functions.count);
  EXPECT_EQ(fresh.classes_before, fresh.classes.count);
  EXPECT_EQ(fresh.first_instruction, fresh.code.count);
  EXPECT_EQ(fresh.first_call_patch, fresh.call_patches.count);
  ASSERT_TRUE(fresh.library_top_level.present);
  EXPECT_EQ(fresh.library_top_level.value, lib.builder.library_top_level.value);
  ASSERT_EQ(listing.sources.count, 3u);
  ASSERT_EQ(listing.recorded_names.count, 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listing.sources[i].path, lib.names[i]);
    EXPECT_EQ(listing.sources[i].size, lib.texts[i].size());
    EXPECT_EQ(listing.recorded_names[i], lib.names[i]);
  }
  ASSERT_EQ(listing.forge_tools.count, 1u);
  EXPECT_EQ(listing.forge_tools[0].path, lib.tool_path);
  EXPECT_EQ(listing.forge_tools[0].size, lib.tool_text.size());
  EXPECT_EQ(listing.forge_tools[0].fingerprint, lib.tool.fingerprint);
  // The maps are rebuilt: a name and a text constant are found again.
  uint16_t id = 0;
  EXPECT_NE(fresh.name_ids.find("twice"), nullptr);
  EXPECT_EQ(intern_name(fresh, "TWICE", &id), Err::Ok);
  EXPECT_EQ(fresh.names[id], "twice");
  EXPECT_NE(fresh.text_constants.find("hello"), nullptr);
  // The masks changed because the prefix applied.
  EXPECT_FALSE(masks_are_sentinel());
  EXPECT_EQ(lib.serialise(fresh), lib.serialise(lib.builder));
}

TEST(Prefix, APrefixThatDoesNotApplyLeavesNothing) {
  struct Case {
    const char* label;
    int change;  // 0 another build, 1 a source edited, 2 a source grown, 3 a source deleted, 4 no prefix file,
                 // 5 a forge program edited, 6 a forge program deleted
  } cases[] = {{"another build", 0}, {"edited", 1},     {"grown", 2},           {"deleted", 3},
               {"no prefix", 4},     {"forge edited", 5}, {"forge deleted", 6}};
  for (const Case& c : cases) {
    KeptLibrary lib;
    ASSERT_EQ(lib.compiled, Err::Ok);
    ASSERT_EQ(lib.write(lib.prefix_path(), lib.builder), ErrorCode::Ok);
    BuildIdentity identity = kIdentity;
    std::string util = lib.paths[2];
    if (c.change == 0) identity.time += 1;
    if (c.change == 1) write_file(util, "see \"utiL\" + nl\nfunc helper n\n  return n + 0.5\n");
    if (c.change == 2) write_file(util, lib.texts[2] + " ");
    if (c.change == 3) ::unlink(util.c_str());
    if (c.change == 4) ::unlink(lib.prefix_path().c_str());
    if (c.change == 5) write_file(lib.tool_path, "# the forge, edited\n");
    if (c.change == 6) ::unlink(lib.tool_path.c_str());
    fill_masks_with_sentinel();
    test::TestHeap heap;
    ProgramBuilder fresh;
    start_run_builder(fresh, heap.ref());
    PrefixListing listing;
    EXPECT_FALSE(load_prefix_file(heap.ref(), lib.prefix_path(), identity, fresh, &listing)) << c.label;
    EXPECT_TRUE(builder_is_empty(fresh)) << c.label;
    EXPECT_EQ(listing.sources.count, 0u) << c.label;
    EXPECT_TRUE(masks_are_sentinel()) << c.label;
    EXPECT_EQ(fresh.allocator.context, heap.ref().context) << c.label;
  }
}

TEST(Prefix, OtherFilesDoNotApplyWithoutAnError) {
  KeptLibrary lib;
  ASSERT_EQ(lib.compiled, Err::Ok);
  std::string bytes = lib.serialise(lib.builder);
  std::string image_magic = bytes;
  std::memcpy(&image_magic[0], "VSKIMG\0\0", 8);
  std::string other_version = bytes;
  other_version[8] = 4;
  for (const std::string& b : {image_magic, other_version, std::string(), bytes.substr(0, 40)}) {
    ReadBack r(b);
    EXPECT_EQ(r.error, ErrorCode::Ok);
    EXPECT_EQ(r.answer, PrefixRead::NotApplying);
    EXPECT_TRUE(builder_is_empty(r.builder));
  }
}

TEST(Prefix, DamagedOrCutShortIsRefusedWhole) {
  KeptLibrary lib;
  ASSERT_EQ(lib.compiled, Err::Ok);
  std::string bytes = lib.serialise(lib.builder);
  fill_masks_with_sentinel();
  // Any changed byte of the body, and the checksum itself, fail the checksum.
  for (uint64_t at = kPrefixChecksumAt; at < bytes.size(); at += 5) {
    std::string damaged = bytes;
    damaged[at] = char(damaged[at] ^ 0x10);
    ReadBack r(damaged);
    EXPECT_EQ(r.error, ErrorCode::Corrupt) << at;
    EXPECT_TRUE(builder_is_empty(r.builder)) << at;
    EXPECT_EQ(r.heap.live(), 0u) << at;
  }
  for (uint64_t length = kPrefixBodyStart; length < bytes.size(); length += 16) {
    ReadBack r(bytes.substr(0, length));
    EXPECT_NE(r.error, ErrorCode::Ok) << length;
    EXPECT_TRUE(builder_is_empty(r.builder)) << length;
    EXPECT_EQ(r.heap.live(), 0u) << length;
  }
  EXPECT_TRUE(masks_are_sentinel());
}

// A file that passes its checksum but lies about its counts or indices: each
// 8 bytes of the body in turn set to a large number, the checksum made to
// match. Nothing may crash, and a refusal leaves nothing behind.
TEST(Prefix, LiesBehindAGoodChecksumAreCaught) {
  KeptLibrary lib;
  ASSERT_EQ(lib.compiled, Err::Ok);
  std::string bytes = lib.serialise(lib.builder);
  uint64_t refused = 0;
  for (uint64_t at = kPrefixBodyStart; at + 8 <= bytes.size(); at += 8) {
    for (uint64_t lie : {uint64_t(0xFFFFFFFFFFFFull), uint64_t(0x7FFFFFFF), uint64_t(0x10000)}) {
      std::string forged = bytes;
      std::memcpy(&forged[at], &lie, 8);
      uint64_t sum = source_hash(forged.data() + kPrefixBodyStart, forged.size() - kPrefixBodyStart);
      std::memcpy(&forged[kPrefixChecksumAt], &sum, 8);
      ReadBack r(forged);
      if (r.answer != PrefixRead::Applies) {
        ++refused;
        EXPECT_TRUE(builder_is_empty(r.builder)) << at;
        EXPECT_EQ(r.heap.live(), 0u) << at;
      }
    }
  }
  // Most places hold a count, a length or an index.
  EXPECT_GT(refused, (bytes.size() - kPrefixBodyStart) / 8);
}

// Fields the reader takes as indices, each put out of its bounds in the
// builder before it is written (the checksum is then right): the file is
// refused whole.
TEST(Prefix, IndicesOutOfTheirBoundsAreRefused) {
  auto set_code = [](ProgramBuilder& b, Opcode op, uint8_t a, uint8_t b_, uint8_t c, int32_t d) {
    b.code[0] = encode_instruction(uint8_t(op), a, b_, c, d);
  };
  struct Row {
    const char* label;
    std::function<void(ProgramBuilder&)> damage;
  } rows[] = {
      {"attribute slot operand past the widest class",
       [](ProgramBuilder& b) {
         // The widest class (Point3) has three attributes.
         bool found = false;
         for (uint64_t& w : b.code) {
           if (instr_op(w) == uint8_t(Opcode::gattr) || instr_op(w) == uint8_t(Opcode::gattrw) ||
               instr_op(w) == uint8_t(Opcode::sattr)) {
             w = (w & 0xFFFFFFFFull) | uint64_t(3) << 32;
             found = true;
             break;
           }
         }
         EXPECT_TRUE(found);
       }},
      {"a function with another's mask slot", [](ProgramBuilder& b) { b.functions[1].mask_id = 0; }},
      {"an attribute slot past its class", [](ProgramBuilder& b) { b.classes[0].attributes[0].slot = 2; }},
      {"trap cause past the window", [&](ProgramBuilder& b) { set_code(b, Opcode::trap, 0, 0, 0, 300); }},
      {"builtin arguments past the window", [&](ProgramBuilder& b) { set_code(b, Opcode::bcall, 0, 250, 10, 1); }},
      {"cleared registers past the window", [&](ProgramBuilder& b) { set_code(b, Opcode::dvclr, 200, 100, 0, 0); }},
      {"a list's room past the library", [&](ProgramBuilder& b) { set_code(b, Opcode::vnew, 0, 0, 1, 1 << 20); }},
  };
  for (const Row& row : rows) {
    KeptLibrary lib;
    ASSERT_EQ(lib.compiled, Err::Ok);
    ASSERT_EQ(lib.builder.classes.count, 2u);
    ASSERT_EQ(lib.builder.classes[1].attributes.count, 3u);
    row.damage(lib.builder);
    ReadBack r(lib.serialise(lib.builder));
    EXPECT_EQ(r.error, ErrorCode::Corrupt) << row.label;
    EXPECT_TRUE(builder_is_empty(r.builder)) << row.label;
    EXPECT_EQ(r.heap.live(), 0u) << row.label;
  }
}

// A prefix file is read only when it is a private regular file; a pipe named
// like it is refused at once instead of waiting for a writer.
TEST(Prefix, OnlyAPrivateRegularFileIsRead) {
  struct Row {
    const char* label;
    int change;  // 0 writable by the group, 1 writable by all, 2 a pipe, 3 another owner
  } rows[] = {{"writable by the group", 0}, {"writable by all", 1}, {"a pipe", 2}, {"another owner", 3}};
  for (const Row& row : rows) {
    if (row.change == 3 && ::geteuid() != 0) continue;  // only root can give a file away
    KeptLibrary lib;
    ASSERT_EQ(lib.compiled, Err::Ok);
    ASSERT_EQ(lib.write(lib.prefix_path(), lib.builder), ErrorCode::Ok);
    const std::string path = lib.prefix_path();
    std::string note = "image: " + path + " is not private to this user; not used\n";
    if (row.change == 0) ::chmod(path.c_str(), 0620);
    if (row.change == 1) ::chmod(path.c_str(), 0666);
    if (row.change == 2) {
      ::unlink(path.c_str());
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      note = "image: no prefix at " + path + "\n";
    }
    if (row.change == 3) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    fill_masks_with_sentinel();
    test::TestHeap heap;
    ProgramBuilder fresh;
    start_run_builder(fresh, heap.ref());
    PrefixListing listing;
    env_settings().image_notes = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_prefix_file(heap.ref(), path, kIdentity, fresh, &listing)) << row.label;
    std::string notes = testing::internal::GetCapturedStderr();
    env_settings().image_notes = false;
    EXPECT_EQ(notes, note) << row.label;
    EXPECT_TRUE(builder_is_empty(fresh)) << row.label;
    EXPECT_TRUE(masks_are_sentinel()) << row.label;
  }
}

}  // namespace
}  // namespace vesk
