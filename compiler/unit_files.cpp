// The compile unit's files and the dialect each follows.
#include "compiler/unit_files.h"

#include "compiler/reread.h"
#include "front/load_program.h"

namespace vesk {

UnitFileTable& unit_file_table() {
  thread_local UnitFileTable table;
  return table;
}

int32_t unit_file_index(const char* source) {
  const UnitFileTable& t = unit_file_table();
  // Compares addresses, not contents: a copy of a file's text elsewhere gives -1.
  for (uint32_t i = 0; i < t.count; ++i) {
    if (t.files[i].source.data() == source) return int32_t(i);
  }
  return -1;
}

// Five is the length of ".vesk", so that bare name passes too.
bool is_strict_file_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".vesk"); }


// The order matters: eval text is settled before any lookup, and an active re-read swaps in its
// file's text so that the piece takes that file's dialect. A file with an empty name follows the
// main file.
bool is_strict_text(const ProgramBuilder& b, Text source) {
  bool main_vantra = main_is_vantra.load() != 0;
  if (b.eval_marker != 0) return main_vantra;
  const RereadContext& context = reread_context(b);
  Text text = context.active ? context.file_text : source;
  int32_t fi = unit_file_index(text.data());
  if (fi < 0) return main_vantra;
  Text name = unit_file_table().files[fi].name;
  if (name.empty()) return main_vantra;
  return is_strict_file_name(name);
}

bool is_strict_file_node(const ProgramBuilder& b, const SourceNode& node) { return is_strict_text(b, node.source); }

}  // namespace vesk
