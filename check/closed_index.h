// The closed-world index: what the checked unit defines, and whether that
// answer is complete.
//
// Before any rule looks at a file, `check` builds one `ClosedIndex` for the
// unit (the main file and every file it loads) from the syntax trees and the
// source texts alone, before and apart from the compile. It holds the names
// the unit defines (functions, methods and classes; classes; packages;
// globals assigned outside functions) and two verdicts: whether the name
// rules (undefined-function, unknown-class, unknown-package) and the
// uninitialized-variable rule may trust those sets. A unit is not closed when
// a file could not be read or parsed, when nothing in it runs (a library), or
// when it can make code or names while it runs (admissions, loadlib(),
// eval()). Each verdict keeps the reason that cleared it; --closed vouches for
// the dynamic forms and the library test, never for an unread or unparsed
// file.
//
// The raw-text scans look at every byte, comments and strings included, and
// match a word that ends a longer name (`retrieval(` counts as eval): a
// mention that is not a call only makes the index stop vouching, which costs
// findings, never a false one.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/name_set.h"
#include "check/signatures.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/load_program.h"
#include "front/source_node.h"

namespace vesk::check {

// The reasons, word for word.
inline constexpr std::string_view kReasonUnreadFile = "a loaded file could not be read";
inline constexpr std::string_view kReasonLibrary =
    "nothing in this unit runs -- no top level and no Main, so it is a library, and a library's calls resolve "
    "through whoever loads it; check the program that does";
inline constexpr std::string_view kReasonUnparsed = "a loaded file did not parse";
inline constexpr std::string_view kReasonAdmits =
    "the unit admits code while it runs (admitfile, admitcode, replacefile, replacecode)";
inline constexpr std::string_view kReasonLoadlibOrEval = "the unit calls loadlib() or eval()";
// Why `variables_closed` is false when only an eval text it cannot read
// cleared it; no unit-wide reason is recorded for that cause.
inline constexpr std::string_view kReasonUnreadEval = "an eval() in the unit assigns a name this pass cannot read";

// One per check run; every text and set lives in the allocator given to
// `build_closed_index` and goes with it.
struct ClosedIndex {
  // Lowered names of every function and class definition at any depth
  // (methods, nested ones); later also a kept library's and the natives'.
  // Filled only while `names_closed`.
  NameSet defined_functions;
  NameSet defined_classes;   // lowered class names; only while `names_closed`
  NameSet defined_packages;  // lowered package names, parts joined by "."; only while `names_closed`
  // Lowered names assigned outside functions, classes, anonymous functions
  // and brace expressions, and the names eval texts assign where the index
  // can read them. Filled only while `variables_closed`.
  NameSet assigned_globals;
  SignatureTable signatures;    // with --closed: names the unit defines once
  NameSet duplicate_functions;  // with --closed: names it defines more than once
  // The first reason recorded for the whole unit; empty while none is.
  std::string_view not_closed_reason;
  // The reason that cleared each flag (empty while the flag holds): the
  // texts the report gives on its two not-checked lines.
  std::string_view names_reason;
  std::string_view variables_reason;
  bool names_closed = true;         // the name rules may run
  bool variables_closed = true;     // uninitialized-variable may run
  bool mentions_typehints = false;  // some file's text holds "typehints" (exact bytes)
  bool closed_option = false;       // --closed as given
};

// Builds the index of the unit's `files` (main file first, in load order;
// each root with the text it was parsed from), given the loader's count of
// the unit's files it could not read and --closed. Fails only with
// `OutOfMemory`, leaving `out` partly filled.
Err build_closed_index(AllocatorRef a, const LoadedFile* files, uint64_t count, uint32_t unread_files, bool closed,
                       ClosedIndex& out);

// What the raw-text scans find in one file's text.
struct RawTextFacts {
  bool calls_loadlib_or_eval = false;  // "loadlib", "loadlibfile" or "eval", blanks, "("
  bool admits_code = false;            // an admission builtin's name, blanks, "("
  bool mentions_typehints = false;     // the exact bytes "typehints"
};
RawTextFacts scan_raw_text(std::string_view text);

// The eval-assignment scan of one file's text: appends to `names` the lowered
// name (with its "$" or "@") that each readable eval("name = ...") assigns,
// and sets `unreadable` when some eval( argument is not such a text on the
// eval's own line. Fails only with `OutOfMemory`.
Err scan_eval_assignments(AllocatorRef a, std::string_view text, List<std::string_view>& names, bool* unreadable);

// The library test: whether some file has a top-level statement or a
// function named Main (ASCII case ignored) outside an unclosed class or
// package.
bool unit_runs(const LoadedFile* files, uint64_t count);

// The collectors: each appends lowered copies of what it finds at or below
// `node` to `out`. Fail only with `OutOfMemory`.
// Names of function and class definitions at any depth.
Err collect_function_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out);
// Loop variables, plain assignment targets and give targets outside
// classes, functions, anonymous functions and brace expressions.
Err collect_assigned_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out);
// Names of class definitions at any depth.
Err collect_class_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out);
// Names of package definitions, parts joined by ".".
Err collect_package_names(AllocatorRef a, const SourceNode& node, List<std::string_view>& out);

}  // namespace vesk::check
