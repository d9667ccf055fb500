// libFuzzer entry: any bytes, taken as a Ziri file and as a Vantra file, go
// through the formatter's whole per-file pipeline (parse, block rewrite and
// lifts, copy, lowering, passes, printer) on a thread with the command's
// stack, in an arena over the page allocator as the command makes it. A
// file may fail; nothing may crash, and whatever text is printed must
// format to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fmt/fmt_command.h"
#include "fmt/fmt_node.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "platform/stack_thread.h"

namespace {

using namespace vesk;

void must_hold(bool holds) {
  if (!holds) std::abort();
}

struct Input {
  TSParser* parser;
  std::string_view text;
};

// Formats `text` as the file `path`; when it is printed, its canonical text
// is formatted again and must come back byte for byte and must be ended by
// a line feed unless empty.
void format_twice(TSParser* parser, std::string_view text, std::string_view path) {
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  set_fmt_error_detail(std::string_view());
  FmtOutcome first = format_source_text(a, parser, text, path);
  if (first.error == ErrorCode::Ok) {
    const std::string canonical(first.canonical);
    must_hold(canonical.empty() || canonical.back() == '\n');
    set_fmt_error_detail(std::string_view());
    FmtOutcome second = format_source_text(a, parser, canonical, path);
    must_hold(second.error == ErrorCode::Ok);
    must_hold(second.canonical == canonical);
  }
  arena_deinit(arena);
}

void format_both(void* argument) {
  const Input& input = *static_cast<const Input*>(argument);
  format_twice(input.parser, input.text, "fuzz.zuze");
  format_twice(input.parser, input.text, "fuzz.vesk");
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
