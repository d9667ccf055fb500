// The loader's calls into subsystems that sit beside it.
//
// Loading a file may hand it to the declared-language tools (forge a
// `DEFINE LANGUAGE` library, judge literals of declared languages), to the
// Vantra block rewriter and lift passes, record per-file notes and add to the
// thread's compile statistics. Those subsystems live in other folders (some
// above this one), so the loader reaches them through this process-wide table
// of functions, filled at start-up. Every slot starts as a pass-through: text
// and trees stay as they are and notes go nowhere, so Vantra files parse as
// written until the Vantra front end installs its own functions; times are
// added to the calling thread's compile statistics from the start.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "front/parse_source.h"
#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// An insertion table: `count` entries, positions ascending.
struct PositionTable {
  const PositionEntry* items = nullptr;
  uint64_t count = 0;
};

// What the block rewriter made of a Vantra file.
struct BlockRewrite {
  std::string_view text;   // the new text (used only when `rewritten`)
  PositionTable positions; // insertions relative to the text the rewriter saw
  bool rewritten = false;  // false: the file's text stays as written
};

// A file's refusal note, kept for the file and read back when it is compiled.
struct FileNote {
  std::string_view message;  // the cause
  std::string_view written;  // the part of the source it quotes
  uint32_t line_index = 0;   // its line, from 0
};

// What the forge made of a file that declares a language.
struct ForgeOutcome {
  std::string_view text;       // replacement text, parsed in the file's place
  std::string_view message;    // empty on success
  std::string_view file_name;  // the declaring file's base name; empty on success
  uint32_t line_index = 0;     // the refusal's line, from 0
  bool failed = false;
  std::string_view forge_home;    // the forge home used; empty when not forged
  std::string_view court_folder;  // where the language's court lies; empty when not forged
};

// What judging the literals of declared languages made of a file.
struct CourtOutcome {
  std::string_view text;     // the new text, parsed in the file's place
  PositionTable marks;       // insertions relative to the file as written
  std::string_view message;  // the refusal: its cause,
  std::string_view written;  // the part of the source it quotes,
  uint32_t line_index = 0;   // and its line, from 0
  bool refused = false;      // the refusal is to be kept
};

// An `of` annotation as the court reads it: the parameter it names (empty
// for the answer), the language, the header's line (from 0).
struct OfRecord {
  std::string_view parameter;
  std::string_view language;
  uint32_t line_index = 0;
};

// A Vantra file's `of` annotations as the court reads them, with nothing
// forged and nothing judged.
struct OfReading {
  std::string_view text;          // the text with the annotations blanked; the input when nothing changed
  uint32_t language_count = 0;    // declared languages the file loads
  bool rewritten = false;         // the court also rewrites other text (literals, `.Judge(`, a moved name)
  bool refused = false;           // the court refuses the file: `note`
  FileNote note;
  const OfRecord* records = nullptr;  // in the order found
  uint32_t record_count = 0;
};

struct FrontEndHooks {
  // The Vantra block rewriter: text and path of a ".vesk" file. Error only on
  // out of memory.
  ErrorCode (*rewrite_blocks)(AllocatorRef allocator, std::string_view text, std::string_view path,
                              BlockRewrite* out);
  // The lift passes over a parsed file; `parsed` is replaced by their result
  // (a tree it replaces is deleted). `rewritten` tells that the rewriter has
  // already run on the text.
  ErrorCode (*lower_dialect_file)(AllocatorRef allocator, TSParser* parser, ParsedSource* parsed,
                                  std::string_view text, std::string_view path, PositionTable positions,
                                  bool rewritten);
  // The forge: a Vantra file (not the main file) whose first statement
  // declares a language.
  ErrorCode (*forge_declaration)(AllocatorRef allocator, std::string_view path, std::string_view text,
                                 ForgeOutcome* out);
  // Judging the literals of declared languages in any other Vantra file.
  ErrorCode (*judge_literals)(AllocatorRef allocator, std::string_view path, std::string_view text,
                              std::string_view folder, bool is_main, CourtOutcome* out);
  // Keeps a note for the file at `path` (a later note replaces an earlier one).
  void (*put_file_note)(std::string_view path, const FileNote& note);
  // Adds the time spent reading, and parsing, one file (nanoseconds) to the
  // calling thread's compile statistics.
  void (*add_read_time)(uint64_t nanoseconds);
  void (*add_parse_time)(uint64_t nanoseconds);
  // The `of` annotations of a Vantra file as the court would read them, its
  // declared languages found without forging them (the formatter's reading,
  // which runs no child). Pass-through: no declared language.
  ErrorCode (*read_of_annotations)(AllocatorRef allocator, std::string_view text, std::string_view folder,
                                   bool is_main, OfReading* out);
};

// Each load of a program takes the next number of the process; the number of
// the load this thread runs (0 before its first). What holds only for one
// load, such as a child that could not run, is kept under it.
uint64_t begin_load_number();
uint64_t current_load_number();

// The process-wide table. Fill it before any load starts; loads only read it.
FrontEndHooks& front_end_hooks();

// Puts every slot back to its pass-through (tests).
void reset_front_end_hooks();

}  // namespace vesk
