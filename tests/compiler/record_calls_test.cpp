// Records built by calling their name in a strict file: one object, one
// attribute store per value (lettered fields checked first), and a refusal
// that lists the fields when the number of values is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/body/body.h"
#include "compiler/core.h"
#include "compiler/opcode_numbers.h"
#include "compiler/unit_files.h"
#include "test_front_end.h"

namespace vesk {
namespace {

const char* const kRecordProgram =
    "func Work\n"
    "\toPoint = Point(1, 2)\n"
    "end\n"
    "\n"
    "func Short\n"
    "\toPoint = Point(1)\n"
    "end\n"
    "\n"
    "class Point\n"
    "\tnX = 0\n"
    "\tyes = 0\n"
    "end\n";

struct RecordCompile {
  test::FrontEndRun run{kRecordProgram};
  UnitFile files[1];

  RecordCompile() {
    files[0] = UnitFile{run.parsed.text, "records.vesk"};
    unit_file_table() = UnitFileTable{files, 1};
    for (ClassRecord& k : run.b.classes) {
      if (k.name == "Point") k.is_record = 1;
    }
  }
  ~RecordCompile() { unit_file_table() = UnitFileTable{}; }

  uint32_t index_of(Text name) const {
    for (uint64_t i = 0; i < run.b.functions.count; ++i) {
      if (run.b.functions[i].name == name) return uint32_t(i);
    }
    return uint32_t(run.b.functions.count);
  }
  // The opcodes emitted from `from` on.
  std::vector<uint8_t> opcodes(uint64_t from) const {
    std::vector<uint8_t> out;
    for (uint64_t i = from; i < run.b.code.count; ++i) out.push_back(instr_op(run.b.code[i]));
    return out;
  }
};

TEST(RecordCalls, BuildTheObjectAndStoreEachValue) {
  RecordCompile c;
  ASSERT_EQ(c.run.result, Err::Ok);
  uint32_t work = c.index_of("Work");
  ASSERT_LT(work, c.run.b.functions.count);
  uint64_t start = c.run.b.code.count;
  ASSERT_EQ(compile_function_body(c.run.b, work), Err::Ok);
  EXPECT_TRUE(c.run.b.first_refusal.cause.empty()) << c.run.b.first_refusal.cause;
  std::vector<uint8_t> ops = c.opcodes(start);
  // newobj, then per value: its load, the letter check of nX, the store.
  auto at = std::find(ops.begin(), ops.end(), op::newobj);
  ASSERT_NE(at, ops.end());
  uint64_t k = uint64_t(at - ops.begin()) + start;
  EXPECT_EQ(instr_d(c.run.b.code[k]), 0);  // the class index of Point
  std::vector<uint8_t> stores;
  for (uint64_t i = k + 1; i < c.run.b.code.count; ++i) {
    uint8_t o = instr_op(c.run.b.code[i]);
    if (o == op::lchk || o == op::sattr) stores.push_back(o);
    if (o == op::move) break;
  }
  std::vector<uint8_t> expected = {op::lchk, op::sattr, op::sattr};
  EXPECT_EQ(stores, expected);
}

TEST(RecordCalls, TheWrongNumberOfValuesListsTheFields) {
  RecordCompile c;
  ASSERT_EQ(c.run.result, Err::Ok);
  uint32_t index = c.index_of("Short");
  ASSERT_LT(index, c.run.b.functions.count);
  ASSERT_EQ(compile_function_body(c.run.b, index), Err::Ok);
  EXPECT_EQ(c.run.b.first_refusal.cause, "`Point` is built from 2 values, in this order: nX, yes; written");
  EXPECT_EQ(c.run.b.first_refusal.excerpt, "Point(1)");
  EXPECT_EQ(c.run.b.first_refusal.line, 6u);
}

}  // namespace
}  // namespace vesk
