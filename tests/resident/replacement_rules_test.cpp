// The rules that judge a class replacement, and the install of a replaced
// class that gains attributes: the objects made before it read the gained
// attributes' starting values, and an install that cannot have its memory
// leaves the program as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/compiler.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "resident/resident_internal.h"
#include "tests/resident/resident_program_test.h"
#include "vm/vm.h"

namespace vesk {
namespace {

// Checks the rules on hand-made records, and whole admissions on a live program. The rule tests
// that need records fill a builder backed by one arena and pass it, or records from it, straight
// to the rule functions. The fixture tests write small source files, admit them, and read back the
// program tables, the builder and the globals. Two of them swap the process-wide runtime allocator
// for one that fails from a chosen request on, so it has to be put back before an assertion can
// leave the test.
struct RulesBuilder {
  Arena arena = make_arena(runtime_allocator());
  ProgramBuilder b;
  RulesBuilder() { start_run_builder(b, arena_allocator(arena)); }
  // The records' lists were pushed through the arena's allocator, so this one call releases them
  // together; nothing read from the builder may outlive it.
  ~RulesBuilder() { arena_deinit(arena); }
  // The returned index is what klass() takes in its method list. A method is marked as belonging
  // to class 0 whether or not that class exists yet, so the mark alone does not put it in any
  // class's list.
  uint32_t function(std::string_view name, std::initializer_list<std::string_view> params, bool method) {
    FunctionRecord f;
    f.name = name;
    for (std::string_view p : params) EXPECT_TRUE(f.param_names.push(b.allocator, p));
    if (method) f.class_index = Optional<uint16_t>::of(0);
    EXPECT_TRUE(b.functions.push(b.allocator, f));
    return uint32_t(b.functions.count - 1);
  }
  // The index is the class count before the push, so a parent has to be made before its child: Top
  // gets 0, Middle 1 and Lone 2 in the init test.
  uint16_t klass(std::string_view name, std::initializer_list<uint32_t> methods, Optional<uint16_t> parent = {}) {
    ClassRecord k;
    k.name = name;
    k.index = uint16_t(b.classes.count);
    k.parent = parent;
    for (uint32_t m : methods) EXPECT_TRUE(k.methods.push(b.allocator, m));
    EXPECT_TRUE(b.classes.push(b.allocator, k));
    return k.index;
  }
};

// The rows pin down that the receiver is matched by exact case and only in methods: "This" counts
// as a parameter, while a second "this" is left out too, so {"this", "this", "a"} gives 1.
TEST(ReplacementRules, ParametersAreCountedWithoutTheReceiver) {
  RulesBuilder r;
  struct Row {
    std::initializer_list<std::string_view> params;
    bool method;
    uint64_t expected;
  };
  // A method record holds the receiver "this" first; a plain function's
  // first parameter counts whatever its name.
  const Row rows[] = {
      {{}, false, 0},
      {{"this"}, false, 1},
      {{"this", "a"}, false, 2},
      {{"this"}, true, 0},
      {{"this", "a", "b"}, true, 2},
      {{"This", "a"}, true, 2},
      {{"this", "this", "a"}, true, 1},
      {{"this", "This", "a"}, true, 2},
  };
  for (const Row& row : rows) {
    // The builder starts empty and gains one function per row, so the index shown on a failure is
    // also the row's number.
    uint32_t f = r.function("m", row.params, row.method);
    EXPECT_EQ(count_params_without_this(r.b.functions[f]), row.expected) << "function " << f;
  }
}

// The search takes a parent, a method list and that list's length. "INIT" has to match whatever
// its case, and "initial" must not match by its beginning.
TEST(ReplacementRules, AnInitIsFoundInTheListOrUpTheParentChain) {
  RulesBuilder r;
  uint32_t init = r.function("INIT", {"this"}, true);
  uint32_t other = r.function("initial", {"this"}, true);
  uint32_t show = r.function("show", {"this"}, true);
  uint16_t top = r.klass("Top", {init});
  uint16_t middle = r.klass("Middle", {show}, Optional<uint16_t>::of(top));
  uint16_t lone = r.klass("Lone", {other});
  const uint32_t own[] = {show, other};
  const uint32_t with_init[] = {other, init};
  EXPECT_FALSE(has_init_in_line(r.b, {}, own, 2));
  EXPECT_TRUE(has_init_in_line(r.b, {}, with_init, 2));
  // Neither the list nor Middle holds an init, so the answer is true only if the walk goes on from
  // Middle to Top.
  EXPECT_TRUE(has_init_in_line(r.b, Optional<uint16_t>::of(middle), own, 2));  // the grandparent's
  EXPECT_FALSE(has_init_in_line(r.b, Optional<uint16_t>::of(lone), own, 2));
  // A parent chain that comes round ends.
  r.b.classes[lone].parent = Optional<uint16_t>::of(lone);
  // Lone is now its own parent. With a length of 0 the list adds nothing, so the result rests on
  // the walk alone, and a walk without an end condition would hang here.
  EXPECT_FALSE(has_init_in_line(r.b, Optional<uint16_t>::of(lone), own, 0));
}

TEST(ReplacementRules, AClassIsFoundByNameWithoutRegardToCase) {
  RulesBuilder r;
  r.klass("App::Point", {});
  r.klass("", {});
  r.klass("app::POINT", {});
  // Records 0 and 2 both match once case is ignored; the expected index 0 shows that the first one
  // wins.
  const ClassRecord* found = find_class_named(r.b.classes.items, r.b.classes.count, "APP::point");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 0);
  // An empty name is looked up like any other and finds the record whose name is empty, not the
  // first record.
  found = find_class_named(r.b.classes.items, r.b.classes.count, "");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 1);
  EXPECT_EQ(find_class_named(r.b.classes.items, r.b.classes.count, "App::Poin"), nullptr);
}

TEST(ReplacementRules, AWordingOf512BytesFitsAndOneMoreFails) {
  // "class " + name + ": the replacement adds an init where the class had
  // none; a `new " + name + "()` compiled for the old class calls none"
  const std::string_view fixed1 = "class ";
  const std::string_view fixed2 = ": the replacement adds an init where the class had none; a `new ";
  const std::string_view fixed3 = "()` compiled for the old class calls none";
  const uint64_t fixed = fixed1.size() + fixed2.size() + fixed3.size();
  for (uint64_t total : {uint64_t(511), uint64_t(512), uint64_t(513)}) {
    // Two names, their lengths adding up to what the fixed text leaves.
    uint64_t room = total - fixed;
    std::string name(room / 2, 'n');
    std::string text = std::string(fixed1) + name + std::string(fixed2) + name + std::string(fixed3);
    if (text.size() != total) continue;  // an odd room: skipped
    WordedReason w = word_added_init(name);
    // The text is compared only when it fits; for a wording that does not fit, the flag alone is
    // checked.
    EXPECT_EQ(w.fits, total <= 512) << total;
    if (w.fits) {
      EXPECT_EQ(w.text, text);
    }
  }
  std::string long_name(330, 'q');
  EXPECT_FALSE(word_layout_change(long_name, 1, "no parent", 0, "no parent").fits);
  WordedReason params = word_method_params_change("Tool", "use", 1, 2, 1);
  ASSERT_TRUE(params.fits);
  EXPECT_EQ(params.text, "method Tool.use takes 1 parameter(s) and its replacement 2: the running program's calls pass 1");
}

// --- Install of a replaced class -------------------------------------------

class ClassReplacement : public ResidentProgramTest {
 protected:
  // These tests starve installs of memory on purpose; the self-checks would
  // stop the process when they cannot serialise the program.
  ClassReplacement() : ResidentProgramTest("replacement_test_", false) {}
  // Finds the slot by exact name; the name table and the machine's globals share their index. A
  // missing name records a failure without ending the test and gives a default Value, so callers
  // check the tag before the payload.
  Value global(std::string_view name) {
    for (uint64_t g = 0; g < program_tables().global_names.length; ++g) {
      if (program_tables().global_names[g] == name) return vm_.globals[g];
    }
    ADD_FAILURE() << "no global " << name;
    return Value{};
  }
};

// Repeats one install, letting one more allocation through each round, until it succeeds. Each
// round that fails must leave one slot, no defaults row and one attribute in the builder's record.
TEST_F(ClassReplacement, AnInstallThatCannotHaveItsMemoryLeavesTheClassAsItWas) {
  std::string first = write("first.zuze", "p = new Point\nclass Point\n  x = 1\n  func show\n    return x\n");
  std::string second = write("second.zuze",
                             "class Point\n  x = 1\n  y = 40\n  w = [2, \"a\"]\n  func show\n    return x + y\n");
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  ASSERT_EQ(program_tables().class_slots.length, 1u);
  EXPECT_EQ(program_tables().class_slots[0], 1u);

  AllocatorRef saved = runtime_allocator();
  bool installed = false;
  uint64_t failures = 0;
  for (uint64_t fail_at = 1; fail_at < 400 && !installed; ++fail_at) {
    Admission* admission = nullptr;
    // Each round gets a fresh admission, compiled with the normal allocator, so that only the
    // install is starved. The 1 after the null text is passed where the file replaces a class the
    // program holds; files that only add pass 0.
    ASSERT_EQ(create_admission(second, nullptr, 1, 1, &admission), ErrorCode::Ok);
    ASSERT_EQ(admit_unit(*admission), ErrorCode::Ok);
    ASSERT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
    // Only the gained attributes y and w have recorded starts; x was there before.
    ASSERT_EQ(admission->unit_builder->attribute_starts.count, 2u);
    FailingAllocator failing{saved, 0, fail_at};
    runtime_allocator() = AllocatorRef{&failing, &kFailingHooks};
    ErrorCode error = install_admission(*admission, quiet);
    // Restored before the next assertion: an ASSERT returns from the test, and the global would
    // then point at a `failing` that no longer exists.
    runtime_allocator() = saved;
    // Running out of memory here is not an error code: the install returns Ok and puts the reason
    // in finished_answer, which is empty only on success.
    ASSERT_EQ(error, ErrorCode::Ok);
    if (admission->finished_answer.empty()) {
      installed = true;
    } else {
      ++failures;
      // The machine's tables and the builder's record are both checked, since a half-done install
      // could change one and not the other.
      EXPECT_EQ(program_tables().class_slots[0], 1u) << "allocation " << fail_at;
      EXPECT_EQ(program_tables().class_defaults.length, 0u) << "allocation " << fail_at;
      EXPECT_EQ(resident_state().builder->classes[0].attributes.count, 1u) << "allocation " << fail_at;
    }
    destroy_admission(admission);
  }
  // Tells a real success from a loop that ran out at its bound of 400.
  ASSERT_TRUE(installed);
  // Shows that the install was stopped at more than ten different points, so the checks above did
  // run.
  EXPECT_GT(failures, 10u);
  EXPECT_EQ(program_tables().class_slots[0], 3u);
  ASSERT_EQ(program_tables().class_defaults.length, 1u);
  // The row has one value per slot: x keeps slot 0, and the gained y and w follow at 1 and 2 in
  // source order.
  ASSERT_EQ(program_tables().class_defaults[0].length, 3u);
  EXPECT_EQ(program_tables().class_defaults[0][1].tag, ValueTag::Integer);
  EXPECT_EQ(program_tables().class_defaults[0][1].payload, 40u);
  EXPECT_EQ(program_tables().class_defaults[0][2].tag, ValueTag::List);

  // The object made before the replacement answers with its new attribute.
  std::string third = write("third.zuze", "s = p.show()\nn = len(p.w)\n");
  ASSERT_EQ(admit_file(third, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  Value s = global("s");
  ASSERT_EQ(s.tag, ValueTag::Integer);
  // p was made when Point had only x, yet the new show runs on it and reads y's starting value: 1
  // + 40 = 41.
  EXPECT_EQ(s.payload, 41u);
  Value n = global("n");
  ASSERT_EQ(n.tag, ValueTag::Integer);
  EXPECT_EQ(n.payload, 2u);
}

// The start of y is a plain constant, but z starts from x, and that one attribute refuses the
// whole file. Nothing of it may remain, not even the start of y.
TEST_F(ClassReplacement, ARefusedReplacementLeavesTheRecordsAsTheyWere) {
  std::string first = write("first.zuze", "p = new Point\nclass Point\n  x = 1\n  func show\n    return x\n");
  std::string second = write("second.zuze", "class Point\n  x = 1\n  y = 2\n  z = x\n  func show\n    return x\n");
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  const ProgramBuilder& b = *resident_state().builder;
  // The counts are copied out before the refused admission, and the builder is fetched anew after
  // it, so the comparison does not depend on the earlier reference.
  const uint64_t functions = b.functions.count;
  const uint32_t methods = uint32_t(b.classes[0].methods.count);
  ASSERT_EQ(admit_file(second, nullptr, 1, quiet, &answer), ErrorCode::Ok);
  EXPECT_NE(answer.find("the attribute z it gains starts as `x`, which runs code"), std::string_view::npos) << answer;
  const ProgramBuilder& after = *resident_state().builder;
  EXPECT_EQ(after.functions.count, functions);
  ASSERT_EQ(after.classes.count, 1u);
  EXPECT_EQ(after.classes[0].attributes.count, 1u);
  EXPECT_EQ(after.classes[0].methods.count, methods);
  EXPECT_EQ(after.attribute_starts.count, 0u);
  EXPECT_EQ(program_tables().class_slots[0], 1u);
}

// Staging builds its tables incrementally, while the link computes them whole; the test holds one
// against the other, then installs the same admission and runs it.
TEST_F(ClassReplacement, StagedTablesAgreeWithTheLinkedOnes) {
  std::string first = write("first.zuze",
                            "a = new Animal\nclass Animal\n  legs = 4\n  func speak\n    return 1\n"
                            "  func getsize\n    return 2\n");
  // A subclass before its parent, a name whose getter was admitted before
  // it, and a setter whose attribute comes after it.
  std::string second = write("second.zuze",
                             "class Pup from Dog\n  func bark\n    return 3\n"
                             "class Dog\n  size = 1\n  color = 2\n  func bark\n    return 4\n  func wag\n    return 5\n"
                             "  func setcolor v\n    return v\n");
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;

  Admission* admission = nullptr;
  ASSERT_EQ(create_admission(second, nullptr, 0, 1, &admission), ErrorCode::Ok);
  ASSERT_EQ(admit_unit(*admission), ErrorCode::Ok);
  ASSERT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
  const StagedUnit& staged = *admission->staged;
  const CompiledProgram& linked = admission->linked;
  // Without this the comparison could pass on tables that were not built incrementally.
  ASSERT_TRUE(staged.incremental);
  // Accessor tables: the same as the link's whole computation.
  ASSERT_EQ(staged.getter.length, linked.accessor_tables.count);
  for (uint64_t i = 0; i < staged.getter.length; ++i) {
    EXPECT_EQ(staged.getter.data[i], linked.accessor_tables.getter[i]) << "getter of name " << i;
    EXPECT_EQ(staged.setter.data[i], linked.accessor_tables.setter[i]) << "setter of name " << i;
  }
  // The methods of both new classes (bark of Pup, then bark and wag and
  // setcolor of Dog), numbered after the published records.
  ASSERT_EQ(staged.method_list.length, 4u);
  const uint64_t published = program_tables().dispatch_entries.length;
  // Dispatch rows of the new classes: each cell leads to the method of the
  // same entry as the link's row does.
  const uint64_t width = staged.dispatch_width;
  const ClassTables& c = linked.class_tables;
  // Staged rows may be wider than the link's, so each table is indexed with its own width and only
  // the names the link knows are compared.
  ASSERT_GE(width, c.width);
  for (uint64_t k = admission->first_class; k < linked.class_count; ++k) {
    // This flag is indexed from the first new class, while the dispatch rows below are indexed by
    // the class's number in the whole program.
    EXPECT_TRUE(staged.dispatch_done.data[k - admission->first_class]);
    for (uint64_t n = 0; n < c.width; ++n) {
      uint32_t mine = staged.dispatch.data[k * width + n];
      uint32_t theirs = c.dispatch[k * c.width + n];
      // A cell holds a method record's number plus one, and 0 means the class has no such method;
      // both tables have to agree on that first.
      ASSERT_EQ(mine != 0, theirs != 0) << "class " << k << " name " << n;
      if (mine == 0) continue;
      ASSERT_GT(mine, published);
      // The two tables may number their records differently, so the entries are compared. Staged
      // records follow the published ones: with 2 published, a cell of 3 is staged record 0.
      EXPECT_EQ(staged.method_records.data[mine - published - 1].entry, c.method_ent[theirs - 1].entry)
          << "class " << k << " name " << n;
    }
  }
  ASSERT_EQ(install_admission(*admission, quiet), ErrorCode::Ok);
  EXPECT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
  destroy_admission(admission);
  std::string third = write("third.zuze", "p = new Pup\nb = p.bark() * 10 + p.wag()\n");
  ASSERT_EQ(admit_file(third, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  Value b = global("b");
  ASSERT_EQ(b.tag, ValueTag::Integer);
  // Pup's own bark hides Dog's and wag is inherited: 3 * 10 + 5 = 35. Dog's bark would have given
  // 45.
  EXPECT_EQ(b.payload, 35u);
}

// Here the compile and staging are starved, not the install. The second file both replaces Point
// and adds a subclass of it.
TEST_F(ClassReplacement, AStagingThatCannotHaveItsMemoryFailsTheAdmission) {
  std::string first = write("first.zuze", "p = new Point\nclass Point\n  x = 1\n  func show\n    return x\n");
  std::string second = write("second.zuze",
                             "class Point\n  x = 1\n  y = 2\n  func show\n    return x + y\n"
                             "class Line from Point\n  func show\n    return 0\n");
  InstallContext quiet;
  quiet.from_program = 1;
  std::string_view answer;
  ASSERT_EQ(admit_file(first, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  // Taken once, before the loop, so that a change left by any failed round shows in the later ones
  // too.
  const uint64_t functions = resident_state().builder->functions.count;
  const uint64_t classes = resident_state().builder->classes.count;

  AllocatorRef saved = runtime_allocator();
  uint64_t failed = 0;
  bool compiled = false;
  for (uint64_t fail_at = 1; fail_at < 400 && !compiled; ++fail_at) {
    Admission* admission = nullptr;
    ASSERT_EQ(create_admission(second, nullptr, 1, 1, &admission), ErrorCode::Ok);
    FailingAllocator failing{saved, 0, fail_at};
    runtime_allocator() = AllocatorRef{&failing, &kFailingHooks};
    ErrorCode error = admit_unit(*admission);
    // Put back before the install and the clean-up below, which need a working allocator.
    runtime_allocator() = saved;
    // Lack of memory can show as an error code or as a refusal in the answer, so success needs
    // both to be clear.
    if (error == ErrorCode::Ok && admission->finished_answer.empty()) {
      compiled = true;
      EXPECT_EQ(admission->compiled, 1);
      ASSERT_EQ(install_admission(*admission, quiet), ErrorCode::Ok);
      EXPECT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
    } else {
      // Failed or refused: never compiled, and the program as it was.
      failed += error != ErrorCode::Ok ? 1 : 0;
      EXPECT_EQ(admission->compiled, 0) << "allocation " << fail_at;
      EXPECT_EQ(resident_state().builder->functions.count, functions) << "allocation " << fail_at;
      EXPECT_EQ(resident_state().builder->classes.count, classes) << "allocation " << fail_at;
      EXPECT_EQ(resident_state().builder->classes[0].attributes.count, 1u) << "allocation " << fail_at;
    }
    destroy_admission(admission);
  }
  ASSERT_TRUE(compiled);
  // At least one round has to fail by error code; refusals are not counted in `failed`.
  EXPECT_GT(failed, 0u);
  std::string third = write("third.zuze", "s = p.show() * 10 + new Line().show()\n");
  ASSERT_EQ(admit_file(third, nullptr, 0, quiet, &answer), ErrorCode::Ok);
  ASSERT_TRUE(answer.empty()) << answer;
  Value v = global("s");
  ASSERT_EQ(v.tag, ValueTag::Integer);
  // The old object runs the replaced show, 1 + 2 = 3, and Line's own show gives 0: 3 * 10 + 0 =
  // 30.
  EXPECT_EQ(v.payload, 30u);
}

}  // namespace
}  // namespace vesk
