// The ncall instruction run by the interpreter: program functions first,
// then natives, with their failures caught by try.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/page_allocator.h"
#include "runtime/natives/native_api.h"
#include "runtime/natives/system_commands.h"
#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"
#include "vm/interp_internal.h"
#include "vm/native_builtins.h"
#include "vm/vm.h"
#include "platform/stdout_buffer.h"
#include "tests/platform/fd_capture.h"
#include "tests/support/hand_program.h"

namespace vesk {
namespace {

using O = Opcode;

using Program = testing::HandProgram;

// Each test assembles a small program by hand, runs it on vm_ and checks the value it halts with.
// Error texts caught by guarded calls are ordinary values here, so one run can report several
// failures in a list.
class NcallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables, constant pool and registry are reached through global accessors, and some tests
    // point them at arrays of their own, so every test begins by replacing them with empty ones.
    program_tables() = ProgramTables{};
    konst_pool() = KonstPool{};
    natives_registry() = NativesRegistry{};
    ASSERT_EQ(load_native_library(page_allocator(), std::string(VNT_LIBRARY_FOLDER) + "/vnt_test_lib.so"),
              kLibraryLoaded);
    command_natives_allocator() = page_allocator();
    register_native("systemcmd", native_systemcmd);
  }
  void TearDown() override {
    destroy_vm_state(vm_);
    natives_registry() = NativesRegistry{};
  }
  // The Value a run halts with stays owned by its register; TearDown's
  // destroy_vm_state releases it.
  Value run(Program& p) {
    // Makes the state anew, so registers filled beforehand would be lost. A test that passes
    // objects in registers calls init_vm_state itself, fills them, and then uses run_with_state.
    init_vm_state(vm_, runtime_allocator(), 4);
    return run_with_state(p);
  }
  // Runs on a VmState that init_vm_state has made.
  Value run_with_state(Program& p) {
    testing::install_program(vm_, p);
    Value out;
    run_vm(out, vm_, 0, 0, 0, 0);
    return out;
  }
  // Copies the text out, so the string does not depend on the list that holds it.
  static std::string text_at(const ListHeader* l, uint32_t i) { return std::string(text_view(as_text(l->items[i]))); }

  VmState vm_;
};

TEST_F(NcallTest, ProgramFunctionsComeBeforeNatives) {
  Program p;
  // Both twice and t_count are given function number 1, and the program has a single function
  // body, so either name runs it. T_FIRST gets no number and has to be found among the natives.
  int32_t twice = p.name("twice", 1);
  int32_t first = p.name("T_FIRST");
  int32_t shadowed = p.name("t_count", 1);  // a program function of a native's name
  // The function body is laid down next, so execution must jump over it. The target is not known
  // yet; it is patched in through p.code[j].d once the body has been emitted.
  uint32_t j = p.emit(O::jmp);
  p.function("twice", 3, 1);
  // The argument arrives in the callee's R0, and R2 := R0 + R0 turns 21 into 42.
  p.emit(O::add, 2, 0, 0);
  p.emit(O::ret, 2, 1);
  // What is emitted from here on belongs to function 0 again, not to the body above.
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  p.emit(O::loadi, 11, 0, 0, 21);
  p.emit(O::ncall, 10, 11, 1, twice);     // R10 := twice(21)
  p.emit(O::ncall, 12, 11, 0, first);     // the first registered of two names differing in case
  p.emit(O::loadi, 11, 0, 0, 21);         // the callee's frame took its argument register
  p.emit(O::ncall, 13, 11, 1, shadowed);  // the program's function
  // Halt hands back one register, so the three results are gathered into a list in R50.
  p.emit(O::vnew, 50, 0, 1, 3);
  p.emit(O::vpush, 50, 10, 1);
  p.emit(O::vpush, 50, 12, 1);
  p.emit(O::vpush, 50, 13, 1);
  p.emit(O::halt, 50);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(as_integer(l->items[0]), 42);
  EXPECT_EQ(as_integer(l->items[1]), 1);
  // 42 shows that the function body ran: the native t_count would have answered with a text.
  EXPECT_EQ(as_integer(l->items[2]), 42);
}

TEST_F(NcallTest, NativesArgumentsResultsAndFailures) {
  Program p;
  int32_t count = p.name("t_count");
  int32_t fail = p.name("T_Fail");
  int32_t missing = p.name("No_Such_Native");
  int32_t twice = p.name("twice", 1);
  uint32_t j = p.emit(O::jmp);
  p.function("twice", 3, 1);
  // This body is not reached by the calls below: they pass no argument and two arguments where one
  // is expected, and both are refused before entry.
  p.emit(O::ret, 0, 1);
  p.fn = 0;
  p.code[j].d = static_cast<int32_t>(p.here());
  // R100 to R119 hold the twenty arguments, which a call takes from consecutive registers starting
  // at its first.
  for (uint8_t r = 100; r < 120; ++r) p.emit(O::loadi, r, 0, 0, 1);
  p.emit(O::ncall, 10, 100, 20, count);   // 20 arguments: 16 reach the native
  p.emit(O::loadi, 90, 0, 0, 1);
  // The first number is the register that receives the caught error text, here R11; R20 is where
  // the call would have put its result.
  p.guarded(11, O::ncall, 20, 90, 1, fail);  // fails with its own text
  // The argument chooses how the native fails: 1 makes it supply a text, 0 makes it fail silently,
  // so the call has to build a message.
  p.emit(O::loadi, 90, 0, 0, 0);
  p.guarded(12, O::ncall, 20, 90, 1, fail);  // fails without a text
  p.guarded(13, O::ncall, 20, 90, 0, missing);
  p.guarded(14, O::ncall, 20, 90, 0, twice);  // too few arguments
  p.guarded(15, O::ncall, 20, 90, 2, twice);  // too many
  p.emit(O::vnew, 50, 0, 1, 6);
  for (uint8_t r = 10; r <= 15; ++r) p.emit(O::vpush, 50, r, 1);
  p.emit(O::halt, 50);
  Value v = run(p);
  ListHeader* l = as_list(v);
  EXPECT_EQ(text_at(l, 0), std::string(16, '1'));
  EXPECT_EQ(text_at(l, 1), "Bad parameter type!");
  // A failing native is quoted as the program spelled it, T_Fail, while the message for an unknown
  // function below quotes the name in lower case.
  EXPECT_EQ(text_at(l, 2), "Error: native call failed: T_Fail");
  EXPECT_EQ(text_at(l, 3), "Error (R3) : Calling Function without definition: no_such_native");
  EXPECT_EQ(text_at(l, 4), "Error (R19) : Calling function with less number of parameters");
  EXPECT_EQ(text_at(l, 5), "Error (R20) : Calling function with extra number of parameters");
}

TEST_F(NcallTest, StrictFilesGuardSystemcmd) {
  // The same program runs under two file names. Strictness follows the name: main.vesk refuses a
  // command line given as text, main.zuze runs it.
  for (std::string_view file : {"main.vesk", "main.zuze"}) {
    Program p;
    p.file_names = {file};
    konst_pool() = KonstPool{};
    int32_t systemcmd = p.name("systemcmd");
    // The pool keeps pointers to this text and to the array below, so both are static and outlive
    // the run. The length is written by hand: "echo hi" is 7 bytes.
    static TextHeader command{reinterpret_cast<uint8_t*>(const_cast<char*>("echo hi")), 7, kStaticTextCount, 0, 0};
    static Value konst[] = {make_text(&command)};
    konst_pool().items = konst;
    konst_pool().count = 1;
    p.emit(O::loadk, 30, 0, 0, 0);
    // The catch register and the destination are both R10, so the halt returns the refusal text in
    // one file and the command's output in the other.
    p.guarded(10, O::ncall, 10, 30, 1, systemcmd);
    p.emit(O::halt, 10);
    Value v = run(p);
    if (file == "main.vesk") {
      EXPECT_EQ(text_view(as_text(v)), kCommandLineBuilt);
    } else {
      EXPECT_EQ(text_view(as_text(v)), "hi");
    }
    // Done after the checks, because destroying the state also releases v. The blank state then
    // lets the next round, or TearDown, start from nothing.
    destroy_vm_state(vm_);
    vm_ = VmState{};
  }
}

TEST_F(NcallTest, InvocationRunMethods) {
  register_native("systemrun", native_systemrun);
  // The class names are matched without regard to case: this test writes VeskInvocation and
  // veskplace, the next one veskinvocation and VeskPlace.
  static TextHeader class_names[] = {
      {reinterpret_cast<uint8_t*>(const_cast<char*>("VeskInvocation")), 14, kStaticTextCount, 0, 0},
      {reinterpret_cast<uint8_t*>(const_cast<char*>("veskplace")), 9, kStaticTextCount, 0, 0}};
  static Value konst[] = {make_text(&class_names[0]), make_text(&class_names[1])};
  // Maps a class number to the constant holding its name. An object made with class 0 is therefore
  // an invocation and one with class 1 a place.
  static uint32_t class_konst[] = {0, 1};
  konst_pool().items = konst;
  konst_pool().count = 2;
  program_tables().class_konst = {class_konst, 2};

  // An invocation of /bin/sh printing to both streams.
  ObjectHeader* object = new_object(5, 0, 0);
  // Slot 0 is the command's label, slot 1 the quiet flag and slot 3 the argument list. With five
  // slots there is no slot 5, the working folder, so none is set.
  store_value(&object->attributes[0], make_text(new_text("demo")));
  ListHeader* argv = new_list_object(3);
  for (const char* a : {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}) {
    (void)list_append(argv, make_text(new_text(a)), true);
  }
  store_value(&object->attributes[3], make_list(argv));
  store_value(&object->attributes[1], make_boolean(true));  // quiet: the error stream is not shown

  Program p;
  // This local hides the fixture's run() for the rest of the test; the program is started through
  // run_with_state below.
  int32_t run = p.name("SystemRun");
  int32_t cmd = p.name("systemcmd");
  // The same object goes to both natives: systemrun answers with a list of exit code, output and
  // error text, systemcmd with the output alone. R30 can serve three calls because a native,
  // unlike a program function, leaves its argument registers in place.
  p.emit(O::ncall, 10, 30, 1, run);
  p.emit(O::ncall, 11, 30, 1, cmd);
  p.guarded(12, O::ncall, 20, 30, 2, run);  // the second argument is a text, not a place
  p.guarded(13, O::ncall, 20, 31, 1, run);  // a text alone reaches the native, which refuses
  p.emit(O::vnew, 50, 0, 1, 4);
  for (uint8_t r = 10; r <= 13; ++r) p.emit(O::vpush, 50, r, 1);
  p.emit(O::halt, 50);

  // The state is made here rather than by the fixture, since R30 and R31 must be filled before the
  // program starts.
  init_vm_state(vm_, runtime_allocator(), 4);
  store_value(&vm_.registers[30], make_object(object));
  store_value(&vm_.registers[31], make_text(new_text("ls")));
  Value v = run_with_state(p);
  ListHeader* l = as_list(v);
  ListHeader* ran = as_list(l->items[0]);
  // The exit code 3 is part of the result and does not make the call fail.
  EXPECT_EQ(as_integer(ran->items[0]), 3);
  EXPECT_EQ(text_at(ran, 1), "out");
  EXPECT_EQ(text_at(ran, 2), "err");
  EXPECT_EQ(text_at(l, 1), "out");
  EXPECT_EQ(text_at(l, 2),
            "Error (RUN_INPUT) : a run reads its standard input from a place -- <doors>.Place(root, text); given a text");
  EXPECT_EQ(text_at(l, 3), kRunTakesInvocation);
}

// systemrun(invocation, place): the place is checked for read access and
// inside its root, then the file feeds the child's standard input.
TEST_F(NcallTest, InvocationRunReadsItsInputFromAPlace) {
  // The arrays are static because the pool and the class table keep pointers to them after these
  // lines.
  static TextHeader class_names[] = {
      {reinterpret_cast<uint8_t*>(const_cast<char*>("veskinvocation")), 14, kStaticTextCount, 0, 0},
      {reinterpret_cast<uint8_t*>(const_cast<char*>("VeskPlace")), 9, kStaticTextCount, 0, 0}};
  static Value konst[] = {make_text(&class_names[0]), make_text(&class_names[1])};
  static uint32_t class_konst[] = {0, 1};
  konst_pool().items = konst;
  konst_pool().count = 2;
  program_tables().class_konst = {class_konst, 2};

  // mkdtemp writes the chosen name over the X characters, so the template must be a writable array
  // and not a literal.
  char folder_template[] = "/tmp/vesk_place_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  std::string folder = folder_template;
  std::string input = folder + "/in.txt";
  FILE* f = fopen(input.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The file ends in CR LF, which cat passes through unchanged. The expected output is "fed line",
  // so the pair is dropped as one line end.
  fputs("fed line\r\n", f);
  fclose(f);

  ObjectHeader* invocation = new_object(5, 0, 0);
  store_value(&invocation->attributes[0], make_text(new_text("count")));
  ListHeader* argv = new_list_object(3);
  for (const char* a : {"/bin/sh", "-c", "cat; echo done >&2"}) (void)list_append(argv, make_text(new_text(a)), true);
  store_value(&invocation->attributes[3], make_list(argv));
  // Builds an object of class 1: slot 0 is the name of the root, slot 1 its folder, slot 2 the
  // path and slot 3 the list of allowed kinds of access. The error texts quote slots 0 and 2.
  auto place = [&](const std::string& path, const char* access) {
    ObjectHeader* o = new_object(5, 1, 0);
    store_value(&o->attributes[0], make_text(new_text("work")));
    store_value(&o->attributes[1], make_text(new_text(folder)));
    store_value(&o->attributes[2], make_text(new_text(path)));
    ListHeader* allowed = new_list_object(1);
    (void)list_append(allowed, make_text(new_text(access)), true);
    store_value(&o->attributes[3], make_list(allowed));
    return make_object(o);
  };

  Program p;
  int32_t run = p.name("systemrun");
  // Each call reads a pair of registers, the invocation and then its place: 30 and 31, 32 and 33,
  // 34 and 35, 36 and 37. Catch register and destination coincide, so R10 to R13 hold either a
  // result list or an error text.
  p.guarded(10, O::ncall, 10, 30, 2, run);  // readable place inside the root
  p.guarded(11, O::ncall, 11, 32, 2, run);  // the root allows only writing
  p.guarded(12, O::ncall, 12, 34, 2, run);  // the path leads out of the root
  p.guarded(13, O::ncall, 13, 36, 2, run);  // a readable place whose file is missing
  p.emit(O::vnew, 50, 0, 1, 4);
  for (uint8_t r = 10; r <= 13; ++r) p.emit(O::vpush, 50, r, 1);
  p.emit(O::halt, 50);

  init_vm_state(vm_, runtime_allocator(), 4);
  // The four registers share one invocation object, so the four runs differ in nothing but their
  // places.
  store_value(&vm_.registers[30], make_object(invocation));
  store_value(&vm_.registers[32], make_object(invocation));
  store_value(&vm_.registers[34], make_object(invocation));
  store_value(&vm_.registers[36], make_object(invocation));
  store_value(&vm_.registers[31], place(input, "read"));
  store_value(&vm_.registers[33], place(input, "write"));
  // The path begins with the root's own text, yet folding the ".." leads to a sibling of the
  // folder. Comparing beginnings alone would let it through.
  store_value(&vm_.registers[35], place(folder + "/../elsewhere.txt", "read"));
  store_value(&vm_.registers[37], place(folder + "/missing.txt", "read"));
  Value v = run_with_state(p);
  // A failed call would leave a text here, so the tags are asserted before the values are read as
  // lists.
  ASSERT_EQ(v.tag, ValueTag::List);
  ListHeader* l = as_list(v);
  ASSERT_EQ(l->items[0].tag, ValueTag::List);
  ListHeader* ran = as_list(l->items[0]);
  EXPECT_EQ(as_integer(ran->items[0]), 0);
  EXPECT_EQ(text_at(ran, 1), "fed line");
  EXPECT_EQ(text_at(ran, 2), "done");
  // The command would run the same way in these three cases; what stops it is the access list,
  // then the folded path, then the attempt to read the file.
  EXPECT_EQ(text_at(l, 1), "Error (PLACE_NOT_ALLOWED) : the root `work` does not allow read");
  EXPECT_EQ(text_at(l, 2), "Error (PLACE_ESCAPES) : `" + folder + "/../elsewhere.txt` leads out of the root `work`");
  EXPECT_EQ(text_at(l, 3), "Error (INPUT_NOT_READ) : the command `count` reads `" + folder +
                               "/missing.txt` as its standard input, which could not be read");
  // The file goes first, since rmdir removes nothing but empty folders.
  remove(input.c_str());
  rmdir(folder.c_str());
}

TEST_F(NcallTest, BuiltinsOfTheNatives) {
  init_vm_state(vm_, runtime_allocator(), 4);
  Value result{};
  Value args[1] = {};
  store_value(&args[0], make_text(new_text(std::string(VNT_LIBRARY_FOLDER) + "/vnt_test_lib.so")));
  // SetUp has already loaded this library, so the count is taken beforehand. Loading it once more
  // still gives a new library value, numbered one above the old count.
  uint64_t before = loaded_library_count();
  ASSERT_TRUE(run_native_builtin_values(vm_, kBuiltinLoadLib, args, 1, &result));
  EXPECT_EQ(result.tag, ValueTag::Library);
  EXPECT_EQ(result.payload, before + 1);

  store_value(&args[0], make_text(new_text("nowhere.so")));
  // The capture must be in place before the failing load, which prints the file name on standard
  // output and puts the error itself in vm_.error_message.
  testing::FdCapture out(1);
  EXPECT_FALSE(run_native_builtin_values(vm_, kBuiltinLoadLib, args, 1, &result));
  // Standard output is buffered, so it is flushed while the capture is still active; otherwise the
  // line could miss it.
  flush_stdout();
  EXPECT_EQ(out.finish(), "\nLibrary File : nowhere.so");
  EXPECT_EQ(vm_.error_message, "Error (R38) : Runtime Error in loading the dynamic library");

  store_value(&args[0], make_text(new_text("exit 3")));
  ASSERT_TRUE(run_native_builtin_values(vm_, kBuiltinSystem, args, 1, &result));
  EXPECT_EQ(as_integer(result), 3);
  // An integer is no command line, and the builtin reports it as a failure, not as an exit code.
  store_value(&args[0], make_integer(1));
  EXPECT_FALSE(run_native_builtin_values(vm_, kBuiltinSystem, args, 1, &result));
  EXPECT_EQ(vm_.error_message, "Bad parameter type!");

  store_value(&args[0], make_float(0.9));
  ASSERT_TRUE(run_native_builtin_values(vm_, kBuiltinWebServe, args, 1, &result));
  EXPECT_GT(as_integer(result), 1);  // 0.9 is port 0 as an integer: the port chosen is returned
  ASSERT_TRUE(run_native_builtin_values(vm_, kBuiltinWebDone, args, 0, &result));
  store_value(&args[0], make_text(new_text("<p>")));
  ASSERT_TRUE(run_native_builtin_values(vm_, kBuiltinWebWait, args, 1, &result));
  // web_done has already closed the port, so the wait returns an empty list at once instead of
  // blocking for a form.
  EXPECT_EQ(as_list(result)->count, 0u);  // not listening
  release_value(&result);
  release_value(&args[0]);
}

}  // namespace
}  // namespace vesk
