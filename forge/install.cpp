// Declared languages join the loader: the forge takes declarations, the
// court every other Vantra file, and their refusals become file refusals,
// which the compiler reports as it reports the block rewriter's.
#include "forge/forge.h"
#include "forge/court.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

// The note stands in for any refusal the block rewriter left for the same
// file: the declared-language step ran first, and a file keeps its first.
void put_declared_language_note(std::string_view path, const FileNote& note) {
  try {
    put_file_refusal(path, FileRefusal{std::string(note.message), std::string(note.written), note.line_index});
  } catch (const std::bad_alloc&) {
    // The refusal is lost with the memory; the file's text is still the
    // comment that stands in for what could not be judged.
  }
}

}  // namespace

void install_declared_languages() {
  FrontEndHooks& hooks = front_end_hooks();
  hooks.forge_declaration = forge_declaration;
  hooks.judge_literals = judge_literals;
  hooks.put_file_note = put_declared_language_note;
  hooks.read_of_annotations = read_of_annotations;
}

}  // namespace vesk
