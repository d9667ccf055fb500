// The bare-global report of `shadows`: names that functions, methods and
// lambdas use without a sigil while the program has a global of that name.
//
// Ziri reads and writes the global through such a name; Vantra makes it a
// local of the function. Two passes over a program compiled up to its
// bodies (so that lambdas are functions of their own): the first looks at
// bare names whose "$" global exists and sorts them into constants or
// flags, scratch names and scratch names with a read-first function; the
// second looks at names that are themselves bare globals (top-level
// variables of Ziri files) and finds those a function writes while
// something reads them. Tables and counts go to standard error under its
// lock, site lines to the report writer.
#pragma once

#include <cstdint>
#include <string_view>

#include "reports/attr_sites.h"

namespace vesk {

// One name of the first pass.
struct NameTally {
  std::string_view name;              // as written at its first counted site
  std::string_view example_function;  // first function whose first use is a read; empty until one
  uint32_t funcs = 0;                 // functions whose first occurrence was counted
  uint32_t read_first = 0;            // of those, the functions that read it first
  uint8_t has_example = 0;
};

// One name of the second pass.
struct BareTally {
  std::string_view name;              // as written at its first counted site
  std::string_view example_function;  // function of the first counted write; empty until one
  std::string_view example_file;      // source text of that write's file (its pointer identifies the file)
  uint32_t writers = 0;               // functions whose first occurrence is a write
  uint32_t fn_reads = 0;              // named functions and methods whose first occurrence is a read
  uint32_t lam_reads = 0;             // lifted lambdas whose first occurrence is a read
  uint32_t top_reads = 0;             // reads in top-level code, every occurrence
  uint32_t example_offset = 0;        // byte offset of that write in its file
  uint8_t has_example = 0;
};

// The rows under the names the report printers know them by.
using BareNameStats = NameTally;
using BareGlobalStats = BareTally;
using BareUseSite = SiteRecord;
using BareWriteSite = SiteRecord;

// What classify_bare_globals hands over; every array is the caller's
// (from the allocator it was given), every text points into the loaded
// sources or into that allocator.
struct ShadowsResult {
  SiteArray first_sites;             // first pass, in walk order
  const NameTally* name_tallies = nullptr;  // in order of first appearance
  uint64_t name_tally_count = 0;
  SiteArray second_sites;            // second pass, top-level code's sites removed
  const BareTally* bare_tallies = nullptr;  // in order of first appearance
  uint64_t bare_tally_count = 0;
  uint64_t bare_global_count = 0;    // distinct bare global names, letter case ignored
  ErrorCode error = ErrorCode::Ok;
};

// Both passes over the program whose loaded files are `files` (load order):
// front end, class pass and one compile of every body in an arena of its
// own, freed before the return. Adds the for-loop variables named like a
// "$" global to `loop_variable_count`. The thread's unit-file table must
// hold the files. On failure only `error` means anything (OutOfMemory, or
// the compile's error, whose refusal last_compile_failure() then tells).
ShadowsResult classify_bare_globals(const LoadedFile* files, uint32_t count, AllocatorRef allocator,
                                    uint64_t& loop_variable_count);

// The kind of a first-pass name.
enum class NameKind : uint8_t {
  Scratch,         // read_first is 0: every function writes it first
  ConstantOrFlag,  // read first in more than half of its functions
  Reported,        // read first somewhere, but in at most half of its functions
};
NameKind name_kind(const NameTally& tally);

// The kind of a second-pass name.
enum class BareKind : uint8_t {
  None,    // no function writes it first
  Reader,  // written in a function and read by something
  Scratch, // written, read by nothing outside the writing functions
};
BareKind bare_kind(const BareTally& tally);

// The number of LF bytes in the text.
uint64_t count_newlines(std::string_view text);

// The line of a byte offset: LFs in the first min(offset, size) bytes, plus 1.
uint64_t site_line(std::string_view source, uint32_t offset);

// The standard-error lines of the report, each written whole under the lock.
void print_prefix_table_header();
void print_report_table_header();
void print_prefix_table_row(std::string_view name, uint32_t funcs, uint32_t read_first, std::string_view example);
void print_scratch_names_header(uint64_t names);
void print_constants_and_flags_count(uint64_t names, uint64_t sites);
void print_scratch_read_first_header(uint64_t names);
void print_loop_variables_header(uint64_t loops);
void print_bare_table_header();
void print_bare_table_row(std::string_view name, uint32_t writers, uint32_t fn_reads, uint32_t lam_reads,
                          uint32_t top_reads, std::string_view file_base_name, uint64_t line,
                          std::string_view function);
void print_bare_top_level_header(uint64_t globals);
void print_bare_globals_count(uint64_t names, uint64_t sites);
void print_written_for_reader_count(uint64_t names, uint64_t sites);
void print_scratch_count(uint64_t names, uint64_t sites);
void print_read_first_count(uint64_t functions);

// A write-site line of `shadows --bare`: the file's name, the line, the
// name, the function and the kind label, separated by TABs, then LF.
ErrorCode print_migrate_site(Writer& out, std::string_view path, uint64_t line, std::string_view name,
                             std::string_view function, std::string_view kind);

}  // namespace vesk
