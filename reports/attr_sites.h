// Site reports: places in the source files, one line each, for people who
// move a program to the strict dialect's rules.
//
// `attrs` lists where each class attribute is declared in its class body
// and where a method of the class uses it by its bare name; `migrate` lists
// the bare names that the compiler refused under Rule A. Both print site
// lines (file name, byte offset, text) on the report writer and close with
// a count line on standard error. The collection pass compiles only the
// files' front end, in an arena of its own, and hands back records whose
// texts point into the loaded sources.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "front/load_program.h"
#include "platform/allocator.h"
#include "platform/errors.h"
#include "platform/writer.h"

namespace vesk {

// One place in a source file. The pointer of `file_source` identifies the
// file (the same text as its `LoadedFile`'s root).
struct SiteRecord {
  std::string_view file_source;    // the whole source text of the site's file
  std::string_view site_text;      // the identifier as written at the site
  std::string_view function_name;  // the function the site lies in (empty where not recorded)
  uint32_t offset = 0;             // byte offset of the identifier's first byte in its file
  uint32_t function_index = 0;     // the function's index in the function table
  uint8_t is_write = 0;            // the name is written at the site (attrs: a declaration)
  uint8_t is_first = 0;            // first occurrence of the name in its function (attrs: a declaration)
};

// An array of sites of exactly `count` records, owned by the caller (from
// the allocator the collecting pass was given).
struct SiteArray {
  SiteRecord* items = nullptr;
  uint64_t count = 0;
};

// The attribute sites of the program whose loaded files are `files` (load
// order): every declaration of an attribute in its class body before the
// first method, and every bare use in the class's methods, class by class
// and attribute by attribute in layout order. The compile's program under
// construction lives in an arena over `allocator` that is freed before the
// return; the array comes from `allocator`. The thread's unit-file table
// must hold the files. Fails with the front end's error (last_compile_failure()
// then tells its refusal) or OutOfMemory.
ErrorCode collect_attr_sites(const LoadedFile* files, uint32_t count, AllocatorRef allocator, SiteArray* out);

// Appends to `sites` every use of the attribute `name` below `node` (the
// node included) in a method `function`: a bare identifier of that name
// that is no parameter of the method. Member names and callees are no uses.
// Iterative. Fails only with OutOfMemory.
ErrorCode walk_attr_uses(const FunctionRecord& function, std::string_view name, const SourceNode& node,
                         List<SiteRecord>& sites, AllocatorRef allocator);

// The name of the loaded file whose source text is `source` (compared by
// pointer; the last match counts), or the empty text when none matches.
std::string_view site_file_name(const LoadedProgram& program, std::string_view source);

// Writes one site line: the file's name, TAB, `number` in decimal, TAB, the
// text, LF. Fails with the writer's error.
ErrorCode print_site_line(Writer& out, std::string_view file, uint32_t number, std::string_view text);

// "attrs: <count> site(s)" on standard error, one line under the lock.
void print_attrs_count(uint64_t count);

// "migrate: <count> site(s)" on standard error, one line under the lock.
void print_migrate_count(uint64_t count);

// The name at the start of a refused statement's excerpt: the longest
// prefix of ASCII letters, digits and "_" (empty when the excerpt starts
// with anything else).
std::string_view migrate_site_text(std::string_view excerpt);

// The site lines of `migrate`: for each refusal in order whose cause is
// Rule A's, whose file is one of the loaded program's (named) and whose
// excerpt begins with a name, the file's name, the refused node's start
// byte and that name. `*count` is the number of lines written. Fails with
// the writer's error.
ErrorCode print_migrate_sites(Writer& out, const LoadedProgram& program, const RefusalRecord* refusals,
                              uint64_t refusal_count, uint64_t* count);

// Whether a refusal's cause is one of Rule A's: it holds "(Rule A)",
// letter case and spacing exactly so.
bool is_rule_a_cause(std::string_view cause);

}  // namespace vesk
