// The compiles of the check command: programs loaded from files the way the
// command loads them, compiled whole or on top of a kept library, and the
// refusals whose stop stands in the compiled code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/core.h"
#include "compiler/drivers/driver_steps.h"
#include "compiler/opcode_numbers.h"
#include "loaded_unit.h"
#include "test_arena.h"

namespace vesk {
namespace {

struct ExpectedNote {
  std::string file;  // the file the refused statement is in
  std::string cause;
  std::string excerpt;
  uint32_t line;
};

using Files = std::vector<SourceFile>;

struct CheckCase {
  const char* what;
  std::vector<SourceFile> files;
  std::vector<ExpectedNote> notes;
};

std::string message_text(const CheckCompile& c, const ProgramBuilder* b, uint32_t k) {
  (void)c;
  const auto* h = reinterpret_cast<const ConstTextHeader*>(b->constants[k].payload);
  return std::string(h->bytes, h->length);
}

void expect_notes(const LoadedUnit& u, const CheckCompile& c, const std::vector<ExpectedNote>& want,
                  const char* what) {
  ASSERT_EQ(c.standing_refusal_count, want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const RefusalNote& n = c.standing_refusals[i];
    EXPECT_EQ(n.cause, want[i].cause) << what << " #" << i;
    EXPECT_EQ(n.excerpt, want[i].excerpt) << what << " #" << i;
    EXPECT_EQ(n.line, want[i].line) << what << " #" << i;
    int file = u.file_named(want[i].file);
    ASSERT_GE(file, 0) << what;
    EXPECT_EQ(n.source, u.roots[file].source.data()) << what << " #" << i;
  }
}

const FunctionRecord* function_named(const CheckCompile& c, Text name) {
  for (uint64_t i = 0; i < c.function_count; ++i) {
    if (c.functions[i].name == name) return &c.functions[i];
  }
  return nullptr;
}

const CheckCase kCases[] = {
    {"a program without refusals", {{"clean.zuze", "see 1\n\nfunc f\n  return 2\n"}}, {}},
    {"a global's element assigned inside a function",
     {{"refused.zuze", "lst = [1]\nf()\n\nfunc f\n  see \"in f\" + nl\n  lst[1] = 2\n"}},
     {{"refused.zuze", "bare name is not a local (Rule A)", "lst", 6}}},
    {"two refusals, in the order they were met",
     {{"two.zuze", "lst = [1]\nf()\ng()\n\nfunc f\n  lst[1] = 2\n\nfunc g\n  see 3\n  lst[1] = 4\n"}},
     {{"two.zuze", "bare name is not a local (Rule A)", "lst", 6},
      {"two.zuze", "bare name is not a local (Rule A)", "lst", 10}}},
    {"a refusal in the file the main file loads",
     {{"main.zuze", "load \"lib.zuze\"\nsee 1\n"}, {"lib.zuze", "lst = [1]\nf()\n\nfunc f\n  lst[1] = 2\n"}},
     {{"lib.zuze", "bare name is not a local (Rule A)", "lst", 5}}},
    {"a Vantra name without its type's letter",
     {{"lifted.vesk", "Work()\n\nfunc Work\n\tnDone = 1\n\tif not nDone = 2 count = 2 end\n\t? \"after\"\nend\n"}},
     {{"lifted.vesk", "a name begins with its type's letter -- `count` has none; written", "count", 5}}},
};

TEST(CheckCompile, StandingRefusalsOfEachProgram) {
  for (const CheckCase& k : kCases) {
    LoadedUnit u(k.files);
    ASSERT_EQ(u.loaded, ErrorCode::Ok) << k.what;
    ASSERT_EQ(u.count(), k.files.size()) << k.what;
    test::TestHeap heap;
    CheckCompile c;
    ASSERT_EQ(compile_for_check(c, heap.ref(), u.roots.data(), u.count()), Err::Ok) << k.what;
    EXPECT_EQ(c.error, Err::Ok) << k.what;
    expect_notes(u, c, k.notes, k.what);
    // The refusal records are kept beside the notes.
    EXPECT_GE(c.refusal_record_count, k.notes.size()) << k.what;
    // The top level is among the functions; a function with a refused
    // statement is flagged as failing on its own body.
    EXPECT_NE(function_named(c, "@@main"), nullptr) << k.what;
    for (uint64_t i = 0; i < c.standing_refusal_count; ++i) {
      bool owned = false;
      for (uint64_t f = 0; f < c.function_count; ++f) {
        owned |= c.functions[f].failed_own_body && c.functions[f].unusable &&
                 c.functions[f].definition.source.data() == c.standing_refusals[i].source;
      }
      EXPECT_TRUE(owned) << k.what;
    }
  }
}

// The tables the facts of a check read: the calls each function makes by
// kind, lambdas with their encloser, classes, call sites and names.
TEST(CheckCompile, TablesOfTheCallsEachFunctionMakes) {
  LoadedUnit u(Files{{"calls.zuze",
                 "run()\n\n"
                 "func run\n"
                 "  helper()\n"
                 "  paint(new Box)\n"
                 "  NativeThing(1)\n"
                 "  f = func x { return helper() }\n"
                 "  see f\n\n"
                 "func paint shape\n"
                 "  shape.Draw()\n\n"
                 "func helper\n"
                 "  return 1\n\n"
                 "class Box\n"
                 "  func draw\n"
                 "    see \"box\"\n"}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  test::TestHeap heap;
  CheckCompile c;
  ASSERT_EQ(compile_for_check(c, heap.ref(), u.roots.data(), u.count()), Err::Ok);
  const FunctionRecord* run = function_named(c, "run");
  const FunctionRecord* helper = function_named(c, "helper");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(helper, nullptr);
  auto name_of = [&](uint16_t id) { return id < c.name_count ? std::string(c.names[id]) : std::string("?"); };
  uint32_t helper_index = uint32_t(helper - c.functions);
  uint32_t run_index = uint32_t(run - c.functions);
  bool calls_helper = false;
  for (uint32_t callee : run->direct_callees) calls_helper |= callee == helper_index;
  for (uint64_t i = 0; i < c.call_site_count; ++i) {
    calls_helper |= c.call_sites[i].callee == helper_index && c.call_sites[i].caller == run_index;
  }
  EXPECT_TRUE(calls_helper);
  // The method is called on an object of no known class, by its name as
  // the program first named it: the method's own spelling, met before any
  // body compiles.
  const FunctionRecord* paint = function_named(c, "paint");
  ASSERT_NE(paint, nullptr);
  ASSERT_EQ(paint->dispatch_names.count, 1u);
  EXPECT_EQ(name_of(paint->dispatch_names[0]), "draw");
  // A name the program does not define is checked when the call runs.
  ASSERT_EQ(run->checked_names.count, 1u);
  EXPECT_EQ(name_of(run->checked_names[0]), "NativeThing");
  EXPECT_EQ(helper->checked_names.count, 0u);
  // The anonymous function is a lambda enclosed by run.
  uint64_t lambdas = 0;
  for (uint64_t i = 0; i < c.function_count; ++i) {
    const FunctionRecord& f = c.functions[i];
    if (!f.is_lambda) continue;
    ++lambdas;
    ASSERT_TRUE(f.enclosing_function.present);
    EXPECT_EQ(f.enclosing_function.value, run_index);
  }
  EXPECT_EQ(lambdas, 1u);
  ASSERT_EQ(c.class_count, 1u);
  EXPECT_EQ(c.classes[0].name, "Box");
  EXPECT_EQ(c.standing_refusal_count, 0u);
}

// The note of a stop that a later pass cut away is not standing: only notes
// whose message a loadk-trap pair of the final code loads are kept.
TEST(CheckCompile, NotesOfCutCodeDoNotStand) {
  test::TestHeap heap;
  ProgramBuilder b = test::make_builder(heap);
  FunctionRecord f;
  b.current_function = &f;
  b.next_temp = 1;
  const char* causes[] = {"first", "second", "third"};
  for (uint32_t i = 0; i < 3; ++i) {
    b.latest_refusal.cause = causes[i];
    b.latest_refusal.line = 10 + i;
    ASSERT_EQ(report_refused_statement(b, SourceNode{}, b.code.count, 0), Err::Ok);
  }
  ASSERT_EQ(b.code.count, 6u);
  // The second stop goes: its loadk stays but is no longer before a trap.
  b.code[3] = b.code[4];
  b.code[4] = b.code[5];
  b.code.count = 5;
  CheckCompile out;
  ASSERT_EQ(find_standing_refusals(out, b, heap.ref()), Err::Ok);
  ASSERT_EQ(out.standing_refusal_count, 2u);
  EXPECT_EQ(out.standing_refusals[0].cause, "first");
  EXPECT_EQ(out.standing_refusals[1].cause, "third");
  EXPECT_EQ(message_text(out, &b, out.standing_refusals[1].message),
            "Vesk refused this statement (third, line 12) and did not compile it -- running past it would give a "
            "wrong answer");
  // A trap first in the code has nothing before it.
  ProgramBuilder empty = test::make_builder(heap);
  ASSERT_EQ(emit_instruction(empty, op::trap, 0, 0, 0, 0), Err::Ok);
  ASSERT_EQ(find_standing_refusals(out, empty, heap.ref()), Err::Ok);
  EXPECT_EQ(out.standing_refusal_count, 0u);
}

// A program whose own compile stops gives the error and no tables; the
// first refusal is left for the failure's message.
TEST(CheckCompile, ACompileThatStopsGivesItsErrorAlone) {
  LoadedUnit u(Files{{"names.zuze", [] {
                   // More names than a name id can tell apart.
                   std::string text;
                   for (int i = 0; i <= 65536; ++i) text += "func f" + std::to_string(i) + "\n";
                   return text;
                 }()}});
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  test::TestHeap heap;
  CheckCompile c;
  Err e = compile_for_check(c, heap.ref(), u.roots.data(), u.count());
  EXPECT_EQ(e, Err::Unsupported);
  EXPECT_EQ(c.error, Err::Unsupported);
  EXPECT_EQ(c.function_count, 0u);
  EXPECT_EQ(c.functions, nullptr);
  EXPECT_EQ(c.standing_refusal_count, 0u);
  EXPECT_EQ(last_compile_failure().cause, "the program has more than 65536 distinct names");
  // The next compile starts with no failure recorded.
  LoadedUnit clean(Files{{"clean.zuze", "see 1\n"}});
  ASSERT_EQ(compile_for_check(c, heap.ref(), clean.roots.data(), clean.count()), Err::Ok);
  EXPECT_TRUE(last_compile_failure().cause.empty());
}

// A kept library compiled in this builder from the files the main file
// loads, as the onto road compiles it.
struct KeptUnit : LoadedUnit {
  ProgramBuilder library;
  Err kept = Err::Unsupported;
  explicit KeptUnit(const std::vector<SourceFile>& files) : LoadedUnit(files) {
    start_run_builder(library, heap.ref());
    if (loaded == ErrorCode::Ok) kept = compile_library_files(library, roots.data(), count());
  }
};

const std::vector<SourceFile> kLibrary = {
    {"main.zuze", "load \"lib.zuze\"\nlst = [1]\nsee total(2)\nf()\n\nfunc f\n  lst[1] = 2\n"},
    {"lib.zuze", "func total n\n  return n + 1\n\nfunc libbad\n  see isglobal(1 + 2)\n"},
};

TEST(CheckCompile, OnTopOfAKeptLibrary) {
  KeptUnit u(kLibrary);
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  ASSERT_EQ(u.kept, Err::Ok);
  uint64_t library_functions = u.library.functions.count;
  ASSERT_GT(library_functions, 0u);
  CheckCompile c;
  ASSERT_EQ(compile_for_check_onto(c, u.library, u.roots.data(), u.count(), 0, u.heap.ref()), Err::Ok);
  EXPECT_EQ(c.error, Err::Ok);
  EXPECT_TRUE(c.onto_reason.empty());
  // The library's functions come first; the program's follow.
  EXPECT_GT(c.function_count, library_functions);
  EXPECT_NE(function_named(c, "total"), nullptr);
  const FunctionRecord* f = function_named(c, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(uint64_t(f - c.functions), library_functions);
  EXPECT_EQ(u.library.usable_analysis, 0);
  // Only the program's own refusals are the check's: the library's body is
  // not compiled again.
  expect_notes(u, c, {{"main.zuze", "bare name is not a local (Rule A)", "lst", 7}}, "onto");
}

struct InapplicableCase {
  const char* what;
  std::vector<SourceFile> files;
  const char* reason;
};

const InapplicableCase kInapplicable[] = {
    {"the program's own code runs before what it loads",
     {{"main.zuze", "see 0\nload \"lib.zuze\"\nsee 1\n"}, {"lib.zuze", "x = 1\nsee x\n"}},
     "this file's own code runs before what it loads"},
    {"the program defines a function of the library's",
     {{"main.zuze", "load \"lib.zuze\"\nsee total(1)\n\nfunc total n\n  return n\n"},
      {"lib.zuze", "func total n\n  return n + 1\n"}},
     "total"},
};

TEST(CheckCompile, AKeptLibraryThatDoesNotApplyTellsWhy) {
  for (const InapplicableCase& k : kInapplicable) {
    KeptUnit u(k.files);
    ASSERT_EQ(u.loaded, ErrorCode::Ok) << k.what;
    ASSERT_EQ(u.kept, Err::Ok) << k.what;
    CheckCompile c;
    EXPECT_EQ(compile_for_check_onto(c, u.library, u.roots.data(), u.count(), 0, u.heap.ref()),
              Err::PrefixInapplicable)
        << k.what;
    EXPECT_EQ(c.error, Err::PrefixInapplicable) << k.what;
    EXPECT_EQ(c.onto_reason, k.reason) << k.what;
    EXPECT_EQ(c.function_count, 0u) << k.what;
    EXPECT_EQ(c.standing_refusal_count, 0u) << k.what;
    // The same program compiled whole checks.
    test::TestHeap whole;
    CheckCompile again;
    EXPECT_EQ(compile_for_check(again, whole.ref(), u.roots.data(), u.count()), Err::Ok) << k.what;
  }
}

// A kept library of files the program does not list again: the program's
// files start after the library's placeholders.
TEST(CheckCompile, TheProgramsFilesStartAfterTheLibrarys) {
  LoadedUnit lib(Files{{"lib.zuze", "func total n\n  return n + 1\n"}});
  ASSERT_EQ(lib.loaded, ErrorCode::Ok);
  ProgramBuilder library;
  start_run_builder(library, lib.heap.ref());
  ASSERT_EQ(compile_library_files(library, lib.roots.data(), lib.count(), 0), Err::Ok);
  LoadedUnit prog(Files{{"prog.zuze", "see total(1)\nlst = [1]\ng()\n\nfunc g\n  lst[1] = 2\n"}});
  ASSERT_EQ(prog.loaded, ErrorCode::Ok);
  SourceNode roots[] = {SourceNode{}, prog.roots[0]};
  CheckCompile c;
  ASSERT_EQ(compile_for_check_onto(c, library, roots, 2, 1, prog.heap.ref()), Err::Ok);
  expect_notes(prog, c, {{"prog.zuze", "bare name is not a local (Rule A)", "lst", 6}}, "after placeholders");
  const FunctionRecord* g = function_named(c, "g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->failed_own_body, 1);
}

// Out of memory at any allocation of the compile gives OutOfMemory, never a
// half-made result; past the last allocation the compile succeeds.
TEST(CheckCompile, OutOfMemoryAtEveryAllocation) {
  const std::vector<SourceFile> files = {
      {"main.zuze", "load \"lib.zuze\"\nlst = [1]\nf()\nsee total(2)\n\nfunc f\n  lst[1] = 2\n  return func x { return x }\n"},
      {"lib.zuze", "func total n\n  return n + 1\n\nclass Box\n  a = 1\n  func draw\n    see a\n"}};
  LoadedUnit u(files);
  ASSERT_EQ(u.loaded, ErrorCode::Ok);
  bool finished = false;
  for (int64_t fail = 0; !finished; ++fail) {
    test::TestHeap heap;
    heap.fail_after = fail;
    CheckCompile c;
    Err e = compile_for_check(c, heap.ref(), u.roots.data(), u.count());
    if (e == Err::Ok) {
      EXPECT_EQ(c.standing_refusal_count, 1u);
      finished = true;
    } else {
      ASSERT_EQ(e, Err::OutOfMemory) << "allocation " << fail;
      EXPECT_EQ(c.error, Err::OutOfMemory);
      EXPECT_EQ(c.function_count, 0u);
      EXPECT_EQ(c.standing_refusal_count, 0u);
    }
  }
}

TEST(CheckCompile, OutOfMemoryOnTopOfAKeptLibrary) {
  bool finished = false;
  for (int64_t fail = 0; !finished; ++fail) {
    KeptUnit u(kLibrary);
    ASSERT_EQ(u.kept, Err::Ok);
    u.heap.fail_after = fail;
    CheckCompile c;
    Err e = compile_for_check_onto(c, u.library, u.roots.data(), u.count(), 0, u.heap.ref());
    u.heap.fail_after = -1;
    if (e == Err::Ok) {
      EXPECT_EQ(c.standing_refusal_count, 1u);
      finished = true;
    } else {
      ASSERT_EQ(e, Err::OutOfMemory) << "allocation " << fail;
      EXPECT_EQ(c.function_count, 0u);
    }
  }
}

}  // namespace
}  // namespace vesk
