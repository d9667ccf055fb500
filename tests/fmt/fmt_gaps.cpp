// The gap sweep: every source file the fixture sweep formats, with a comment
// or a line break put into each gap between two of its tokens in turn,
// through the formatter's checks (tests/fuzz/fmt_checks.h), in one process.
//
//   fmt_gaps ROOT [--only PATH[:OFFSET]] [--show]
//
// ROOT is the repository; the inputs are the .zuze and .vesk files under
// its tests/programs, examples, bench, forge/home and tests/fmt/goldens, up
// to kLargestInput bytes each. Each file is checked as it is, then once per
// gap and mutation (kGapMutations). Every violation is printed on a line of
// its own (file:offset, mutation, condition, what differs), then the counts
// per condition and per mutation; the exit code is 1 when there is any.
// --only takes one file (at one gap), --show prints each violating text and
// its canonical text too.
//
// Every gap of every file costs about two CPU-hours (each text is formatted
// twice and compiled twice by the formatter's own check, then once more
// and twice more here), so a run takes a sample of the
// gaps: one in kShare, one in kSanitizedShare under the sanitizers
// (VESK_TEST_SANITIZED=1), every kth across the files from an offset the
// commit gives (VESK_TEST_SEED), so that the sample moves from commit to
// commit and over k commits reaches every gap. VESK_TEST_FULL=1 (tools/test
// --full) and --only take every gap.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/fmt_command.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/stack_thread.h"
#include "tests/fuzz/fmt_checks.h"

namespace {

using namespace vesk;

constexpr const char* kFolders[] = {"tests/programs", "examples", "bench", "forge/home", "tests/fmt/goldens"};
// Larger files cost a format and two compiles per gap and have a gap per
// few bytes: they are left to the fixture sweep.
constexpr uint64_t kLargestInput = 4096;
// The shares of gaps a run takes: about four CPU-minutes in the plain
// build, a few more under the sanitizers.
constexpr uint64_t kShare = 32;
constexpr uint64_t kSanitizedShare = 256;

struct Options {
  std::string root;
  std::string only;          // one file (relative to the root), or empty
  int64_t only_gap = -1;     // one gap of it, or -1
  bool show = false;
};

struct Tally {
  uint64_t texts = 0;
  uint64_t printed = 0;
  uint64_t compiled = 0;
  uint64_t violations = 0;
  std::array<uint64_t, kFmtConditionCount> by_condition{};
  std::map<std::string, std::array<uint64_t, kFmtConditionCount>> by_mutation;
  std::map<std::string, uint64_t> by_file;
};

// Mirrors tests/blackbox/sample.py: the run's offset among K follows the
// commit's hash (its first 15 hex digits; another text: its CRC-32).
uint32_t crc32_of(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint64_t run_seed() {
  const char* text = std::getenv("VESK_TEST_SEED");
  if (text == nullptr || *text == 0) return 0;
  const std::string_view seed(text);
  uint64_t value = 0;
  for (char c : seed.substr(0, 15)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return crc32_of(seed);
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

std::vector<std::string> inputs(const std::string& root) {
  std::vector<std::string> found;
  for (const char* folder : kFolders) {
    const std::filesystem::path base = std::filesystem::path(root) / folder;
    if (!std::filesystem::is_directory(base)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !(name.ends_with(".zuze") || name.ends_with(".vesk"))) continue;
      if (entry.file_size() > kLargestInput) continue;
      found.push_back(std::filesystem::relative(entry.path(), root).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A detail on one line: line feeds written as \n.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Sweep {
  Options options;
  TSParser* parser = nullptr;
  Tally tally;
  int exit_code = 0;

  void check(const std::string& rel, const std::string& path, std::string_view text, int64_t gap,
             const char* mutation) {
    FmtCheckOptions every;
    const FmtCheckResult result = check_fmt_text(parser, text, path, every);
    ++tally.texts;
    if (result.printed) ++tally.printed;
    if (result.compiled) ++tally.compiled;
    for (const FmtViolation& v : result.violations) {
      ++tally.violations;
      ++tally.by_condition[static_cast<size_t>(v.condition)];
      ++tally.by_mutation[mutation][static_cast<size_t>(v.condition)];
      ++tally.by_file[rel];
      std::printf("VIOLATION %s:%lld %s %s: %s\n", rel.c_str(), static_cast<long long>(gap), mutation,
                  fmt_condition_name(v.condition), one_line(v.detail).c_str());
    }
    if (options.show && !result.violations.empty()) {
      std::printf("--- text:\n%.*s--- canonical:\n%s---\n", static_cast<int>(text.size()), text.data(),
                  result.canonical.c_str());
    }
  }

  void run() {
    std::vector<std::string> files;
    if (!options.only.empty()) {
      files.push_back(options.only);
    } else {
      files = inputs(options.root);
    }
    // Every file's gaps, numbered across the sweep in file order.
    std::vector<std::string> texts;
    std::vector<std::vector<uint32_t>> gaps;
    uint64_t total = 0;
    for (const std::string& rel : files) {
      texts.push_back(read_file(options.root + "/" + rel));
      gaps.push_back(token_gaps(parser, texts.back()));
      if (options.only_gap >= 0) {
        std::vector<uint32_t>& one = gaps.back();
        const bool present = std::find(one.begin(), one.end(), static_cast<uint32_t>(options.only_gap)) != one.end();
        one.assign(present ? 1 : 0, static_cast<uint32_t>(options.only_gap));
      }
      total += gaps.back().size();
    }
    const bool full = env_is_one("VESK_TEST_FULL") || !options.only.empty();
    const uint64_t share = full ? 1 : env_is_one("VESK_TEST_SANITIZED") ? kSanitizedShare : kShare;
    const uint64_t offset = share > 1 ? run_seed() % share : 0;
    uint64_t taken = 0;
    for (uint64_t index = 0; index < total; ++index) taken += index % share == offset ? 1 : 0;
    if (share > 1) {
      std::printf("fmt-gaps: %zu files, the gaps between their tokens: a sample of %llu of %llu (1 in %llu, offset "
                  "%llu; tools/test --full takes all)\n",
                  files.size(), static_cast<unsigned long long>(taken), static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(share), static_cast<unsigned long long>(offset));
    } else {
      std::printf("fmt-gaps: %zu files, the gaps between their tokens: all %llu\n", files.size(),
                  static_cast<unsigned long long>(total));
    }
    std::fflush(stdout);
    uint64_t index = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      const std::string& rel = files[f];
      const std::string path = options.root + "/" + rel;
      const std::string& text = texts[f];
      // The file as it is, whatever the sample.
      check(rel, path, text, -1, "none");
      std::string mutated;
      for (uint32_t gap : gaps[f]) {
        if (index++ % share != offset) continue;
        for (const GapMutation& mutation : kGapMutations) {
          mutated.assign(text, 0, gap);
          mutated.append(mutation.text);
          mutated.append(text, gap);
          check(rel, path, mutated, gap, mutation.name);
        }
      }
      std::fflush(stdout);
    }
    print_summary();
    exit_code = tally.violations == 0 ? 0 : 1;
  }

  void print_summary() {
    std::printf("\nfmt-gaps: %llu texts, %llu printed, %llu compiled and compared; %llu violations\n",
                static_cast<unsigned long long>(tally.texts), static_cast<unsigned long long>(tally.printed),
                static_cast<unsigned long long>(tally.compiled), static_cast<unsigned long long>(tally.violations));
    std::printf("%-10s", "mutation");
    for (uint32_t c = 0; c < kFmtConditionCount; ++c) std::printf(" %10s", fmt_condition_name(FmtCondition(c)));
    std::printf("\n");
    for (const auto& [mutation, counts] : tally.by_mutation) {
      std::printf("%-10s", mutation.c_str());
      for (uint64_t n : counts) std::printf(" %10llu", static_cast<unsigned long long>(n));
      std::printf("\n");
    }
    std::printf("%-10s", "all");
    for (uint64_t n : tally.by_condition) std::printf(" %10llu", static_cast<unsigned long long>(n));
    std::printf("\n");
    if (!tally.by_file.empty()) std::printf("files with violations: %zu\n", tally.by_file.size());
    for (const auto& [rel, n] : tally.by_file) {
      std::printf("  %6llu %s\n", static_cast<unsigned long long>(n), rel.c_str());
    }
  }
};

void run_sweep(void* argument) { static_cast<Sweep*>(argument)->run(); }

void usage() { std::fprintf(stderr, "usage: fmt_gaps ROOT [--only PATH[:OFFSET]] [--show]\n"); }

}  // namespace

int main(int argc, char** argv) {
  Sweep sweep;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--show") {
      sweep.options.show = true;
    } else if (arg == "--only" && i + 1 < argc) {
      std::string only = argv[++i];
      if (const size_t colon = only.rfind(':'); colon != std::string::npos) {
        sweep.options.only_gap = std::atoll(only.c_str() + colon + 1);
        only.resize(colon);
      }
      sweep.options.only = only;
    } else if (sweep.options.root.empty() && !arg.starts_with("--")) {
      sweep.options.root = std::string(arg);
    } else {
      usage();
      return 2;
    }
  }
  if (sweep.options.root.empty()) {
    usage();
    return 2;
  }
  install_vantra_front_end();
  sweep.parser = ts_parser_new();
  ts_parser_set_language(sweep.parser, tree_sitter_zuze());
  if (!run_on_stack_thread(kFmtThreadStack, run_sweep, &sweep)) run_sweep(&sweep);
  ts_parser_delete(sweep.parser);
  return sweep.exit_code;
}
