// What an admission copies and computes for its install right after the
// link: the unit's additions (constants, names and their lower-case copies,
// function names), the accessor tables and the dispatch rows of the classes
// it adds. Every test installs what it staged with the self-checks on, so
// the machine's tables are also compared with a whole build each time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "resident/resident.h"
#include "resident/resident_internal.h"
#include "tests/resident/resident_program_test.h"
#include "vm/vm.h"

namespace vesk {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

class ResidentStaging : public ResidentProgramTest {
 protected:
  ResidentStaging() : ResidentProgramTest("staging_test_", true) {}
  // Compiles and stages the file; the caller looks at what was staged and
  // then calls `install`.
  Admission* stage(const std::string& name, const std::string& text) {
    // The admission refers to its path until it is destroyed.
    paths_.push_back(write(name, text));
    Admission* admission = nullptr;
    EXPECT_EQ(create_admission(paths_.back(), nullptr, 0, 1, &admission), ErrorCode::Ok);
    if (admission == nullptr) return nullptr;
    EXPECT_EQ(admit_unit(*admission), ErrorCode::Ok);
    EXPECT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
    EXPECT_NE(admission->staged, nullptr);
    return admission;
  }
  void install(Admission* admission) {
    InstallContext quiet;
    quiet.from_program = 1;
    EXPECT_EQ(install_admission(*admission, quiet), ErrorCode::Ok);
    EXPECT_TRUE(admission->finished_answer.empty()) << admission->finished_answer;
    destroy_admission(admission);
  }
  void admit(const std::string& name, const std::string& text) {
    Admission* admission = stage(name, text);
    ASSERT_NE(admission, nullptr);
    install(admission);
  }
  static uint32_t id_of(const Admission& admission, std::string_view name) {
    const uint32_t* id = admission.unit_builder->name_ids.find(lower(name));
    return id == nullptr ? kNone : *id;
  }
  static uint32_t class_of(const Admission& admission, std::string_view name) {
    const ProgramBuilder& unit = *admission.unit_builder;
    for (uint64_t k = 0; k < unit.classes.count; ++k) {
      if (lower(unit.classes[k].name) == lower(name)) return uint32_t(k);
    }
    return kNone;
  }
  // The method number staging gave the method `method` of class `cls`.
  static uint32_t number_of(const Admission& admission, std::string_view cls, std::string_view method) {
    const ProgramBuilder& unit = *admission.unit_builder;
    const ClassRecord& k = unit.classes[class_of(admission, cls)];
    for (uint32_t m : k.methods) {
      if (unit.functions[m].name_id == id_of(admission, method)) {
        return admission.staged->method_numbers.data[m - admission.first_function];
      }
    }
    return kNone;
  }
  static uint32_t cell(const Admission& admission, std::string_view cls, std::string_view method) {
    const StagedUnit& s = *admission.staged;
    return s.dispatch.data[uint64_t(class_of(admission, cls)) * s.dispatch_width + id_of(admission, method)];
  }
  uint64_t global_value(std::string_view name) {
    for (uint64_t g = 0; g < program_tables().global_names.length; ++g) {
      if (program_tables().global_names[g] == name) return vm_.globals[g].payload;
    }
    ADD_FAILURE() << "no global " << name;
    return 0;
  }
  std::deque<std::string> paths_;
};

// Every addition past the marks is staged as the link left it.
void expect_additions_staged(const Admission& admission) {
  const StagedUnit& s = *admission.staged;
  const CompiledProgram& linked = admission.linked;
  ASSERT_TRUE(s.names_staged && s.globals_staged && s.functions_staged);
  ASSERT_EQ(s.names_from + s.names.length, linked.name_count);
  ASSERT_EQ(s.lower_names.length, s.names.length);
  ASSERT_EQ(s.name_up.length, s.names.length);
  for (uint64_t i = 0; i < s.names.length; ++i) {
    std::string_view name = linked.names[s.names_from + i];
    EXPECT_EQ(s.names.data[i], name);
    EXPECT_NE(s.names.data[i].data(), name.data()) << "a copy";
    EXPECT_EQ(s.lower_names.data[i], name.size() <= 250 ? lower(name) : "");
  }
  ASSERT_EQ(s.globals_from + s.global_names.length, linked.global_count);
  for (uint64_t i = 0; i < s.global_names.length; ++i) {
    EXPECT_EQ(s.global_names.data[i], linked.global_names[s.globals_from + i]);
  }
  ASSERT_EQ(s.functions_from, admission.first_function);
  ASSERT_EQ(s.functions_from + s.fn_names.length, linked.function_count);
  for (uint64_t i = 0; i < s.fn_names.length; ++i) {
    const FunctionRecord& f = linked.functions[s.functions_from + i];
    EXPECT_EQ(s.fn_names.data[i], f.name);
    EXPECT_EQ(s.lower_fn_names.data[i], f.is_method() || f.name.size() > 250 ? "" : lower(f.name)) << f.name;
  }
  ASSERT_EQ(s.constant_from + s.constant_count, linked.constant_count);
}

TEST_F(ResidentStaging, AnEmptyProgramStagesItsTablesWholeAndALaterClassGetsRows) {
  Admission* first = stage("first.zuze", "x = 1\nt = \"held text\"\nfunc twice n\n  return n * 2\n"
                                         "class Seed\n  func grow\n    return 1\n");
  ASSERT_NE(first, nullptr);
  const StagedUnit& s = *first->staged;
  EXPECT_TRUE(s.first_publish);
  EXPECT_FALSE(s.incremental);
  EXPECT_EQ(s.dispatch.data, nullptr);
  EXPECT_EQ(s.method_records.data, nullptr);
  EXPECT_NE(s.first_dispatch.data, nullptr);
  EXPECT_TRUE(s.files_staged);
  expect_additions_staged(*first);
  // The text constant is a fresh copy of its bytes.
  bool text_seen = false;
  for (uint64_t i = 0; i < s.constant_count; ++i) {
    if (s.constants[i].tag != ValueTag::Text) continue;
    auto* header = reinterpret_cast<const ConstTextHeader*>(s.constants[i].payload);
    if (std::string_view(header->bytes, header->length) == "held text") text_seen = true;
  }
  EXPECT_TRUE(text_seen);
  install(first);

  Admission* second = stage("second.zuze", "y = twice(x) + 5\nclass Leaf\n  func fall\n    return 2\n");
  ASSERT_NE(second, nullptr);
  const StagedUnit& t = *second->staged;
  EXPECT_TRUE(t.incremental);
  EXPECT_FALSE(t.first_publish);
  ASSERT_NE(t.dispatch.data, nullptr);
  ASSERT_EQ(t.dispatch_done.length, 1u);
  EXPECT_EQ(t.dispatch_done.data[0], 1);
  ASSERT_EQ(t.method_list.length, 1u);
  // One method was published before (Seed.grow): Leaf.fall is the second.
  EXPECT_EQ(number_of(*second, "Leaf", "fall"), 2u);
  EXPECT_EQ(cell(*second, "Leaf", "fall"), 2u);
  EXPECT_EQ(t.method_records.data[0].arg_count, 0);
  expect_additions_staged(*second);
  install(second);
  EXPECT_EQ(global_value("y"), 7u);
}

// A class whose parent the same unit adds inherits the parent's methods,
// whichever of the two comes first; a class under a published class is
// left to the install.
TEST_F(ResidentStaging, ANewClassInheritsFromANewParentInEitherOrder) {
  const std::string parent = "class Dog\n  func bark\n    return 1\n  func sit a, b\n    return a + b\n";
  const std::string child = "class Pup from Dog\n  func bark\n    return 10\n";
  struct Order {
    const char* name;
    std::string text;
  };
  const Order orders[] = {{"parent first", parent + child}, {"child first", child + parent}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    admit("seed.zuze", "class Seed\n  func grow\n    return 1\n");
    Admission* a = stage("unit.zuze",
                         "o = new Pup\nr = o.sit(3, 4) * 100 + o.bark()\n" + order.text +
                             "class Sprout from Seed\n  func leaf\n    return 5\n");
    ASSERT_NE(a, nullptr);
    const StagedUnit& s = *a->staged;
    ASSERT_TRUE(s.incremental);
    ASSERT_NE(s.dispatch.data, nullptr);
    // Numbers follow the one published method: 2, 3, ... in the unit's
    // class order.
    const uint32_t dog_bark = number_of(*a, "Dog", "bark");
    const uint32_t dog_sit = number_of(*a, "Dog", "sit");
    const uint32_t pup_bark = number_of(*a, "Pup", "bark");
    std::vector<uint32_t> numbers = {dog_bark, dog_sit, pup_bark, number_of(*a, "Sprout", "leaf")};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(cell(*a, "Dog", "bark"), dog_bark);
    EXPECT_EQ(cell(*a, "Dog", "sit"), dog_sit);
    EXPECT_EQ(cell(*a, "Pup", "bark"), pup_bark);
    EXPECT_EQ(cell(*a, "Pup", "sit"), dog_sit);
    // Sprout's parent was published: not done here, its row stays zero.
    const uint32_t sprout = class_of(*a, "Sprout");
    EXPECT_EQ(s.dispatch_done.data[sprout - a->first_class], 0);
    EXPECT_EQ(cell(*a, "Sprout", "leaf"), 0u);
    EXPECT_EQ(s.dispatch_done.data[class_of(*a, "Pup") - a->first_class], 1);
    // Records: "sit a, b" takes two.
    for (uint64_t i = 0; i < s.method_list.length; ++i) {
      if (a->unit_builder->functions[s.method_list.data[i]].name_id == id_of(*a, "sit")) {
        EXPECT_EQ(s.method_records.data[i].arg_count, 2);
      }
    }
    install(a);
    EXPECT_EQ(global_value("r"), 710u);
    TearDown();
    SetUp();
  }
}

// Lower-case copies stop at 250 bytes; the accessor lookup of a new name
// at 253 ("get" makes 256).
TEST_F(ResidentStaging, NameLengthBoundaries) {
  const std::string n250(250, 'A'), n251(251, 'B'), n253(253, 'c'), n254(254, 'd');
  admit("seed.zuze", "class Seed\n  func get" + n253 + "\n    return 1\n  func get" + n254 +
                         "\n    return 2\n  func set" + n253 + " v\n    return v\n");
  Admission* a = stage("names.zuze", "class Long\n  " + n250 + " = 1\n  " + n251 + " = 2\n  " + n253 + " = 3\n  " +
                                         n254 + " = 4\n");
  ASSERT_NE(a, nullptr);
  const StagedUnit& s = *a->staged;
  expect_additions_staged(*a);
  struct Row {
    const std::string* name;
    bool lower_copy;
    bool looked_up;
  };
  const Row rows[] = {{&n250, true, false}, {&n251, false, false}, {&n253, false, true}, {&n254, false, false}};
  for (const Row& row : rows) {
    const uint32_t id = id_of(*a, *row.name);
    ASSERT_NE(id, kNone) << row.name->size();
    ASSERT_GE(id, s.names_from);
    EXPECT_EQ(s.lower_names.data[id - s.names_from], row.lower_copy ? lower(*row.name) : "") << row.name->size();
    if (row.looked_up) {
      EXPECT_EQ(s.getter.data[id], id_of(*a, "get" + *row.name)) << row.name->size();
      EXPECT_EQ(s.setter.data[id], id_of(*a, "set" + *row.name)) << row.name->size();
      EXPECT_NE(s.getter.data[id], kNone);
    } else {
      EXPECT_EQ(s.getter.data[id], kNone) << row.name->size();
      EXPECT_EQ(s.setter.data[id], kNone) << row.name->size();
    }
  }
  install(a);
}

// The getter entry of X, whichever of X and getX the program had first.
TEST_F(ResidentStaging, AccessorEntriesWhicheverNameCameFirst) {
  // X published, getX added: the new name is matched as an accessor.
  admit("x.zuze", "class Shape\n  width = 3\n");
  Admission* a = stage("getx.zuze", "class Box\n  func getWidth\n    return 4\n  func setWidth v\n    return v\n");
  ASSERT_NE(a, nullptr);
  const uint32_t width = id_of(*a, "width");
  ASSERT_LT(width, a->staged->names_from);
  EXPECT_EQ(a->staged->getter.data[width], id_of(*a, "getwidth"));
  EXPECT_EQ(a->staged->setter.data[width], id_of(*a, "setwidth"));
  EXPECT_NE(a->staged->getter.data[width], kNone);
  install(a);
  TearDown();
  SetUp();
  // getX published, X added: the new name looks its accessors up.
  admit("getx.zuze", "class Box\n  func getHeight\n    return 4\n");
  Admission* b = stage("x.zuze", "class Shape\n  height = 3\n");
  ASSERT_NE(b, nullptr);
  const uint32_t height = id_of(*b, "height");
  ASSERT_GE(height, b->staged->names_from);
  EXPECT_EQ(b->staged->getter.data[height], id_of(*b, "getheight"));
  EXPECT_NE(b->staged->getter.data[height], kNone);
  EXPECT_EQ(b->staged->setter.data[height], kNone);
  install(b);
}

// Names past the published row width: a new, wider table.
TEST_F(ResidentStaging, NamesOutgrowingTheRowWidthMakeAWiderTable) {
  admit("seed.zuze", "class Seed\n  func grow\n    return 1\n");
  const uint32_t published_width = resident_tables().dispatch_width;
  ASSERT_GT(published_width, 0u);
  std::string text = "o = new Wide\nr = o.last() + o.a7\nclass Wide\n";
  for (uint32_t i = 0; i < published_width + 10; ++i) text += "  a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "  func last\n    return 9\n";
  Admission* a = stage("wide.zuze", text);
  ASSERT_NE(a, nullptr);
  const StagedUnit& s = *a->staged;
  const uint64_t n = a->unit_builder->names.count;
  ASSERT_GT(n, published_width);
  EXPECT_EQ(s.dispatch_width, n + n / 8 + 256);
  EXPECT_EQ(s.dispatch.length, a->unit_builder->classes.count * s.dispatch_width);
  EXPECT_EQ(cell(*a, "Wide", "last"), 2u);
  install(a);
  EXPECT_EQ(global_value("r"), 16u);
}

}  // namespace
}  // namespace vesk
