// Name lookups shared by the statement and expression compilers.
#pragma once

#include "compiler/program_records.h"

namespace vesk {

// The local of a parameter written with "$" when `name` is one of the
// current function's parameter names (ASCII case ignored), else nullptr.
LocalRecord* find_dollar_parameter(ProgramBuilder& b, Text name);

}  // namespace vesk
