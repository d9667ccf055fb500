// The program loader.
//
// `load_program` turns a program into syntax trees: the main file, then,
// breadth first, every file named by a load statement outside function and
// class definitions, each read whole (64 MiB at most), prepared (declared
// languages, the Vantra rewriter), parsed with the Ziri grammar and lifted.
// A file is loaded once: files are known by their folded real paths. Files
// that cannot be read, or that leave a string or comment open, are counted
// (and the former noted) but do not stop the load; the run road refuses the
// program on those counts. Everything a load keeps lives in the allocator it
// is given, except the trees (`release_loaded_trees`).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "front/front_end_hooks.h"
#include "front/implicit_files.h"
#include "front/load_targets.h"
#include "front/parse_source.h"
#include "front/source_node.h"
#include "platform/allocator.h"
#include "platform/arena_list.h"
#include "platform/errors.h"

namespace vesk {

// The largest source file read: 64 MiB.
constexpr uint64_t kMaxSourceFileBytes = 64ull * 1024 * 1024;

// One parsed file: the root of its tree, with the text the tree was parsed
// from. The address of that text identifies the file to later passes.
struct LoadedFile {
  SourceNode root;
};

// A tree and the text it was parsed from, both owned by the loaded program.
struct LoadedTree {
  TSTree* tree = nullptr;
  std::string_view text;
};

// One load statement as the loader resolved it: the name it gives, the
// folder of the file it is written in, whether that file is the main file,
// and the path the name resolved to. A cached image keeps them, so that a
// later run can tell that every load would still resolve to the same file.
struct LoadResolution {
  std::string_view name;
  std::string_view folder;
  std::string_view resolved;
  uint8_t is_main = 0;
};

// Whether every recorded load still resolves to the path it did, with the
// executable's folder and the forge home the loads saw then
// (`exe_folder_then`, `forge_home_then`) unchanged. False also when memory
// runs out.
bool loads_resolve_as_recorded(AllocatorRef allocator, const LoadResolution* loads, uint64_t count,
                               std::string_view exe_folder_then, std::string_view forge_home_then);

// The loader's result. The six per-file lists are parallel and in load order,
// the main file first. Fields marked "input" may be set before loading.
struct LoadedProgram {
  ArenaList<LoadedTree> trees;               // the tree and the text it was parsed from
  ArenaList<LoadedFile> files;               // the root node of each tree
  ArenaList<std::string_view> read_texts;    // the text as read, before any rewrite
  ArenaList<PositionTable> positions;        // insertions of the parsed text relative to the file as written
  ArenaList<std::string_view> paths;         // the path read from, as resolved
  ArenaList<std::string_view> display_names; // the name reports show (the main file: as given)
  ImplicitFileHit implicit_file;             // the first zuzesyntax.zuze found beside a loaded file
  std::string_view main_text;                // input: the main file's text, when present
  uint8_t main_text_present = 0;             // input: `main_text` is to be used
  ArenaList<std::string_view> subst_keys;    // input: real paths (byte for byte) of files whose text comes from elsewhere
  ArenaList<std::string_view> subst_files;   // input: the paths to read them from, parallel to `subst_keys`
  uint32_t unread_files = 0;                 // files that could not be read
  uint32_t unclosed_files = 0;               // files with an unclosed string or block comment, or no tree
  uint8_t vantra_front_end = 1;              // input: declared languages, rewriter and lift passes
  uint8_t seeds_folded = 0;                  // input: the known paths are folded already
  // input: read every file as written, forging and judging no declared
  // language (no child process runs), and write no note on standard error:
  // the formatter's comparison of a file with its canonical text.
  uint8_t as_written = 0;
  ArenaList<LoadResolution> resolutions;     // every load statement followed, in the order met
};

// Set while loading a main file whose path ends in ".vesk"; eval reads it.
extern std::atomic<uint8_t> main_is_vantra;

// Loads the program whose main file is `main_path` into `program`, with a
// parser that holds the Ziri language. Files whose folded real paths are among
// `known_paths` are never loaded. Unless `quiet`, ends with a note on standard
// error when files could not be read. Fails with OutOfMemory (what was
// appended so far stays); per-file outcomes are in `program`.
ErrorCode load_program(AllocatorRef allocator, TSParser* parser, std::string_view main_path, LoadedProgram& program,
                       bool quiet, const std::string_view* known_paths, uint32_t known_count);

// Deletes the trees of a loaded program (the texts go with the allocator).
void release_loaded_trees(LoadedProgram& program);

// "note: could not read <path> (<error name>)" on standard error.
void report_unread_file(std::string_view path, ErrorCode error);

// Appends every `load_statement` below `node`, depth first in child order,
// without entering function or class definitions. Fails only with OutOfMemory.
ErrorCode collect_load_statements(AllocatorRef allocator, const SourceNode& node, ArenaList<SourceNode>& out);

// The name a load statement gives: its first named child's text, one pair of
// quotes dropped; empty when it has no named child.
std::string_view load_statement_name(const SourceNode& statement);

// Combines the declared-language insertion table (positions in the file as
// written) with the rewriter's (positions in the text the rewriter saw) into
// one table relative to the file as written, sorted by position.
ErrorCode combine_position_tables(AllocatorRef allocator, PositionTable declared, PositionTable rewriter,
                                  PositionTable* out);

// Compile side: which of the unit's files (their resolved `paths`) the load
// statement written in file `file_index` brought in. No file-system access.
ErrorCode resolve_load_path(AllocatorRef allocator, const std::string_view* paths, uint32_t path_count,
                            uint32_t file_index, const SourceNode& statement, LoadPathMatch* out);

}  // namespace vesk
