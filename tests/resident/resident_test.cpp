// The resident program in one process: name lookup over the builder, and an
// install that cannot have its memory leaving the running program exactly
// as it was (all or nothing), for every allocation it makes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "image/prefix.h"
#include "platform/alloc_failures.h"
#include "platform/allocator.h"
#include "resident/resident.h"
#include "resident/resident_internal.h"
#include "tests/resident/resident_program_test.h"
#include "vm/vm.h"

namespace vesk {
namespace {

// --- Name lookup -------------------------------------------------------------

struct LookupBuilder {
  Arena arena = make_arena(runtime_allocator());
  ProgramBuilder b;
  LookupBuilder() { start_run_builder(b, arena_allocator(arena)); }
  ~LookupBuilder() { arena_deinit(arena); }
  void function(std::string_view name, bool method = false) {
    FunctionRecord f;
    f.name = name;
    if (method) f.class_index = Optional<uint16_t>::of(0);
    ASSERT_TRUE(b.functions.push(b.allocator, f));
  }
};

TEST(ResidentNameLookup, FirstDefinitionWinsAndMethodsAreNeverFound) {
  LookupBuilder l;
  l.function("Area", true);
  l.function("area");
  l.function("AREA");
  l.function("other");
  struct Case {
    std::string_view name;
    uint32_t found;
  };
  const Case cases[] = {{"area", 1}, {"Area", 1}, {"aREA", 1}, {"other", 3}, {"missing", kNoIndex}, {"", kNoIndex}};
  for (const Case& c : cases) EXPECT_EQ(lookup_program_function(l.b, c.name), c.found) << c.name;
  // Records added later are offered to the index at the next lookup.
  l.function("late");
  EXPECT_EQ(lookup_program_function(l.b, "LATE"), 4u);
  // A name longer than the stack buffer takes the allocated path.
  std::string long_name(300, 'x');
  l.function(long_name);
  std::string upper(300, 'X');
  EXPECT_EQ(lookup_program_function(l.b, upper), 5u);
}

TEST(ResidentNameLookup, QualifiedNamesMapToTheirMethodPartInternedBefore) {
  const std::string_view names[] = {"area", "Shape::Area", "Shape::", "@@main", "::area", "Box::size", "size"};
  LookupBuilder l;
  for (uint32_t i = 0; i < 7; ++i) {
    std::string lowered(names[i]);
    for (char& c : lowered) c = ascii_lower(c);
    auto* key = static_cast<char*>(l.b.allocator.alloc(lowered.size() + 1, 0));
    std::memcpy(key, lowered.data(), lowered.size());
    ASSERT_TRUE(l.b.name_ids.put(l.b.allocator, std::string_view(key, lowered.size()), i));
  }
  const uint32_t expected[] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(split_method_name(l.b, names, i), expected[i]) << names[i];
}

TEST(ResidentNameLookup, AdmittedNamesBindToTheNewestVersionOrTheirClass) {
  LookupBuilder l;
  l.function("calc::add");   // 0, replaced by 2, which 3 replaces
  l.function("calc::sub");   // 1
  l.function("calc::add");   // 2
  l.function("calc::add");   // 3
  l.b.functions[0].replaced_by = Optional<uint32_t>::of(2);
  l.b.functions[2].replaced_by = Optional<uint32_t>::of(3);
  ClassRecord point;
  point.name = "calc::Point";
  point.index = 0;
  ClassRecord box;
  box.name = "calc::Box";
  box.index = 1;
  ASSERT_TRUE(l.b.classes.push(l.b.allocator, point));
  ASSERT_TRUE(l.b.classes.push(l.b.allocator, box));
  const AdmittedName names[] = {
      {"CALC::ADD", 0, 0},   // a function: the end of its replacement chain
      {"calc::sub", 1, 0},   // a function never replaced
      {"calc::box", 2, 1},   // a class, by its index
      {"calc::gone", 3, 0},  // found nowhere: the entry stays
      {"calc::Point", 4, 0}, // a class name asked for as a function: nothing
      {"calc::sub", 9, 0},   // an id beyond the table: nothing
  };
  int32_t name_fn[6] = {-1, -1, -1, 7, -1, -1};
  int32_t name_cls[6] = {-1, -1, -1, -1, -1, -1};
  resolve_admitted_names(names, 6, l.b, name_fn, 6, name_cls, 6);
  const int32_t want_fn[6] = {3, 1, -1, 7, -1, -1};
  const int32_t want_cls[6] = {-1, -1, 1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(name_fn[i], want_fn[i]) << i;
    EXPECT_EQ(name_cls[i], want_cls[i]) << i;
  }
}

// --- Install: all or nothing ------------------------------------------------

// What the running program looks like from the machine's side.
struct ProgramShape {
  uint64_t code = 0, names = 0, functions = 0, locals = 0, globals = 0, constants = 0, files = 0, classes = 0;
  uint64_t admitted = 0, instruction_count = 0, function_count = 0, source_entries = 0;
  bool operator==(const ProgramShape&) const = default;
};

ProgramShape shape_of(const VmState& vm) {
  const ResidentState& s = resident_state();
  return ProgramShape{vm.code_length,        vm.names.length,       vm.fn_names.length,
                      vm.local_names.length, vm.globals_length,     konst_pool().count,
                      vm.file_names.length,  program_tables().class_slots.length,
                      s.admitted_count,      s.instruction_count,   s.function_count,
                      s.source_entries.count};
}

class ResidentInstall : public ResidentProgramTest {
 protected:
  // These tests starve installs of memory on purpose; the self-checks would
  // stop the process when they cannot serialise the program.
  ResidentInstall() : ResidentProgramTest("resident_test_", false) {}
};

TEST_F(ResidentInstall, AnInstallThatCannotHaveItsMemoryChangesNothing) {
  std::string first = write("first.zuze", "x = 1\nfunc twice n\n  return n * 2\n");
  std::string second = write("second.zuze",
                             "y = twice(3) + x\n"
                             "func thrice n\n  tripled = n * 3\n  return tripled\n"
                             "class Box\n  side = 2\n");
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;

  AllocatorRef saved = runtime_allocator();
  bool installed = false;
  uint64_t failures = 0;
  for (uint64_t fail_at = 1; fail_at < 400 && !installed; ++fail_at) {
    ProgramShape before = shape_of(vm_);
    Admission* admission = nullptr;
    ASSERT_EQ(create_admission(second, nullptr, 0, 1, &admission), ErrorCode::Ok);
    ASSERT_EQ(admit_unit(*admission), ErrorCode::Ok);
    ASSERT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
    FailingAllocator failing{saved, 0, fail_at};
    runtime_allocator() = AllocatorRef{&failing, &kFailingHooks};
    ErrorCode error = install_admission(*admission, quiet);
    runtime_allocator() = saved;
    ASSERT_EQ(error, ErrorCode::Ok);
    if (admission->finished_answer.empty()) {
      installed = true;
    } else {
      ++failures;
      EXPECT_NE(admission->finished_answer.find("OutOfMemory"), std::string_view::npos) << admission->finished_answer;
      EXPECT_EQ(shape_of(vm_), before) << "allocation " << fail_at;
    }
    destroy_admission(admission);
  }
  EXPECT_TRUE(installed);
  EXPECT_GT(failures, 10u);
  // The installed program runs what both files defined.
  std::string third = write("third.zuze", "list = [1, 2, 3]\nz = thrice(y) + len(list)\n");
  ASSERT_EQ(admit_file(third, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  uint64_t z = 0;
  for (uint64_t g = 0; g < program_tables().global_names.length; ++g) {
    if (program_tables().global_names[g] == "z") z = g;
  }
  ASSERT_EQ(vm_.globals[z].tag, ValueTag::Integer);
  EXPECT_EQ(vm_.globals[z].payload, uint64_t(3 * (2 * 3 + 1) + 3));
}

TEST_F(ResidentInstall, CodeTextTakesItsDialectAndItsNamesFromTheGivenName) {
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  // The same text: a plain name is Ziri, a name ending in ".vesk" Vantra,
  // whose type letters refuse it; the answer shows the given name.
  const std::string_view code = "bad = 1\n";
  ASSERT_EQ(admit_file("plain", &code, 0, quiet, &answer), ErrorCode::Ok);
  EXPECT_TRUE(answer.empty()) << answer;
  ASSERT_EQ(admit_file("strict.vesk", &code, 0, quiet, &answer), ErrorCode::Ok);
  EXPECT_EQ(answer,
            "Error : not admitted: strict.vesk: 1 statement(s) do not compile -- strict.vesk:1 in @@main: a name "
            "begins with its type's letter -- `bad` has none; written `bad`");
  EXPECT_EQ(resident_state().code_count, 1u);
  EXPECT_EQ(resident_state().refused_count, 1u);
  // The machine knows the admitted code by its given name.
  ASSERT_EQ(vm_.file_names.length, 1u);
  EXPECT_EQ(vm_.file_names[0], "plain");
  // A function the program holds, admitted again as code: refused by name.
  const std::string_view twice = "func twice n\n  return n * 2\n";
  ASSERT_EQ(admit_file("one", &twice, 0, quiet, &answer), ErrorCode::Ok);
  EXPECT_TRUE(answer.empty()) << answer;
  const std::string_view again = "func TWICE n\n  return n\n";
  ASSERT_EQ(admit_file("two", &again, 0, quiet, &answer), ErrorCode::Ok);
  EXPECT_EQ(answer,
            "Error : not admitted: two: function TWICE is already defined (Ziri: C22); replacefile and replacecode "
            "replace a running function");
  EXPECT_EQ(resident_state().code_count, 2u);
}

// The lengths of the resident builder's lists and index maps.
struct BuilderShape {
  uint64_t code = 0, lines = 0, call_patches = 0, names = 0, globals = 0, constants = 0, functions = 0, classes = 0;
  uint64_t name_ids = 0, text_constants = 0, global_index = 0, function_names = 0, natives = 0;
  bool operator==(const BuilderShape&) const = default;
};

BuilderShape builder_shape() {
  const ProgramBuilder& b = *resident_state().builder;
  return BuilderShape{b.code.count,          b.instruction_lines.count, b.call_patches.count,
                      b.names.count,         b.global_names_seen.count, b.constants.count,
                      b.functions.count,     b.classes.count,           b.name_ids.used,
                      b.text_constants.used, b.global_index.used,       b.function_name_index.used,
                      b.native_call_names.count};
}

int64_t global_named(std::string_view name) {
  for (uint64_t g = 0; g < program_tables().global_names.length; ++g) {
    if (program_tables().global_names[g] == name) return int64_t(g);
  }
  return -1;
}

TEST_F(ResidentInstall, AReleaseRestoresTheProgramToItsMarks) {
  std::string first = write("first.zuze", "held = \"start\"\nfunc twice n\n  return n * 2\n");
  // Long names too: their index entries must go with the rest.
  std::string second = write("second.zuze",
                             "held = \"a text of the second file\"\nmine = twice(4)\n"
                             "func a_rather_long_function_name_of_the_second_file n\n  return twice(n) + 1\n");
  InstallContext quiet;
  quiet.from_program = 1;
  const InstallContext command;  // as the resident command asks: no frames checked
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const ProgramShape program_before = shape_of(vm_);
  const BuilderShape builder_before = builder_shape();

  ASSERT_EQ(admit_file(second, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const ProgramShape program_admitted = shape_of(vm_);
  ASSERT_NE(builder_shape(), builder_before);
  const std::vector<uint64_t> code_admitted(reinterpret_cast<const uint64_t*>(vm_.code),
                                            reinterpret_cast<const uint64_t*>(vm_.code) + vm_.code_length);

  // Asked for by running code whose calling instruction, or a frame's
  // return, lies in the admission's code: refused, nothing changed.
  InstallContext running;
  running.from_program = 1;
  running.index = uint32_t(resident_state().instruction_count - 1);
  EXPECT_EQ(release_last_admission(second, running), "a frame of its code is running");
  running.index = 0;
  EXPECT_EQ(release_last_admission(second, running), std::string_view());
  EXPECT_EQ(builder_shape(), builder_before);
  ProgramShape expected = program_before;
  expected.admitted = program_admitted.admitted;  // admissions stay counted
  EXPECT_EQ(shape_of(vm_), expected);
  EXPECT_EQ(resident_state().released_count, 1u);
  EXPECT_EQ(resident_state().entries.count, 1u);
  EXPECT_EQ(lookup_program_function(*resident_state().builder, "a_rather_long_function_name_of_the_second_file"),
            kNoIndex);
  // The text the released file stored in an older global stays readable.
  int64_t held = global_named("held");
  ASSERT_GE(held, 0);
  ASSERT_EQ(vm_.globals[held].tag, ValueTag::Text);
  EXPECT_EQ(text_view(as_text(vm_.globals[held])), "a text of the second file");
  EXPECT_EQ(global_named("mine"), -1);

  // Admitted again, the file compiles to the same code and the same shape.
  ASSERT_EQ(admit_file(second, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  ProgramShape again = program_admitted;
  again.admitted += 1;
  EXPECT_EQ(shape_of(vm_), again);
  const std::vector<uint64_t> code_again(reinterpret_cast<const uint64_t*>(vm_.code),
                                         reinterpret_cast<const uint64_t*>(vm_.code) + vm_.code_length);
  EXPECT_EQ(code_again, code_admitted);
  int64_t mine = global_named("mine");
  ASSERT_GE(mine, 0);
  EXPECT_EQ(vm_.globals[mine].payload, 8u);

  // Both go again, newest first; then nothing is left to release.
  EXPECT_EQ(release_last_admission(first, command),
            "the program's last admission is " + second + ", and only the last can be released");
  EXPECT_EQ(release_last_admission(second, command), std::string_view());
  EXPECT_EQ(release_last_admission(first, command), std::string_view());
  EXPECT_EQ(vm_.code_length, 0u);
  EXPECT_EQ(release_last_admission(first, command), "nothing has been admitted");
}

// --- Compaction -------------------------------------------------------------

// The builder as the prefix format writes it: what a compaction must carry
// over byte for byte.
std::vector<uint8_t> serialised_builder() {
  const ResidentState& s = resident_state();
  std::vector<PrefixSource> sources;
  for (const SourceRecord& r : s.source_entries) sources.push_back(PrefixSource{r.path, r.size, r.hash});
  ImageBuffer buffer = make_image_buffer(runtime_allocator());
  EXPECT_EQ(write_program_image(buffer, BuildIdentity{7, 9}, sources.data(), sources.size(), s.recorded_names.items,
                                s.recorded_names.count, *s.builder),
            ErrorCode::Ok);
  std::vector<uint8_t> bytes(buffer.bytes, buffer.bytes + buffer.length);
  free_image_buffer(buffer);
  return bytes;
}

// The lengths of the builder without its lazily built indices (a compacted
// builder builds them again on use).
struct ListShape {
  uint64_t code, call_patches, names, globals, constants, functions, classes, name_ids, text_constants, natives;
  bool operator==(const ListShape&) const = default;
};

ListShape list_shape() {
  const ProgramBuilder& b = *resident_state().builder;
  return ListShape{b.code.count,      b.call_patches.count, b.names.count,    b.global_names_seen.count,
                   b.constants.count, b.functions.count,    b.classes.count,  b.name_ids.used,
                   b.text_constants.used, b.native_call_names.count};
}

// What a function record says, its lists read through (they must be
// readable memory after the old arena is gone).
std::string describe_functions() {
  std::string out;
  for (const FunctionRecord& f : resident_state().builder->functions) {
    out += std::string(f.name) + "(";
    for (Text p : f.param_names) out += std::string(p) + ",";
    out += ") locals:";
    for (const LocalRecord& l : f.locals) out += std::string(l.name) + "@" + std::to_string(l.reg) + ",";
    out += " entry " + std::to_string(f.entry) + " replaced " + std::to_string(f.replaced_by.present) + " kinds " +
           std::to_string(f.kinds_from_calls) + " callees " + std::to_string(f.direct_callees.count) + "\n";
  }
  return out;
}

TEST_F(ResidentInstall, ACompactionKeepsTheProgramAndAReleaseAfterItRestoresTheMarks) {
  std::string first = write("first.zuze", "held = \"start\"\nfunc twice n\n  return n * 2\n");
  std::string second = write("second.zuze",
                             "held = \"a text of the second file\"\nmine = twice(4)\n"
                             "func plus_one_of_twice n\n  return twice(n) + 1\n");
  std::string third = write("third.zuze", "other = plus_one_of_twice(10)\n");
  InstallContext quiet;
  quiet.from_program = 1;
  const InstallContext command;
  std::string_view answer;
  ResidentState& s = resident_state();
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const ListShape shape_first = list_shape();
  const std::string functions_first = describe_functions();
  const ProgramShape program_first = shape_of(vm_);
  ASSERT_EQ(admit_file(second, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const ListShape shape_second = list_shape();
  const std::string functions_second = describe_functions();
  const std::vector<uint8_t> bytes_second = serialised_builder();
  ASSERT_NE(shape_second, shape_first);

  // The program moves: a new arena and builder, the same program.
  const Arena* old_arena = s.program_arena;
  const ProgramBuilder* old_builder = s.builder;
  ASSERT_EQ(compact_program(s), ErrorCode::Ok);
  EXPECT_NE(s.program_arena, old_arena);
  EXPECT_NE(s.builder, old_builder);
  EXPECT_EQ(s.compaction_count, 1u);
  EXPECT_EQ(s.compaction_threshold, 2 * arena_bytes_in_use(*s.program_arena) + kCompactionFloor);
  EXPECT_EQ(list_shape(), shape_second);
  EXPECT_EQ(describe_functions(), functions_second);
  EXPECT_EQ(serialised_builder(), bytes_second);
  // Room ahead: the next admissions append without moving the big lists.
  EXPECT_GE(s.builder->code.capacity, s.builder->code.count + s.builder->code.count / 4 + 256);
  EXPECT_GE(s.builder->functions.capacity, s.builder->functions.count + s.builder->functions.count / 4 + 256);

  // An admission on top of the moved program finds what it holds.
  ASSERT_EQ(admit_file(third, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  int64_t other = global_named("other");
  ASSERT_GE(other, 0);
  EXPECT_EQ(vm_.globals[other].payload, 21u);
  ASSERT_EQ(compact_program(s), ErrorCode::Ok);
  EXPECT_EQ(s.compaction_count, 2u);

  // Releases of entries recorded before both moves put the records back.
  EXPECT_EQ(release_last_admission(third, command), std::string_view());
  EXPECT_EQ(list_shape(), shape_second);
  EXPECT_EQ(describe_functions(), functions_second);
  EXPECT_EQ(release_last_admission(second, command), std::string_view());
  EXPECT_EQ(list_shape(), shape_first);
  EXPECT_EQ(describe_functions(), functions_first);
  ProgramShape expected = program_first;
  expected.admitted = 3;
  EXPECT_EQ(shape_of(vm_), expected);
  EXPECT_EQ(lookup_program_function(*s.builder, "plus_one_of_twice"), kNoIndex);
  EXPECT_NE(lookup_program_function(*s.builder, "twice"), kNoIndex);

  // Admitted again, the second file compiles to what it did before the moves.
  ASSERT_EQ(admit_file(second, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  EXPECT_EQ(serialised_builder(), bytes_second);
  int64_t mine = global_named("mine");
  ASSERT_GE(mine, 0);
  EXPECT_EQ(vm_.globals[mine].payload, 8u);
  EXPECT_EQ(release_last_admission(second, command), std::string_view());
  EXPECT_EQ(release_last_admission(first, command), std::string_view());
  EXPECT_EQ(vm_.code_length, 0u);
}

TEST_F(ResidentInstall, ACompactionWithoutMemoryLeavesTheProgramWhereItWas) {
  std::string first = write("first.zuze", "held = \"start\"\nfunc twice n\n  return n * 2\n");
  std::string second = write("second.zuze", "mine = twice(4)\nfunc thrice n\n  return n * 3\n");
  InstallContext quiet;
  quiet.from_program = 1;
  const InstallContext command;
  std::string_view answer;
  ResidentState& s = resident_state();
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_EQ(admit_file(second, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const std::vector<uint8_t> bytes = serialised_builder();
  const std::string functions = describe_functions();
  bool compacted = false;
  uint64_t failures = 0;
  for (uint64_t fail_at = 1; fail_at < 2000 && !compacted; ++fail_at) {
    const Arena* arena = s.program_arena;
    const ProgramBuilder* builder = s.builder;
    const uint64_t threshold = s.compaction_threshold;
    set_allocation_failure(fail_at);
    ErrorCode error = compact_program(s);
    stop_allocation_failures();
    if (error == ErrorCode::Ok) {
      compacted = true;
      break;
    }
    ++failures;
    ASSERT_EQ(error, ErrorCode::OutOfMemory) << "allocation " << fail_at;
    EXPECT_EQ(s.program_arena, arena);
    EXPECT_EQ(s.builder, builder);
    EXPECT_EQ(s.compaction_threshold, threshold);
    EXPECT_EQ(s.compaction_count, 0u);
  }
  EXPECT_TRUE(compacted);
  EXPECT_GT(failures, 5u);
  EXPECT_EQ(s.compaction_count, 1u);
  EXPECT_EQ(serialised_builder(), bytes);
  EXPECT_EQ(describe_functions(), functions);
  EXPECT_EQ(release_last_admission(second, command), std::string_view());
  EXPECT_EQ(release_last_admission(first, command), std::string_view());
}

}  // namespace
}  // namespace vesk
