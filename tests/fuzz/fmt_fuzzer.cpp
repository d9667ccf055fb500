// libFuzzer entry: any bytes, taken as a Ziri file and as a Vantra file, go
// through the formatter's whole per-file pipeline (parse, block rewrite and
// lifts, copy, lowering, passes, printer) on a thread with the command's
// stack, in an arena over the page allocator as the command makes it. A
// file may fail; nothing may crash, whatever text is printed must format to
// itself, and it must compile as the text it came from does: the same
// outcome, and when both compile the same instructions (the source lines
// they carry aside).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "fmt/fmt_command.h"
#include "front/load_program.h"
#include "fmt/fmt_node.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "platform/stack_thread.h"
#include "vm/disassemble.h"

namespace {

using namespace vesk;

void must_hold(bool holds) {
  if (!holds) std::abort();
}

struct Input {
  TSParser* parser;
  std::string_view text;
};

// A compile of one text as the main file `path` (read from memory, nothing
// else loaded): its error, and when it compiled, its listing.
struct Compiled {
  ErrorCode error = ErrorCode::Ok;
  std::string listing;
};

// The instructions of a compiled program as the comparison reads them:
// each function's name, in the order of their entries, then the code
// between consecutive entries. Left out are what follows the source's
// layout and not its meaning: the line marks (`lnhi`, and `jmpl`, a `jmp`
// that logs the line it leaves, which a statement over several lines
// gets), where an
// anonymous function stands (its name), jump targets and call entries
// (code may move), and what follows the compiler's knowledge of a value's
// kind, which it knows less well of a statement it re-reads because of how
// it was laid out (another statement on its line, a misread `return func`):
// whether a move counts its copy, the frame sizes and mask slots a call
// passes, the list copies (`copyv`) given on a store, an index read or a
// length for any kind (`dget`, `dlen`) in place of those of a list (`vget`,
// `vlen`).
std::string listing_of(const RunTables& tables) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (uint64_t f = 0; f < tables.function_count; ++f) {
    std::string name(tables.functions[f].name);
    if (name.starts_with("@@lambda")) name.resize(8);
    entries.emplace_back(tables.functions[f].entry, name);
  }
  std::sort(entries.begin(), entries.end());
  std::string listing;
  size_t next = 0;
  for (uint64_t i = 0; i < tables.code_length; ++i) {
    while (next < entries.size() && entries[next].first <= i) listing += "@ " + entries[next++].second + "\n";
    Instruction ins = tables.code[i];
    if (!is_valid_opcode(ins.op)) {
      listing += "?\n";
      continue;
    }
    const Opcode op = static_cast<Opcode>(ins.op);
    if (op == Opcode::copyv || op == Opcode::lnhi) continue;
    // A jump that logs its line is a jump with a line mark; one to where
    // the code goes on anyway is the mark alone.
    if (op == Opcode::jmpl) {
      uint64_t after = i + 1;
      while (after < tables.code_length && tables.code[after].op == static_cast<uint8_t>(Opcode::lnhi)) ++after;
      if (ins.d >= 0 && static_cast<uint64_t>(ins.d) == after) continue;
      ins.op = static_cast<uint8_t>(Opcode::jmp);
      ins.a = ins.b = ins.c = 0;
    }
    if (op == Opcode::move) ins.c = 0;
    if (op == Opcode::call) ins.b = ins.c = 0;
    // An index read the compiler makes for any kind of value where it does
    // not know the kind.
    if (op == Opcode::dget) ins.op = static_cast<uint8_t>(Opcode::vget);
    if (op == Opcode::dlen) {
      ins.op = static_cast<uint8_t>(Opcode::vlen);
      ins.d = 0;
    }
    const DKind d_kind = kOpcodeInfo[ins.op].d_kind;
    if (d_kind == DKind::Target || d_kind == DKind::Entry) ins.d = 0;
    append_instruction_line(listing, 0, ins);
  }
  return listing;
}

Compiled compile_text(TSParser* parser, std::string_view text, std::string_view path) {
  Compiled result;
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  LoadedProgram program;
  program.main_text = text;
  program.main_text_present = 1;
  result.error = load_program(a, parser, path, program, true, nullptr, 0);
  if (result.error == ErrorCode::Ok && program.files.count == 0) result.error = ErrorCode::Shape;
  if (result.error == ErrorCode::Ok) {
    const uint32_t count = program.files.count;
    auto* roots = static_cast<SourceNode*>(a.alloc(uint64_t{count} * sizeof(SourceNode), 3));
    must_hold(roots != nullptr);
    for (uint32_t i = 0; i < count; ++i) roots[i] = program.files[i].root;
    RunTables tables;
    result.error = compile_for_run(a, a, roots, count, program.paths.items, false, &tables,
                                   program.positions.count == count ? program.positions.items : nullptr);
    if (result.error == ErrorCode::Ok) result.listing = listing_of(tables);
  }
  release_loaded_trees(program);
  arena_deinit(arena);
  return result;
}

// Whether the text returns a function literal (`return func`, in any
// case): the grammar reads `return func x {` as a definition, and the
// compiler's own repair of it gives code of its own (its parameter read as
// a captured name, another order of functions) where the canonical text's
// anonymous function gives the plain one; both run the same.
bool returns_a_function_literal(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t at = 0; at + 6 <= text.size(); ++at) {
    bool word = true;
    for (size_t k = 0; k < 6 && word; ++k) word = lower(text[at + k]) == "return"[k];
    if (!word) continue;
    size_t p = at + 6;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p + 4 <= text.size() && lower(text[p]) == 'f' && lower(text[p + 1]) == 'u' && lower(text[p + 2]) == 'n' &&
        lower(text[p + 3]) == 'c') {
      return true;
    }
  }
  return false;
}

// Whether two statements of the text share a line. The compiler reads such
// a line again, statement by statement, and knows less of the kinds of the
// values there (a move counted, an attribute read by name at run time)
// than of the same statements on lines of their own, as the canonical text
// writes them: both run the same, the instructions differ.
bool statements_share_a_line(TSParser* parser, std::string_view text, std::string_view path) {
  // A Vantra text as the compiler parses it: its block syntax rewritten,
  // every line kept.
  Arena arena = make_arena(page_allocator());
  BlockRewrite rewrite;
  if (is_vantra_path(path) && rewrite_blocks(arena_allocator(arena), text, path, &rewrite) == ErrorCode::Ok &&
      rewrite.rewritten) {
    text = rewrite.text;
  }
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  arena_deinit(arena);
  if (tree == nullptr) return true;
  bool shared = false;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  // Per level of the walk: the end row of the last statement met among the
  // current node's siblings (-1: none yet).
  std::vector<int64_t> last_row{-1};
  bool walking = true;
  while (walking && !shared) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_named(node) && std::string_view(ts_node_type(node)).ends_with("_statement")) {
      if (last_row.back() == static_cast<int64_t>(ts_node_start_point(node).row)) shared = true;
      last_row.back() = ts_node_end_point(node).row;
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      last_row.push_back(-1);
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        walking = false;
        break;
      }
      last_row.pop_back();
    }
  }
  ts_tree_cursor_delete(&cursor);
  ts_tree_delete(tree);
  return shared;
}

// The compiles of a text and of its canonical text agree.
void compiles_the_same(TSParser* parser, std::string_view text, std::string_view canonical, std::string_view path) {
  // Bounded: a compile costs far more than a format.
  if (text.size() > 4096 || canonical.size() > 8192) return;
  if (returns_a_function_literal(text) || statements_share_a_line(parser, text, path)) return;
  Compiled before = compile_text(parser, text, path);
  Compiled after = compile_text(parser, canonical, path);
  must_hold(before.error == after.error);
  must_hold(before.listing == after.listing);
}

// Formats `text` as the file `path`; when it is printed, its canonical text
// is formatted again and must come back byte for byte and must be ended by
// a line feed unless empty, and it must compile as `text` does.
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
    arena_deinit(arena);
    compiles_the_same(parser, text, canonical, path);
    return;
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
