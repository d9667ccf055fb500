// Rule tables of the checker: a row is a file (its name and text), the
// options of the check, the other files of its unit, and the findings the
// file must get, in order. A row runs the way the check command runs one
// file: the closed index of the whole unit first (with --closed its
// signature table too), then `check_unit` on the file's parsed text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_unit.h"
#include "check_test_support.h"
#include "parsed_unit.h"

namespace vesk::check::test {

using vesk::test::SeenFinding;

inline constexpr Severity E = Severity::error;
inline constexpr Severity W = Severity::warn;
inline constexpr Severity P = Severity::perf;
inline constexpr Severity N = Severity::note;
inline constexpr Severity A = Severity::adv;

// What a row hands to the check besides its file.
struct RowOptions {
  bool closed = false;                       // --closed
  uint32_t unread_files = 0;                 // files of the unit the loader could not read
  std::vector<SourceFile> also;              // the unit's other files, loaded after the row's file
  std::vector<std::string_view> listeners;   // --listeners=
  std::vector<std::string_view> validators;  // --validators=
  // When set, these replace the flags the index gives (names_closed,
  // variables_closed), so a row can state them directly.
  bool set_flags = false;
  bool names_closed = true;
  bool variables_closed = true;
};

struct RuleRow {
  const char* file;
  std::string text;
  RowOptions options;
  std::vector<SeenFinding> expected;
};

// The findings `check_unit` gives the row's file; every allocation is
// checked to succeed.
inline std::vector<SeenFinding> check_row(const RuleRow& row) {
  std::vector<SourceFile> files{{row.file, row.text}};
  for (const SourceFile& f : row.options.also) files.push_back(f);
  ParsedUnit unit(files);
  FailingHeap heap;
  ClosedIndex index;
  EXPECT_EQ(build_closed_index(heap.ref(), unit.files(), unit.count(), row.options.unread_files, row.options.closed,
                               index),
            Err::Ok);
  if (row.options.closed) {
    EXPECT_EQ(build_signature_table(index, heap.ref(), unit.files(), unit.count(), unit.paths()), Err::Ok);
  }
  CheckerContext context = make_checker_context(index);
  if (row.options.set_flags) {
    context.names_closed = row.options.names_closed;
    context.variables_closed = row.options.variables_closed;
    if (!context.names_closed) {
      context.defined_functions = context.defined_classes = context.defined_packages = nullptr;
    }
    if (!context.variables_closed) context.assigned_globals = nullptr;
  }
  CheckNameLists names{row.options.listeners.data(), row.options.listeners.size(), row.options.validators.data(),
                       row.options.validators.size()};
  InsertionMap none{};
  FindingsList findings = make_findings_list(heap.ref());
  EXPECT_EQ(check_unit(heap.ref(), unit.root(), row.file, findings, context, names, none), Err::Ok);
  std::vector<SeenFinding> out = vesk::test::seen(findings);
  release_findings_list(findings, heap.ref());
  return out;
}

// Runs every row and compares its findings; a row that differs names itself.
inline void run_rule_rows(const std::vector<RuleRow>& rows) {
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ":\n" + row.text);
    EXPECT_EQ(check_row(row), row.expected);
  }
}

// Only the findings of one rule, in order: for tables about one rule whose
// files would also draw others.
inline std::vector<SeenFinding> of_rule(const std::vector<SeenFinding>& all, std::string_view rule) {
  std::vector<SeenFinding> out;
  for (const SeenFinding& f : all) {
    if (f.rule == rule) out.push_back(f);
  }
  return out;
}

}  // namespace vesk::check::test
