// The one-spelling rule on the matches of lookups by name whose declared
// spelling stands in the text of one of the compile's files: globals,
// classes and attributes.
#include "compiler/strict/strict_rules.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

// The text of the unit file that holds the slice; the empty text when none
// does (a name the compiler made, or eval text).
Text source_holding(Text slice) {
  const UnitFileTable& table = unit_file_table();
  for (uint32_t i = 0; i < table.count; ++i) {
    Text source = table.files[i].source;
    if (slice.data() >= source.data() && slice.data() + slice.size() <= source.data() + source.size()) return source;
  }
  return Text();
}

}  // namespace

void check_spelling_of_match(ProgramBuilder& b, Text written, Text declared) {
  if (!b.strict || !b.pending_cause.empty() || written.empty() || written == declared) return;
  check_one_spelling_per_name(b, written, declared, source_holding(declared));
}

}  // namespace vesk
