// libFuzzer entry: any bytes, taken as a Ziri file and as a Vantra file, go
// through the formatter's whole per-file pipeline (parse, block rewrite and
// lifts, copy, lowering, passes, printer) on a thread with the command's
// stack, in an arena over the page allocator as the command makes it. A
// file may fail; nothing may crash, whatever text is printed must format to
// itself, and it must compile as the text it came from does: the same
// outcome, and when both compile the same instructions (the source lines
// they carry aside). A short input that prints is then mutated at one of
// its gaps between tokens, a comment or a line break put into it
// (tests/fuzz/fmt_checks.h), and the mutated text must meet every check
// there: the canonical text parses, formats to itself, compiles to the
// same instructions and refused statements, and keeps every comment in
// order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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

struct Input {
  TSParser* parser;
  std::string_view text;
};

// Inputs longer than this are not mutated, and a shorter one gets one
// mutation at one gap, both picked by its bytes, so that the fuzzer's
// variants of an input reach the other gaps and mutations: each costs two
// formats and two compiles per language, and the run's first pass over the
// seed corpus pays them for every seed.
constexpr size_t kMutatedInputLimit = 256;

void report_and_stop(std::string_view path, const FmtCheckResult& result, std::string_view text, uint32_t gap,
                     const char* mutation) {
  const FmtViolation& first = result.violations.front();
  std::fprintf(stderr, "fmt_fuzzer: %.*s, gap at %u, %s: %s: %s\n--- text:\n%.*s--- canonical:\n%s---\n",
               static_cast<int>(path.size()), path.data(), gap, mutation, fmt_condition_name(first.condition),
               first.detail.c_str(), static_cast<int>(text.size()), text.data(), result.canonical.c_str());
  std::abort();
}

// Formats `text` as the file `path` and checks it as the fuzz target always
// has (the canonical text formats to itself and compiles the same); when it
// printed and `gap` is set, the text with `mutation` put into that gap must
// meet every check.
void format_and_mutate(TSParser* parser, std::string_view text, std::string_view path, int64_t gap,
                       const GapMutation& mutation) {
  FmtCheckOptions plain;
  plain.compile_limit = 4096;
  plain.refusals = false;
  plain.comments = false;
  const FmtCheckResult result = check_fmt_text(parser, text, path, plain);
  if (!result.violations.empty()) report_and_stop(path, result, text, 0, "none");
  if (!result.printed || gap < 0) return;
  FmtCheckOptions every;
  every.compile_limit = 4096;
  std::string mutated(text.substr(0, gap));
  mutated.append(mutation.text);
  mutated.append(text.substr(gap));
  const FmtCheckResult again = check_fmt_text(parser, mutated, path, every);
  if (!again.violations.empty()) report_and_stop(path, again, mutated, static_cast<uint32_t>(gap), mutation.name);
}

void format_both(void* argument) {
  const Input& input = *static_cast<const Input*>(argument);
  int64_t gap = -1;
  uint32_t mix = 0;
  if (input.text.size() <= kMutatedInputLimit) {
    const std::vector<uint32_t> gaps = token_gaps(input.parser, input.text);
    for (char c : input.text) mix = mix * 31 + static_cast<uint8_t>(c);
    if (!gaps.empty()) gap = gaps[mix % gaps.size()];
  }
  const GapMutation& mutation = kGapMutations[(mix >> 16) % std::size(kGapMutations)];
  format_and_mutate(input.parser, input.text, "fuzz.zuze", gap, mutation);
  format_and_mutate(input.parser, input.text, "fuzz.vesk", gap, mutation);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  install_vantra_front_end();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_zuze());
    return made;
  }();
  Input input{parser, std::string_view(reinterpret_cast<const char*>(data), size)};
  if (!run_on_stack_thread(kFmtThreadStack, format_both, &input)) format_both(&input);
  return 0;
}
