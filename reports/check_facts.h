// The check-facts document of `check --facts`: one JSON document,
// "vesk-check-facts/1", for tools.
//
// It lists every file of the checked unit with the SHA-256 of its bytes as
// read and the findings outside any function, the checks that did not run,
// and one entry per named function and method: where it lies, its findings,
// its first direct impurity, the names it calls (static, dynamic and late)
// and whether it compiled and reaches code that did not. The per-function
// facts are computed from what the loader, the checker and the check's
// compile already hold (nothing is parsed or compiled again); the document is
// written piece by piece from fixed texts, never through a JSON library, so
// its bytes are the format. Strings are escaped by the one writer the JSON
// reports share: invalid UTF-8 becomes U+FFFD, so the document always parses.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "compiler/compiler.h"
#include "compiler/program_records.h"
#include "front/load_program.h"
#include "platform/allocator.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// What the facts read of the check's compile: borrowed views of the
// builder's tables, valid as long as the builder's arena.
struct CheckedProgramView {
  const FunctionRecord* functions = nullptr;  // the function table, in table order
  uint64_t function_count = 0;
  const ClassRecord* classes = nullptr;       // the class table
  uint64_t class_count = 0;
  const CallPatch* call_edges = nullptr;      // one per compiled call of a known function
  uint64_t call_edge_count = 0;
  const Text* names = nullptr;                // name id -> first spelling
  uint64_t name_count = 0;
  const RefusalRecord* refusals = nullptr;    // kept while refusals were collected
  uint64_t refusal_count = 0;
  Err error = Err::Ok;                        // the compile's error; Ok when it reached the unit's end
};

// The view of the check's compile (all empty when that compile stopped).
CheckedProgramView make_checked_program_view(const CheckCompile& compile);

// One group of rules that did not run, and why.
struct NotCheckedEntry {
  const std::string_view* rules = nullptr;  // "vesk/<rule>" identifiers, in order
  uint64_t rule_count = 0;
  std::string_view why;
};

// What the document is made from: the loader's parallel lists (one entry per
// file, main file first), the check run's findings in gathering order, the
// not-checked entries and the compile's view.
struct CheckFactsInput {
  const LoadedFile* files = nullptr;          // parsed roots; the source address identifies a file
  const std::string_view* paths = nullptr;    // as the loader recorded them
  const std::string_view* file_bytes = nullptr;  // the bytes as read from disk, before any rewrite
  uint64_t file_count = 0;
  const Finding* findings = nullptr;
  uint64_t finding_count = 0;
  const NotCheckedEntry* not_checked = nullptr;
  uint64_t not_checked_count = 0;
  CheckedProgramView program;
};

// Computes the function facts and writes the whole document to `out`. Every
// list is allocated from `allocator` (the command's arena; nothing is freed
// one by one). Fails with OutOfMemory before anything is written, or with
// the writer's error, which may leave the document cut short.
Err write_check_facts(AllocatorRef allocator, Writer& out, const CheckFactsInput& input);

// One JSON string: quote, the text escaped, quote. Quote, backslash, line
// feed, carriage return and tab get their two-byte escapes, every other byte
// below 0x20 and 0x7F a \u00xx escape; bytes of 0x80 and above stand for
// themselves when they form valid UTF-8, and each byte of invalid UTF-8
// becomes the escape of U+FFFD, so the document always parses. (The dump's
// `write_json_string` escapes every such byte instead.)
Err write_facts_string(Writer& out, std::string_view text);

// {"rule": ..., "severity": ..., "line": N, "col": N, "message": ...}; the
// severity word from the low three bits (1 warn, 2 perf, 3 note, 4 adv,
// anything else error). The file and the explanation are not written.
Err write_finding_json(Writer& out, const Finding& finding);

// "[" then the texts as strings separated by ", " then "]".
Err write_name_array(Writer& out, const std::string_view* names, uint64_t count);

// `, "line": N}`: ends the object it is written into.
Err write_line_field(Writer& out, uint32_t line);

// Sorts `names` in place (ascending unsigned bytes, a prefix first) and
// returns in `*out` a new list, from `allocator`, with one text of every run
// of equal texts. Fails with OutOfMemory.
Err sort_unique_names(AllocatorRef allocator, std::string_view* names, uint64_t count, std::string_view** out,
                      uint64_t* out_count);

// first + "." + second, in memory from `allocator`: a method's display
// name. Fails with OutOfMemory.
Err make_qualified_name(AllocatorRef allocator, std::string_view first, std::string_view second,
                        std::string_view* out);

// The text that identifies the sources the executable was built from.
std::string_view source_revision();

}  // namespace vesk
