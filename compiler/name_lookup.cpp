// Name lookups shared by the statement and expression compilers.
#include "compiler/name_lookup.h"

#include "compiler/core.h"
#include "compiler/body/statements.h"

namespace vesk {

LocalRecord* find_dollar_parameter(ProgramBuilder& b, Text name) {
  if (!is_dollar_name(name) || b.current_function == nullptr) return nullptr;
  for (Text p : b.current_function->param_names) {
    if (names_equal(p, name)) return find_local(b, name);
  }
  return nullptr;
}

}  // namespace vesk
