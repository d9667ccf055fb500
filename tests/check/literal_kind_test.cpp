// The kind of a literal as the number rules of ".vesk" files and the
// compiler's letter rules read it: one function for both.
#include <gtest/gtest.h>

#include <string>

#include "check_test_support.h"
#include "compiler/node_util.h"
#include "compiler/strict/strict.h"

namespace vesk {
namespace {

TEST(LiteralKind, KindsOfDialectLiterals) {
  struct Row {
    const char* value;
    uint8_t kind;  // 0: not known from the literal
  } rows[] = {
      {"1_000", 'i'},  {"1.5", 'd'},   {"2f", 'f'},    {"2F", 'f'},  {"0x1f", 'f'},  // a hexadecimal literal is a float
      {"0x10", 'f'},   {"-5", 'i'},    {"-2.5", 'd'},  {"\"\"", '0'}, {"'  '", 't'}, {"'a'", 't'},
      {"null", '0'},   {"true", 'b'},  {"[1, 2]", 'v'}, {"new Box", 'o'}, {"Float(1)", 0}, {"nCount", 0},
      {"(1)", 0},      {"99999999999999999999", 'd'},
  };
  // A blank text ('  ') is a text: only the quotes themselves, with nothing
  // between them, make the empty literal that counts as null.
  for (const Row& r : rows) {
    test::ParsedFile file("k.vesk", std::string("x = ") + r.value + "\n");
    ASSERT_TRUE(file.parsed.parsed) << r.value;
    SourceNode assignment = named(named(file.root(), 0), 0);
    ASSERT_EQ(node_type_name(assignment), "assignment_expression") << r.value;
    EXPECT_EQ(literal_kind(named(assignment, 1)), r.kind) << r.value;
  }
}

}  // namespace
}  // namespace vesk
