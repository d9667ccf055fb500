// Times the checker's rules over one unit of files.
// Usage: check_bench [--closed] [--heap=mimalloc|c] [--rounds=N] MAIN [FILE...]
// The files are the unit in load order, main file first; a path ending in
// ".vesk" is parsed as written (no block rewrite), any other as Ziri text.
// A round parses every file, builds the closed-world index of the unit (with
// --closed also its signature table), gathers the duplicate definitions and
// runs check_unit over each file in order. Every step allocates from the
// chosen heap directly. Prints the best time of each phase over the rounds,
// by the processor clock (steady on a busy machine), the lines checked per
// second and the findings of the last round, by severity and by rule.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_unit.h"
#include "check/closed_index.h"
#include "check/findings.h"
#include "check/signatures.h"
#include "front/load_program.h"
#include "front/parse_source.h"
#include "grammar/language.h"
#include "platform/runtime_allocators.h"

namespace {

using namespace vesk;
using namespace vesk::check;

// Returns seconds as one double, so 2 s and 500,000,000 ns give 2.5. The clock sums the processor
// time of the whole process, threads included; only the difference of two readings is used.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The result is false whatever the message, so run_round can report a failure and leave in one
// return statement.
bool fail(const char* what) {
  std::fprintf(stderr, "check_bench: %s\n", what);
  return false;
}

// Seconds per phase: the times of one round in run_round, the smallest seen so far in main.
struct Phases {
  double parse = 0;
  double index = 0;
  double rules = 0;
};

// One round over the unit; `findings_out` and `by_severity` get the round's
// findings.
bool run_round(AllocatorRef a, TSParser* parser, const std::vector<std::string>& texts,
               const std::vector<std::string_view>& paths, bool closed, Phases& phases, uint64_t& findings_out,
               uint64_t (&by_severity)[5], std::map<std::string, uint64_t>& by_rule,
               std::string& reasons) {
  // Holds the trees that the root nodes in `files` point into, so it must outlive every use of
  // `files`.
  std::vector<ParsedSource> parsed;
  std::vector<LoadedFile> files;
  double start = cpu_seconds();
  for (size_t i = 0; i < texts.size(); ++i) {
    parsed.push_back(parse_zuze_source(a, parser, texts[i], paths[i].ends_with(".vesk")));
    const ParsedSource& p = parsed.back();
    // A failed parse still adds an entry, with a null root node, so that index i means the same
    // file in `texts`, `paths`, `parsed` and `files`.
    files.push_back(LoadedFile{SourceNode{p.parsed ? ts_tree_root_node(p.tree) : TSNode{}, p.text}});
  }
  double parsed_at = cpu_seconds();

  ClosedIndex index;
  if (build_closed_index(a, files.data(), files.size(), 0, closed, index) != Err::Ok) return fail("out of memory");
  // Needs the index built just above, which it takes as its first argument. Its time counts
  // towards the index phase, so that phase covers more work with --closed.
  if (closed && build_signature_table(index, a, files.data(), files.size(), paths.data()) != Err::Ok) {
    return fail("out of memory");
  }
  List<DuplicateDefinition> duplicates;
  if (collect_duplicate_definitions(a, files.data(), files.size(), paths.data(), duplicates) != Err::Ok) {
    return fail("out of memory");
  }
  CheckerContext context = make_checker_context(index);
  // The context gets the items and the count, not the list itself, so `duplicates` has to stay
  // alive and unchanged until the last check_unit call.
  context.duplicate_definitions = duplicates.items;
  context.duplicate_definition_count = duplicates.count;
  double indexed_at = cpu_seconds();

  // One list collects the findings of all files, so its count is that of the whole unit.
  FindingsList findings = make_findings_list(a);
  const CheckNameLists names{};
  const InsertionMap none{};
  for (size_t i = 0; i < files.size(); ++i) {
    if (check_unit(a, files[i].root, paths[i], findings, context, names, none) != Err::Ok) {
      return fail("out of memory");
    }
  }
  // Read before the tallies and releases below, which therefore fall outside the timed phases.
  double checked_at = cpu_seconds();

  findings_out = findings.count;
  // The caller passes the same tallies to every round; without the resets, three rounds of 10
  // findings would add up to 30.
  for (uint64_t& n : by_severity) n = 0;
  by_rule.clear();
  for (uint64_t k = 0; k < findings.count; ++k) {
    size_t s = size_t(findings.items[k].severity);
    // A severity beyond the five slots is left out here but still counts in the total and by rule.
    if (s < 5) ++by_severity[s];
    // The key is a copy of the rule's text, so the map can be read after the findings are
    // released.
    ++by_rule[std::string(findings.items[k].rule)];
  }
  reasons.clear();
  if (!index.names_closed) reasons += "names not closed: " + std::string(index.names_reason) + "\n";
  if (!index.variables_closed) reasons += "variables not closed: " + std::string(index.variables_reason) + "\n";
  release_findings_list(findings, a);
  for (size_t i = 0; i < parsed.size(); ++i) release_parsed_source(a, parsed[i], texts[i]);
  phases.parse = parsed_at - start;
  phases.index = indexed_at - parsed_at;
  phases.rules = checked_at - indexed_at;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool closed = false;
  bool c_heap = false;
  int rounds = 5;
  std::vector<std::string_view> paths;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--closed") {
      closed = true;
    } else if (arg == "--heap=c") {
      c_heap = true;
    } else if (arg == "--heap=mimalloc") {
      c_heap = false;
    } else if (arg.starts_with("--rounds=")) {
      // Skips the nine characters of "--rounds=". atoi gives 0 for text that is no number, and max
      // turns that into one round, so the minimums below always get a value.
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "check_bench: unknown option %s\n", argv[i]);
      return 2;
    } else {
      // The views point into argv, which lasts as long as main.
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: check_bench [--closed] [--heap=mimalloc|c] [--rounds=N] MAIN [FILE...]\n");
    return 2;
  }
  std::vector<std::string> texts;
  uint64_t lines = 0;
  uint64_t bytes = 0;
  for (std::string_view path : paths) {
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) {
      std::fprintf(stderr, "check_bench: cannot read %.*s\n", int(path.size()), path.data());
      return 1;
    }
    std::ostringstream read;
    read << in.rdbuf();
    texts.push_back(read.str());
    // Counts newline characters, so "a\nb" is one line: an unterminated last line is not counted.
    lines += uint64_t(std::count(texts.back().begin(), texts.back().end(), '\n'));
    bytes += texts.back().size();
  }

  // Runs before the parser is created, so that no parser memory is taken from one allocator and
  // given back to another. It applies whichever heap --heap selects.
  use_mimalloc_for_trees();
  AllocatorRef a = c_heap ? system_heap_allocator() : mimalloc_allocator();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  Phases best{1e300, 1e300, 1e300};
  double best_total = 1e300;
  uint64_t findings = 0;
  uint64_t by_severity[5] = {};
  std::map<std::string, uint64_t> by_rule;
  std::string reasons;
  for (int round = 0; round < rounds; ++round) {
    Phases phases;
    if (!run_round(a, parser, texts, paths, closed, phases, findings, by_severity, by_rule, reasons)) return 1;
    best.parse = std::min(best.parse, phases.parse);
    best.index = std::min(best.index, phases.index);
    best.rules = std::min(best.rules, phases.rules);
    // The smallest sum within a single round, not the sum of the two minimums. Rounds of 0.10 +
    // 0.40 and 0.20 + 0.25 give 0.45, though the separate bests are 0.10 and 0.25.
    best_total = std::min(best_total, phases.index + phases.rules);
  }
  ts_parser_delete(parser);

  std::printf("unit: %zu file(s), %llu lines, %.2f MB; %s; heap: %s; best of %d round(s)\n", paths.size(),
              static_cast<unsigned long long>(lines), double(bytes) / 1e6, closed ? "--closed" : "not --closed",
              c_heap ? "C heap" : "mimalloc", rounds);
  std::fputs(reasons.c_str(), stdout);
  std::printf("parse:          %.3f s\n", best.parse);
  std::printf("closed index:   %.3f s\n", best.index);
  std::printf("rules:          %.3f s\n", best.rules);
  std::printf("index + rules:  %.3f s, %.0f lines/s (target: under 0.5 s for 50,000 lines)\n", best_total,
              double(lines) / best_total);
  std::printf("findings: %llu (", static_cast<unsigned long long>(findings));
  for (int s = 0; s < 5; ++s) {
    std::string_view name = severity_name(Severity(s));
    std::printf("%s%llu %.*s", s == 0 ? "" : ", ", static_cast<unsigned long long>(by_severity[s]),
                int(name.size()), name.data());
  }
  std::printf(")\n");
  // The map is ordered by key, so rules print in order of name, not of count.
  for (const auto& [rule, count] : by_rule) {
    std::printf("  %-28s %llu\n", rule.c_str(), static_cast<unsigned long long>(count));
  }
  return 0;
}
