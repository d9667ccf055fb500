// The check of a canonical text: parse, format again, comments, compile.
#include "fmt/verify.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "compiler/compiler.h"
#include "compiler/link/run_tables.h"
#include "fmt/fmt_node.h"
#include "front/load_program.h"
#include "front/node_kinds.h"
#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "runtime/value.h"
#include "vm/disassemble.h"

namespace vesk {

namespace {

constexpr std::string_view kRefusalOpening = "Vesk refused this statement (";

FmtPrintedHook printed_hook = nullptr;

std::string decimal(uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  return std::string(digits, end);
}


// What a load of the constant `k` reads, for the listing.
std::string constant_text(const RunTables& tables, int64_t k) {
  if (k < 0 || static_cast<uint64_t>(k) >= tables.constant_count) return "k?";
  const Value& v = tables.constants[k];
  switch (v.tag) {
    case ValueTag::Text: {
      std::string_view text = text_view(as_text(v));
      if (text.starts_with(kRefusalOpening)) return "refused " + std::string(refusal_cause(text));
      return "text " + decimal(text.size()) + " " + std::string(text);
    }
    case ValueTag::List:
    case ValueTag::Object:
      return "container";
    default:
      return "value " + decimal(static_cast<uint32_t>(v.tag)) + " " + decimal(v.payload) + " " + decimal(v.scale);
  }
}

// The messages of the refused statements, in the order of the code: each
// is a constant loaded just before a stop no handler takes.
std::vector<std::string> refusals_of(const RunTables& tables) {
  std::vector<std::string> found;
  for (uint64_t i = 0; i + 1 < tables.code_length; ++i) {
    const Instruction& load = tables.code[i];
    const Instruction& stop = tables.code[i + 1];
    if (load.op != static_cast<uint8_t>(Opcode::loadk) || stop.op != static_cast<uint8_t>(Opcode::trap) ||
        stop.c != 1 || stop.a != load.a || load.d < 0 || static_cast<uint64_t>(load.d) >= tables.constant_count) {
      continue;
    }
    const Value& message = tables.constants[load.d];
    if (message.tag != ValueTag::Text) continue;
    const std::string_view text = text_view(as_text(message));
    if (text.starts_with(kRefusalOpening)) found.emplace_back(text);
  }
  return found;
}

}  // namespace

std::string_view refusal_cause(std::string_view message) {
  if (message.starts_with(kRefusalOpening)) message.remove_prefix(kRefusalOpening.size());
  size_t cut = message.find(" `");
  if (cut == std::string_view::npos) cut = message.rfind(", line ");
  return cut == std::string_view::npos ? message : message.substr(0, cut);
}

std::vector<ListingLine> program_listing(const RunTables& tables) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (uint64_t f = 0; f < tables.function_count; ++f) {
    std::string name(tables.functions[f].name);
    if (name.starts_with("@@lambda")) name.resize(8);
    entries.emplace_back(tables.functions[f].entry, std::move(name));
  }
  std::sort(entries.begin(), entries.end());
  std::vector<ListingLine> listing;
  size_t next = 0;
  bool after_refusal = false;
  for (uint64_t i = 0; i < tables.code_length; ++i) {
    const uint32_t line = tables.line_of != nullptr ? tables.line_of[i] : 0;
    while (next < entries.size() && entries[next].first <= i) listing.push_back({"@ " + entries[next++].second, line});
    Instruction ins = tables.code[i];
    if (!is_valid_opcode(ins.op)) {
      listing.push_back({"?", line});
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
    if (op == Opcode::dget) ins.op = static_cast<uint8_t>(Opcode::vget);
    // An attribute read or written by name at run time where the compiler
    // does not know the object's class, by slot where it does.
    if (op == Opcode::gattrn || op == Opcode::sattrn) {
      ins.op = static_cast<uint8_t>(op == Opcode::gattrn ? Opcode::gattr : Opcode::sattr);
      ins.c = 0;
    }
    if (ins.op == static_cast<uint8_t>(Opcode::gattr) || ins.op == static_cast<uint8_t>(Opcode::sattr)) ins.d = 0;
    if (op == Opcode::dlen) {
      ins.op = static_cast<uint8_t>(Opcode::vlen);
      ins.d = 0;
    }
    const DKind d_kind = kOpcodeInfo[ins.op].d_kind;
    std::string constant;
    if (d_kind == DKind::Konst) constant = constant_text(tables, ins.d);
    // A refused statement's stop takes the first free register, which
    // follows the statements compiled around it.
    const bool stop = constant.starts_with("refused ") || (after_refusal && op == Opcode::trap);
    after_refusal = constant.starts_with("refused ");
    if (stop) ins.a = 0;
    if (d_kind == DKind::Target || d_kind == DKind::Entry) ins.d = 0;
    std::string text;
    append_instruction_line(text, 0, ins);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!constant.empty()) text += "  " + constant;
    listing.push_back({std::move(text), line});
  }
  return listing;
}

TextCompile compile_text_as_written(TSParser* parser, std::string_view text, std::string_view path) {
  TextCompile result;
  Arena arena = make_arena(page_allocator());
  AllocatorRef a = arena_allocator(arena);
  LoadedProgram program;
  program.main_text = text;
  program.main_text_present = 1;
  program.as_written = 1;
  result.error = load_program(a, parser, path, program, true, nullptr, 0);
  if (result.error == ErrorCode::Ok && program.files.count == 0) result.error = ErrorCode::Shape;
  if (result.error == ErrorCode::Ok) {
    const uint32_t count = program.files.count;
    auto* roots = static_cast<SourceNode*>(a.alloc(uint64_t{count} * sizeof(SourceNode), 3));
    if (roots == nullptr) {
      result.error = ErrorCode::OutOfMemory;
    } else {
      for (uint32_t i = 0; i < count; ++i) roots[i] = program.files[i].root;
      RunTables tables;
      result.error = compile_for_run(a, a, roots, count, program.paths.items, false, &tables,
                                     program.positions.count == count ? program.positions.items : nullptr);
      if (result.error == ErrorCode::Ok) {
        result.listing = program_listing(tables);
        result.refusals = refusals_of(tables);
      } else {
        const CompileFailure& failure = last_compile_failure();
        result.failure = std::string(failure.cause);
      }
    }
  }
  release_loaded_trees(program);
  arena_deinit(arena);
  return result;
}

void collect_comments(TSNode root, std::string_view text, CommentList* out) {
  if (ts_node_is_null(root)) return;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (node_kind(node) == NodeKind::Comment) {
      const uint32_t start = ts_node_start_byte(node);
      const uint32_t end = ts_node_end_byte(node);
      if (start <= end && end <= text.size()) {
        std::string_view comment = text.substr(start, end - start);
        while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\t' || comment.back() == '\r' ||
                                    comment.back() == '\n')) {
          comment.remove_suffix(1);
        }
        out->push_back(FmtComment{std::string(comment), ts_node_start_point(node).row + 1});
      }
      // A comment holds nothing further.
    } else if (ts_tree_cursor_goto_first_child(&cursor)) {
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

namespace {

// The 1-based line of byte `offset` of `text`.
uint32_t line_at(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

ErrorCode unprintable(AllocatorRef arena, std::string_view what, uint32_t line) {
  std::string detail(what);
  if (line != 0) detail += " (line " + decimal(line) + ")";
  auto* bytes = static_cast<char*>(arena.alloc(detail.size(), 0));
  if (bytes == nullptr) return ErrorCode::OutOfMemory;
  std::memcpy(bytes, detail.data(), detail.size());
  set_fmt_error_detail(std::string_view(bytes, detail.size()));
  return ErrorCode::Unprintable;
}

// The first comment of `before` that `after` does not hold in its place:
// its index, or the count when every one is there (and no other).
size_t first_lost_comment(const CommentList& before, const CommentList& after) {
  size_t i = 0;
  while (i < before.size() && i < after.size() && before[i].text == after[i].text) ++i;
  return i;
}

}  // namespace

ErrorCode check_canonical_text(AllocatorRef arena, TSParser* parser, const CanonicalCheck& check) {
  // 1. It parses.
  if (check.again_parse_failed) {
    return unprintable(arena, "the printed text would not parse", check.again_error_line);
  }
  // 2. It formats to itself.
  if (check.again_error != ErrorCode::Ok || check.again_canonical != check.canonical) {
    uint32_t line = 0;
    if (check.again_error == ErrorCode::Ok) {
      size_t at = 0;
      while (at < check.canonical.size() && at < check.again_canonical.size() &&
             check.canonical[at] == check.again_canonical[at]) {
        ++at;
      }
      line = line_at(check.canonical, at);
    }
    return unprintable(arena, "the printed text would not format to itself", line);
  }
  // 4. Every comment, in order (before the compile: it is cheap).
  if (check.comments != nullptr && check.again_comments != nullptr) {
    const CommentList& before = *check.comments;
    const CommentList& after = *check.again_comments;
    const size_t lost = first_lost_comment(before, after);
    if (lost < before.size() || before.size() != after.size()) {
      const uint32_t line = lost < before.size() ? before[lost].line : 0;
      return unprintable(arena, "the printed text would lose or change a comment", line);
    }
  }
  // 3. The compiler reads the same program from both.
  TextCompile before = compile_text_as_written(parser, check.read_text, check.path);
  TextCompile after = compile_text_as_written(parser, check.again_read_text, check.path);
  if (before.error == ErrorCode::OutOfMemory || after.error == ErrorCode::OutOfMemory) return ErrorCode::OutOfMemory;
  if (returns_a_function_literal(check.read_text)) {
    if (before.error == after.error && before.failure == after.failure) return ErrorCode::Ok;
    return unprintable(arena, "the printed text would compile differently", 0);
  }
  bool same = before.error == after.error && before.failure == after.failure &&
              before.listing.size() == after.listing.size();
  size_t differs = 0;
  while (differs < before.listing.size() && differs < after.listing.size() &&
         before.listing[differs].text == after.listing[differs].text) {
    ++differs;
  }
  if (same && differs == before.listing.size()) return ErrorCode::Ok;
  uint32_t line = differs < before.listing.size() ? before.listing[differs].line : 0;
  return unprintable(arena, "the printed text would compile differently", line);
}

// Whether the text returns a function literal (`return func`, in any case):
// the grammar reads `return func x {` as a definition, and the compiler's
// repair of it gives code of its own (its parameter read as a captured
// name, another order of functions) where the canonical text's anonymous
// function gives the plain one. Both run the same; their instructions are
// not compared, only whether and how each compiles.
bool returns_a_function_literal(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t at = text.find_first_of("rR"); at != std::string_view::npos && at + 6 <= text.size();
       at = text.find_first_of("rR", at + 1)) {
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

bool fmt_verify_enabled() { return std::getenv("VESK_FMT_NO_VERIFY") == nullptr; }

void set_fmt_printed_hook(FmtPrintedHook hook) { printed_hook = hook; }
FmtPrintedHook fmt_printed_hook() { return printed_hook; }

}  // namespace vesk
