// The scans that find the values which may reach eval through a variable or
// through the items of a list variable.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/eval/eval.h"
#include "test_front_end.h"

namespace vesk {
namespace {

using test::FrontEndRun;

// Records the text of every value handed to the examiner.
Err record(ProgramBuilder&, const SourceNode& value, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(node_text(value)));
  return Err::Ok;
}

// The values that the scans find for `name` in the body of function f.
std::string found(const std::string& body, Text name, bool elements) {
  FrontEndRun run("func f\n" + body);
  if (run.result != Err::Ok) return "(front end failed)";
  const FunctionRecord* f = run.function("f");
  if (f == nullptr) return "(no f)";
  std::vector<std::string> values;
  EvalValueExaminer x{record, &values};
  for (const SourceNode& s : f->statements) {
    Err e = elements ? scan_element_assignments(run.b, x, s, name, 0) : scan_plain_assignments(run.b, x, s, name, 0);
    if (e != Err::Ok) return "(scan failed)";
  }
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " | ") + v;
  return out;
}

struct ScanCase {
  const char* what;
  const char* body;
  const char* name;
  bool elements;
  const char* values;
};

const ScanCase kCases[] = {
    {"a text assigned to the variable", "  code = 'x = 1'\n  eval(code)\n", "code", false, "'x = 1'"},
    {"a bare name is not followed, += is not considered", "  code = other\n  code += 'y = 1'\n", "code", false, ""},
    {"case is ignored, nested blocks are searched",
     "  if 1\n    CODE = 'a = 1'\n  ok\n  eval(code)\n", "code", false, "'a = 1'"},
    {"items of a list literal", "  aCode = ['a = 1', 'b = 2']\n  eval(aCode[1])\n", "acode", true,
     "'a = 1' | 'b = 2'"},
    {"item stores, add and insert",
     "  aCode[3] = 'c = 3'\n  add(aCode, 'd = 4')\n  Insert(aCode, 1, 'e = 5')\n", "aCode", true,
     "'c = 3' | 'd = 4' | 'e = 5'"},
    {"a list grown with +", "  aCode = aCode + 'f = 6'\n", "aCode", true, "'f = 6'"},
    {"the list itself and copied items add nothing", "  aCode[1] = aCode[2]\n  x = aCode + aCode\n", "aCode", true,
     ""},
    {"a store into an item of an item", "  aCode[1][2] = 'g = 7'\n", "aCode", true, "'g = 7'"},
};

TEST(EvalScans, ValuesThatMayReachEval) {
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(found(c.body, c.name, c.elements), c.values);
  }
}

TEST(EvalScans, OnlySixteenAppendedTermsAreExamined) {
  std::string body = "  x = aCode";
  for (int i = 1; i <= 17; ++i) body += " + t" + std::to_string(i);
  body += "\n";
  std::string values = found(body, "aCode", true) + " |";
  // The whole chain holds 17 terms and is not examined; the chain inside it
  // (t1 to t16) is, the last written term first.
  EXPECT_EQ(values.find("t17"), std::string::npos);
  EXPECT_EQ(values.substr(0, 4), "t16 ");
  EXPECT_NE(values.find("| t1 |"), std::string::npos);
}

Err fail_examination(ProgramBuilder&, const SourceNode&, void*) { return Err::OutOfMemory; }

TEST(EvalScans, AnExaminersErrorEndsTheScan) {
  FrontEndRun run("func f\n  code = 'x = 1'\n");
  ASSERT_EQ(run.result, Err::Ok);
  EvalValueExaminer x{fail_examination, nullptr};
  EXPECT_EQ(scan_plain_assignments(run.b, x, run.function("f")->statements[0], "code", 0), Err::OutOfMemory);
}

}  // namespace
}  // namespace vesk
