// The type walker: which functions get the uninitialized-variable passes,
// the current class, the method flag, the order of its steps, and the
// type-hints-missing rule it raises itself.
#include "check/type_walker.h"

#include <gtest/gtest.h>

#include "check_rows.h"

namespace vesk::check {
namespace {

using namespace test;

TEST(TypeWalker, NoFindingsForAPlainProgram) {
  run_rule_rows({{"t.zuze", "see 1\n", {}, {}}});
}

}  // namespace
}  // namespace vesk::check
