/*
 * Tests for implicit files by existence alone and turns the first hit into a refusal that ends the
 * process. A hit owns no text: its found path lies in the allocator's memory and its program path
 * is the caller's, so both must outlive it. Its kind selects the wording of the refusal.
 */
#include "front/implicit_files.h"

#include <cstdlib>

#include "front/load_targets.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/writer.h"

namespace vesk {

namespace {

// Joins `folder` and `name` and tests the result; a hit is recorded in `hit`.
bool probe(AllocatorRef allocator, std::string_view folder, std::string_view name, std::string_view program_path,
           uint8_t kind, ImplicitFileHit* hit) {
  std::string_view joined;
  if (join_path(allocator, {folder, name}, &joined) != ErrorCode::Ok) return false;
  if (!path_exists(joined)) return false;
  *hit = ImplicitFileHit{joined, program_path, kind, true};
  return true;
}

}  // namespace

ImplicitFileHit find_implicit_file(AllocatorRef allocator, std::string_view program_path) {
  ImplicitFileHit hit;
  // The first hit ends the search, so a file that would replace the program is reported ahead of
  // one that would merely run before it.
  if (probe(allocator, ".", "zuze.zuze", program_path, 0, &hit)) return hit;
  if (probe(allocator, ".", "zuze.zuzo", program_path, 0, &hit)) return hit;
  std::string_view folder = path_folder(program_path);
  if (probe(allocator, folder, "startup.zuze", program_path, 1, &hit)) return hit;
  // Without this test a program named "zuzesyntax.zuze" would find itself in its own folder and be
  // refused. Ignoring case also covers "ZuzeSyntax.zuze" where the file system treats both names
  // as one file.
  if (!equal_ignoring_ascii_case(path_base_name(program_path), "zuzesyntax.zuze")) {
    if (probe(allocator, folder, "zuzesyntax.zuze", program_path, 2, &hit)) return hit;
  }
  return hit;
}

std::string implicit_file_refusal_text(const ImplicitFileHit& hit) {
  std::string text = "\nVesk refused this program (C-28): Ziri would read ";
  text += hit.found_path;
  text += ", a file the program does not name, ";
  switch (hit.kind) {
    case 0:
      text += "and run it INSTEAD of ";
      text += hit.program_path;
      break;
    case 1:
      text += "before ";
      text += hit.program_path;
      break;
    // Kind 2 lands here, as would any value other than 0 and 1.
    default:
      text += "before ";
      text += hit.program_path;
      text += ", and it may rename Ziri's keywords and operators";
      break;
  }
  text += " -- Vesk reads none of Ziri's implicit files, so the program would run here as a different one\n";
  return text;
}

void refuse_implicit_file(const ImplicitFileHit& hit) {
  char buffer[2048];
  Writer writer = make_fd_writer(1, buffer, sizeof buffer);
  (void)writer_write(writer, implicit_file_refusal_text(hit));
  (void)writer_flush(writer);
  // `_Exit` runs no destructors or exit handlers, so text still in `buffer` would be lost without
  // the flush above.
  std::_Exit(1);
}

void implicit_file_test(AllocatorRef allocator, std::string_view program_path) {
  ImplicitFileHit hit = find_implicit_file(allocator, program_path);
  if (hit.present) refuse_implicit_file(hit);
}

}  // namespace vesk
