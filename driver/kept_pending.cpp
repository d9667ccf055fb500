// Interim stand-ins for the cache services until their folder joins the
// build (to be removed then): a "prefix" here lists the library's sources,
// and reading it compiles the library again in memory.
#include "driver/kept_pending.h"

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "compiler/compiler.h"
#include "compiler/program_records.h"
#include "compiler/unit_files.h"
#include "front/load_program.h"
#include "grammar/language.h"
#include "platform/files.h"

namespace vesk {

// Keeps a prefix as plain text, three lines for each source: its path, its recorded name, then its
// size and fingerprint. Loading checks each listed source against the file on disk and then
// compiles the library again into the caller's builder, since no compiled code is stored. The
// first source is the file the library is loaded from, so writer and reader both depend on the
// order of the list.
ErrorCode write_prefix(AllocatorRef, std::string_view prefix_path, const BuildIdentity&, const PrefixSource* sources,
                       uint64_t source_count, const std::string_view* names, uint64_t name_count,
                       const ProgramBuilder&) {
  std::string folder(prefix_path.substr(0, prefix_path.rfind('/')));
  std::string command = "mkdir -p '" + folder + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return ErrorCode::AccessDenied;
  std::ofstream out{std::string(prefix_path)};
  if (!out) return ErrorCode::AccessDenied;
  for (uint64_t i = 0; i < source_count; ++i) {
    // A source without a recorded name gets its path instead, so each record still has the three
    // lines the reader expects.
    out << sources[i].path << '\n' << (i < name_count ? names[i] : sources[i].path) << '\n' << sources[i].size << ' '
        << sources[i].fingerprint << '\n';
  }
  return ErrorCode::Ok;
}
bool load_prefix_file(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity&,
                      ProgramBuilder& builder, PrefixListing* listing) {
  List<PrefixSource>* sources = &listing->sources;
  List<std::string_view>* names = &listing->recorded_names;
  std::ifstream in{std::string(prefix_path)};
  if (!in) return false;
  std::string path, name, line;
  // A record counts only when its three lines could be read; an incomplete one at the end stops
  // the loop.
  while (std::getline(in, path) && std::getline(in, name) && std::getline(in, line)) {
    PrefixSource e;
    std::istringstream(line) >> e.size >> e.fingerprint;
    FileText text = read_whole_file(allocator, path, 1 << 26);
    if (text.error != ErrorCode::Ok) return false;
    SourceFingerprint print = fingerprint_source(text.text);
    // One changed file refuses the whole prefix. Sources accepted before it stay in the listing,
    // so a caller must not use the listing after false.
    if (print.size != e.size || print.hash != e.fingerprint) return false;
    std::string_view p, n;
    // The listing holds views, and the next getline overwrites these strings, so the texts are
    // copied into the allocator first.
    copy_text(allocator, path, &p);
    copy_text(allocator, name, &n);
    e.path = p;
    sources->push(allocator, e);
    names->push(allocator, n);
  }
  // An empty list has to stop here, because the first source is read below.
  if (sources->count == 0) return false;
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  auto* library = new (allocator.alloc(sizeof(LoadedProgram), 4)) LoadedProgram();
  load_program(allocator, parser, (*sources)[0].path, *library, true, nullptr, 0);
  auto* files = static_cast<UnitFile*>(allocator.alloc(library->files.count * sizeof(UnitFile), 3));
  auto* roots = static_cast<SourceNode*>(allocator.alloc(library->files.count * sizeof(SourceNode), 3));
  for (uint32_t i = 0; i < library->files.count; ++i) {
    files[i] = UnitFile{library->files[i].root.source, library->paths[i]};
    roots[i] = library->files[i].root;
  }
  // The compile needs the library's own files in the shared table. The previous table is put back
  // whether or not the compile succeeded.
  UnitFileTable saved = unit_file_table();
  unit_file_table() = UnitFileTable{files, library->files.count};
  Err e = compile_library_files(builder, roots, library->files.count, 0);
  unit_file_table() = saved;
  // A different number of files means that the listing does not describe what was just compiled.
  return e == Err::Ok && library->files.count == sources->count;
}

}  // namespace vesk
