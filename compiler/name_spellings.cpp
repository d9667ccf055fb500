// The one spelling of names in strict files: a name that a lookup found
// ignoring letter case must be written as it was declared. Every lookup by
// name applies it (locals, globals, functions, classes, attributes).
#include "compiler/core.h"
#include "compiler/function_tables.h"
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


void check_one_spelling_per_name(ProgramBuilder& b, Text written, Text declared, Text declaring_source,
                                 int32_t declaring_file) {
  if (!b.strict || !b.pending_cause.empty() || written.empty() || written == declared) return;
  Text source = b.statement_text;
  Text cause;
  auto inside = [](Text inner, Text outer) {
    return inner.data() != nullptr && outer.data() != nullptr && inner.data() >= outer.data() &&
           inner.data() + inner.size() <= outer.data() + outer.size();
  };
  if (inside(declared, source)) {
    uint32_t line = 1;
    for (const char* k = source.data(); k < declared.data(); ++k) line += *k == '\n';
    char digits[16];
    int n = 0;
    for (uint32_t v = line; v != 0 || n == 0; v /= 10) digits[n++] = char('0' + v % 10);
    char number[16];
    for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
    cause = join_texts(b.allocator, {"one spelling per name -- declared `", declared, "` at line ", Text(number, size_t(n)),
                                 "; written"});
  } else if (int32_t fi = inside(declared, declaring_source) ? unit_file_index(declaring_source.data()) : declaring_file;
             b.eval_marker == 0 && fi >= 0 && uint32_t(fi) < unit_file_table().count) {
    Text path = unit_file_table().files[fi].name;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    size_t cut = path.find_last_of("/\\:");
    Text file = cut == Text::npos ? path : path.substr(cut + 1);
    if (format_spelling_in_file_message(b.allocator, declared, file, &cause) != Err::Ok) cause = Text();
  } else {
    cause = join_texts(b.allocator, {"one spelling per name -- declared `", declared, "`; written"});
  }
  if (!cause.empty()) note_cause(b, cause, written);
}

}  // namespace vesk
