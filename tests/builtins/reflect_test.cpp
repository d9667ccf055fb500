// Builtins that read the interpreter's tables, and the place step, run
// through bcall on hand-assembled code with a published class table.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/values/heap.h"
#include "tests/builtins/builtin_harness.h"
#include "tests/support/hand_program.h"
#include "vm/vm.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

using O = Opcode;

// One class (name `class_name`) with the attribute "name" in slot 0 (or
// five place attributes), an object of it in register 1, and code that runs
// one builtin with a try around it.
// The fixture is the program: every instruction on line 1.
class ReflectTest : public ::testing::Test, protected testing::HandProgram {
 protected:
  VmState vm;
  // The tables describe class 0. class_konst holds the index of its name among the konsts, and
  // attr_from holds start offsets with one extra entry for the end, so class 0 owns attribute rows
  // 0 up to but not including 1.
  std::vector<uint32_t> class_konst{0}, attr_from{0, 1}, class_slots{1}, zero32{0};
  // 0xFFFF stands for "none": the class has no parent, and a function with this owner belongs to
  // no class.
  std::vector<uint16_t> class_parent{0xFFFF}, fn_owner{0xFFFF};
  std::vector<AttributeRow> attr_ent{{0, 0}};
  testing::KonstTable konsts;
  // Replaced on each run before arrange() is called. Use it inside arrange only, because the
  // pointer from an earlier run belongs to a state already destroyed.
  ObjectHeader* object = nullptr;

  void SetUp() override {
    line = 1;
    // "missing" is a name the program knows but the class does not have, so a lookup of it fails
    // on the class and not on an unknown name.
    names = {"name", "missing"};
    // Has to be the first text added, because class_konst refers to index 0.
    text("Point");
  }

  int32_t text(std::string_view s) { return konsts.text(s); }
  // try { R[10] := builtin(R[1], R[2], R[3] ...) } halts R[10], or the error.
  std::string run_builtin_call(int32_t id, uint8_t count, const std::function<void()>& arrange) {
    // The result register 10 and the first argument register 1 are fixed here; run_calls halts on
    // 10 and puts the object into 1.
    return run_calls({make_instruction(O::bcall, 10, 1, count, id)}, arrange);
  }
  // Runs a whole program from scratch: assembles the body, publishes the tables, builds a new VM
  // state, lets the test fill registers, runs, and returns the printed result. Clearing the four
  // vectors first lets one test call this many times without old instructions remaining.
  std::string run_calls(const std::vector<Instruction>& body, const std::function<void()>& arrange) {
    code.clear();
    lines.clear();
    files.clear();
    fn_of.clear();
    // The jump distance passes the body and the first halt. With one bcall the code is ptry at 0,
    // bcall at 1, halt 10 at 2 and halt 20 at 3, so the distance is 1 + 2 = 3. A body that halts
    // differently needs a new distance.
    emit(O::ptry, 20, 0, 0, static_cast<int32_t>(body.size() + 2));
    for (const Instruction& i : body) emit(static_cast<O>(i.op), i.a, i.b, i.c, i.d);
    emit(O::halt, 10);
    emit(O::halt, 20);
    ProgramTables& t = program_tables();
    // Reset and filled again on each run, because tests assign to these vectors between runs,
    // which can move their storage and change their sizes.
    t = ProgramTables{};
    t.class_konst = {class_konst.data(), class_konst.size()};
    t.attr_from = {attr_from.data(), attr_from.size()};
    t.attr_ent = {attr_ent.data(), attr_ent.size()};
    t.class_slots = {class_slots.data(), class_slots.size()};
    t.class_parent = {class_parent.data(), class_parent.size()};
    t.fn_owner = {fn_owner.data(), fn_owner.size()};
    konsts.publish();
    vm = VmState{};
    init_vm_state(vm, runtime_allocator(), 4);
    testing::install_program(vm, *this);
    // The slot count comes from class_slots, so a test that needs more attributes must raise it
    // before the run; writing past the count would leave the object.
    object = new_object(class_slots[0], 0, 0);
    store_value(&vm.registers[1], make_object(object));
    // Called after the VM state is ready and before the first instruction. Registers set any
    // earlier would be lost when vm is replaced above.
    arrange();
    Value out;
    run_vm(out, vm, 0, 0, 0, 0);
    // The result is turned into a string while the VM state still exists, so what is returned does
    // not depend on it.
    std::string shown = testing::show(out);
    destroy_vm_state(vm);
    return shown;
  }
  void set(uint32_t reg, Value v) { store_value(&vm.registers[reg], v); }
  static Value txt(std::string_view s) { return make_text(new_text(s)); }
};

}  // namespace

TEST_F(ReflectTest, Attributes) {
  auto with_name = [&] { store_value(&object->attributes[0], txt("Bert")); };
  // Attribute names ignore case: "NAME" finds "name".
  EXPECT_EQ(run_builtin_call(180, 2, [&] { with_name(); set(2, txt("NAME")); }), "t:Bert");
  EXPECT_EQ(run_builtin_call(182, 2, [&] { set(2, txt("name")); }), "i:1");
  EXPECT_EQ(run_builtin_call(182, 2, [&] { set(2, txt("missing")); }), "i:0");
  // A caught error arrives as the text in register 20, so errors in this fixture print with t: and
  // not with the e: of call_builtin.
  EXPECT_EQ(run_builtin_call(180, 2, [&] { set(2, txt("missing")); }),
            "t:Error (R12) : Error in property name, property not found");
  // A declared attribute that was never set reads as an empty text, unlike an added one, which
  // reads as "NULL" below.
  EXPECT_EQ(run_builtin_call(180, 2, [&] { set(2, txt("name")); }), "t:");  // holds none
  EXPECT_EQ(run_builtin_call(181, 3, [&] { set(2, txt("name")); set(3, make_integer(5)); }), "t:");
  EXPECT_EQ(run_builtin_call(63, 1, [] {}), "l[t:name]");
  // addattribute(o, 'Extra'), then the new attribute reads "NULL" and is listed.
  const std::vector<Instruction> add_then_get = {make_instruction(O::bcall, 11, 1, 2, 190),
                                                 make_instruction(O::bcall, 10, 1, 2, 180)};
  // The first call writes to register 11 so that register 10 holds only the answer of the second.
  // Both calls take the object and the name from registers 1 and 2.
  EXPECT_EQ(run_calls(add_then_get, [&] { set(2, txt("Extra")); }), "t:NULL");
  const std::vector<Instruction> add_then_list = {make_instruction(O::bcall, 11, 1, 2, 190),
                                                  make_instruction(O::bcall, 10, 1, 1, 63)};
  EXPECT_EQ(run_calls(add_then_list, [&] { set(2, txt("Extra")); }), "l[t:name,t:extra]");
  EXPECT_EQ(run_builtin_call(180, 2, [&] { set(1, make_integer(1)); set(2, txt("x")); }), "t:Bad parameter type!");
}

TEST_F(ReflectTest, ClassesFunctionsAndCatchlast) {
  EXPECT_EQ(run_builtin_call(184, 0, [] {}), "l[t:Point]");
  EXPECT_EQ(run_builtin_call(194, 0, [] {}), "t:NULL");
  EXPECT_EQ(run_builtin_call(189, 0, [] {}), "l[]");
  // These vectors run in parallel: one index describes one function. Index 3, Draw, is marked as a
  // method and owned by class 0; the others have no owner.
  fn_names = {"@@main", "Helper", "@@lambda3", "Draw"};
  fn_entry = {0, 0, 0, 0};
  fn_frame = {200, 1, 1, 1};
  fn_method = {0, 0, 0, 1};
  fn_owner = {0xFFFF, 0xFFFF, 0xFFFF, 0};
  // The function list leaves out names starting with @@ as well as methods, and gives the rest in
  // lower case. The method appears in the next call, which asks about the object in register 1.
  EXPECT_EQ(run_builtin_call(183, 0, [] {}), "l[t:helper]");
  EXPECT_EQ(run_builtin_call(179, 1, [] {}), "l[t:draw]");
  std::string cf = run_builtin_call(186, 0, [] {});
  EXPECT_EQ(cf.substr(0, 15), "l[t:acos,t:add,");
  // 257 commas separate 258 names. Adding or removing a listed builtin changes this number.
  EXPECT_EQ(std::count(cf.begin(), cf.end(), ','), 257);
  EXPECT_EQ(run_builtin_call(188, 0, [&] { file_names = {"/a/b/main.zuze"}; }), "t:main.zuze");
}

TEST_F(ReflectTest, PlacesAreCheckedBeforeTheFileBuiltins) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/vesk-place-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::ofstream(root + "/in.txt") << "inside";
  // Starting with an empty konst table gives "veskplace" index 0, which class_konst already refers
  // to, so class 0 changes its name without touching the other tables.
  konsts = testing::KonstTable{};
  text("veskplace");
  class_slots = {5};
  // Returns a callable for arrange that fills the place object: name, root directory, path, then
  // the list of allowed actions. path and allowed are copied into it because they are parameters
  // of the outer lambda and are gone when it runs; the characters behind path must still outlive
  // the run.
  auto place = [&](std::string_view path, std::vector<std::string_view> allowed) {
    return [&, path, allowed] {
      store_value(&object->attributes[0], txt("box"));
      store_value(&object->attributes[1], txt(root));
      store_value(&object->attributes[2], txt(path));
      ListHeader* l = new_list_object(0);
      for (std::string_view a : allowed) (void)list_append(l, txt(a), true);
      store_value(&object->attributes[3], make_list(l));
    };
  };
  std::string in = root + "/in.txt";
  EXPECT_EQ(run_builtin_call(73, 1, place(in, {"read"})), "t:inside");
  // Allowed actions are compared with case, so "Read" does not grant read.
  EXPECT_EQ(run_builtin_call(73, 1, place(in, {"Read"})),
            "t:Error (PLACE_NOT_ALLOWED) : the root `box` does not allow read");
  EXPECT_EQ(run_builtin_call(74, 2, [&] { place(in, {"read"})(); set(2, txt("x")); }),
            "t:Error (PLACE_NOT_ALLOWED) : the root `box` does not allow write");
  // The path begins with the root's own text but climbs out through "..", so comparing prefixes
  // would not be enough to detect it.
  std::string out = root + "/../outside.txt";
  EXPECT_EQ(run_builtin_call(72, 1, place(out, {"read"})),
            "t:Error (PLACE_ESCAPES) : `" + out + "` leads out of the root `box`");
  // Neither the file nor its directory exists, yet the path lies inside the root, so the answer is
  // a plain 0 and not an escape error.
  EXPECT_EQ(run_builtin_call(72, 1, place(root + "/new/deeper.txt", {"read"})), "i:0");
  std::string command = "rm -rf '" + root + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace vesk
