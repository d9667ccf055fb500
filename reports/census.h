// The `census` report: how much of a program the compiler compiles, what it
// refused and why, and what the load and the compile cost.
//
// Everything here is a pure printer over a `Writer` and the records of one
// report compile (`ReportCompileResult`) and the statistics the loader, the
// compiler and the compile-time allocator keep; nothing here compiles. The
// refusals are grouped into families by a key that blanks out what differs
// from one site to the next (quoted names, line numbers, file names), so
// that one missing feature is one row however often it is met. Every
// printer writes whole lines and returns the writer's error; none flushes.
// Numbers are decimal without padding unless a width is given; a width
// pads with spaces and never cuts a longer value.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/compile_stats.h"
#include "compiler/compiler.h"
#include "compiler/unit_files.h"
#include "front/vantra/lift_stats.h"
#include "platform/allocator.h"
#include "platform/counting_allocator.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// One name of a tally (refused identifiers, refused callees): a slice of
// the first excerpt that gave it, and how often it was met.
struct NameCount {
  std::string_view name;
  uint32_t count = 0;
};

// Refusals whose causes share a key.
struct RefusalFamily {
  std::string_view key;       // built by refusal_family_key, in the report's allocator
  uint32_t count = 0;
  uint64_t first_record = 0;  // index of the refusal that first gave the key
};

// One slot of the commonest small requests: a request size and its count.
struct RequestCount {
  uint64_t size = 0;
  uint64_t count = 0;
};

// The rows of a `--natives` listing, the refusal rows of `--all` and the
// lines of the report proper; each writes its line feed.
ErrorCode print_number_column(Writer& out, const NameCount& entry);  // "  " count(5) "x " name
ErrorCode print_native_row(Writer& out, const NativeCount& row);     // "native: " count(6) " " name
// "\nevery refusal", " of kind <kind>" when `kind` is not empty, ":\n".
ErrorCode print_every_refusal_header(Writer& out, std::string_view kind);
ErrorCode print_refusal_row(Writer& out, std::string_view file, uint32_t line, std::string_view function,
                            std::string_view cause, std::string_view excerpt);
ErrorCode print_foreign_new_header(Writer& out);
ErrorCode print_foreign_new_row(Writer& out, std::string_view file, uint32_t line, std::string_view function,
                                std::string_view excerpt);

// Sorts the rows by count, highest first, keeping the order of equal
// counts. Scratch memory comes from `a` and is given back; fails only with
// OutOfMemory (the rows are then unchanged).
ErrorCode sort_native_counts(AllocatorRef a, NativeCount* rows, uint64_t count);

// The family key of a refusal cause, in memory from `a`: a backquoted name
// becomes "`...`" (an unclosed quote drops the rest), the digits after
// "line " become "N", a word ending in ".vesk" or ".zuze" becomes "<file>",
// a word right after "t: " becomes "...", everything else is kept. Fails
// only with OutOfMemory.
ErrorCode refusal_family_key(AllocatorRef a, std::string_view cause, std::string_view* key);

// The ranking of a tally or of the families: the indices of at most `limit`
// entries with a count above 0, highest count first, the earlier entry first
// among equal counts. Writes them to the first places of `order` (room for
// `count` entries; the places after them are scratch) and returns how many.
uint64_t rank_by_count(const uint32_t* counts, uint64_t count, uint64_t limit, uint64_t* order);

// The report proper: sizes, statements, register sharing, `new` of classes
// the unit does not define and, when anything was refused, the refused
// identifiers, the refused calls, the NATIVE calls and the families.
// Working lists come from `a` and are given back before it returns. Fails
// with OutOfMemory or the writer's error.
ErrorCode write_census_report(const ReportCompileResult& result, Writer& out, AllocatorRef a);

// The name of the file a record points into: the name of the last of
// `files` whose source text starts where the record's does; "?" for none.
std::string_view census_file_name(const UnitFile* files, uint32_t count, std::string_view source);

// The `--all` listing: the header, every refusal (only those whose cause is
// `kind` byte for byte when `kind` is not empty) with its excerpt cut before
// its first line feed, and, without a kind, every `new` of a class the unit
// does not define with its whole excerpt.
ErrorCode write_census_listing(Writer& out, const ReportCompileResult& result, const UnitFile* files,
                               uint32_t file_count, std::string_view kind);

// --- the statistics lines ---

// The numbers the twelve statistics lines show.
struct CensusStatistics {
  uint64_t files_loaded = 0;
  uint64_t arena_bytes = 0;          // the compile-time arena's reserved size, after the compile
  uint64_t load_nanoseconds = 0;     // the driver's load time
  uint64_t census_nanoseconds = 0;   // the report compile's time
  const CompileStats* compile = nullptr;
  const LiftStats* lift = nullptr;
  const AllocationStats* allocation = nullptr;
};

// Nanoseconds as seconds, bytes as MB (1,048,576 bytes).
double seconds_of(uint64_t nanoseconds);
double megabytes_of(uint64_t bytes);

// Writes `value` in fixed-point decimal with `decimals` places, rounded to
// the nearest; "(float)" when it cannot be written.
ErrorCode write_fixed(Writer& out, double value, int decimals);

// The part of the load time that was neither reading nor parsing: read is
// taken from load, then parse from what is left, each stopping at 0.
uint64_t other_load_nanoseconds(uint64_t load, uint64_t read, uint64_t parse);

// The five most requested sizes of 0..128 bytes, most requested first, the
// smaller size first among equal counts; slots no size beat keep size 0.
void commonest_small_requests(const uint64_t (&histogram)[129], RequestCount (&slots)[5]);

// The twelve lines, in the order `census` writes them. Times are in
// seconds, sizes in MB.
ErrorCode print_files_loaded(Writer& out, uint64_t files);
ErrorCode print_arena_size(Writer& out, double megabytes);
ErrorCode print_load_phases(Writer& out, double load, double read, double parse, double other, double census);
ErrorCode print_lift_stats(Writer& out, uint32_t not_sites, uint32_t files, uint32_t catch_bound,
                           uint32_t within_using_blocks, double lift, double reparse);
ErrorCode print_scan_counters(Writer& out, const CompileStats& stats);
ErrorCode print_arena_by_phase(Writer& out, double collect, double splice, double pass_a, double classify,
                               double pass_b);
ErrorCode print_built_code(Writer& out, uint64_t code, uint64_t locals, uint64_t capacity, uint64_t statements);
ErrorCode print_common_requests(Writer& out, const RequestCount (&slots)[5]);
ErrorCode print_requests_by_size(Writer& out, const double (&megabytes)[4], const uint64_t (&requests)[4]);
ErrorCode print_request_totals(Writer& out, double total, double largest);
ErrorCode print_census_phases(Writer& out, double collect, double splice, double pass_a, double classify,
                              uint64_t rounds, double pass_b);
ErrorCode print_collect_phases(Writer& out, double gather, double sort, double pass1, double class_loop,
                               double pass2);

// The twelve lines from their sources, stopping at the first error.
ErrorCode write_census_statistics(Writer& out, const CensusStatistics& stats);

}  // namespace vesk
