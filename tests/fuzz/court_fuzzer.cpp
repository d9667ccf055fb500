// libFuzzer entry: the court's scan of any bytes over three declared
// languages, judged by a fake court child whose answer is a piece of the
// input read by the court's answer reader, and that reader over the whole
// input. Bad input must never crash or read outside the text, and the scan
// must keep its promises: the new text is the input plus the bytes its marks
// list (marks in ascending order, inside the input), every other byte is the
// input's or a blank of an `of` annotation, the refusal quotes the input,
// and the annotations name declared languages on lines of the input. The
// forge's answer readers (its answer, a refusal's line number, the words of
// a declaration) read the whole input too: every view they give lies inside
// it, and a name or refusal is one line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "forge/court.h"
#include "forge/forge.h"

namespace {

// Every block of one input, freed after it.
struct Blocks {
  void* items[1 << 16];
  uint64_t count = 0;
};
Blocks g_blocks;

const vesk::AllocatorHooks kKeepingHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* {
      if (g_blocks.count == sizeof g_blocks.items / sizeof g_blocks.items[0]) return nullptr;
      void* block = std::malloc(length ? length : 1);
      if (block) g_blocks.items[g_blocks.count++] = block;
      return block;
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void*, uint64_t, uint8_t, uintptr_t) {},
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "court: %s\n", what);
  std::abort();
}

std::string_view g_answer;

// The fake child: answers with the input's answer part.
vesk::LiteralVerdict fake_court(void*, vesk::AllocatorRef allocator, const vesk::DeclaredLanguage&,
                                std::string_view literal) {
  vesk::CourtVerdict verdict = vesk::read_court_answer(allocator, g_answer);
  if (verdict.kind == vesk::VerdictKind::Accepted || (literal.size() & 1)) return {};
  std::string_view cause;
  if (vesk::join_code_and_message(allocator, verdict.code, verdict.message, &cause) != vesk::ErrorCode::Ok)
    return vesk::LiteralVerdict{true, {}};
  return vesk::LiteralVerdict{true, cause};
}

bool within(std::string_view inner, std::string_view outer) {
  return inner.empty() || (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

void check_scan(std::string_view input) {
  static const vesk::DeclaredLanguage kLanguages[] = {
      {"Money", {"/home", "/court"}}, {"of", {"/home", "/court"}}, {"L", {"/home", ""}}, {"Money", {"/h", "/c"}}};
  vesk::AllocatorRef heap{nullptr, &kKeepingHooks};
  vesk::CourtScan scan;
  if (vesk::scan_court_text(heap, input, kLanguages, 4, fake_court, nullptr, &scan) != vesk::ErrorCode::Ok) {
    if (g_blocks.count < sizeof g_blocks.items / sizeof g_blocks.items[0]) fail("error without running out of memory");
    return;
  }
  uint64_t in = 0, out = 0;
  for (const vesk::PositionEntry& mark : scan.marks) {
    if (mark.position < in || mark.position > input.size()) fail("marks out of order or outside the input");
    for (; in < mark.position; ++in, ++out) {
      if (out >= scan.text.size()) fail("new text too short");
      if (scan.text[out] != input[in] && scan.text[out] != ' ') fail("a byte changed outside the marks");
    }
    out += mark.length;
  }
  for (; in < input.size(); ++in, ++out) {
    if (out >= scan.text.size()) fail("new text too short");
    if (scan.text[out] != input[in] && scan.text[out] != ' ') fail("a byte changed outside the marks");
  }
  if (out != scan.text.size()) fail("new text longer than the input and its marks");
  uint64_t lines = 0;
  for (char c : input) lines += c == '\n';
  if (scan.refused) {
    if (scan.note.message.empty()) fail("a refusal without a message");
    if (!within(scan.note.written, input) && scan.note.written != "of") fail("a refusal quotes no input");
    if (scan.note.line_index > lines) fail("a refusal past the last line");
  }
  for (const vesk::OfAnnotation& a : scan.annotations) {
    if (a.language != "Money" && a.language != "of" && a.language != "L") fail("an annotation names no language");
    if (a.line_index > lines) fail("an annotation past the last line");
  }
}

// Whether `part` is a view into `whole` (an empty view anywhere counts).
bool inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_forge_readers(std::string_view bytes) {
  vesk::ForgeAnswer answer = vesk::read_forge_answer(bytes);
  if (!inside(answer.name, bytes) || !inside(answer.answer, bytes)) fail("a forge answer outside its output");
  if (answer.name.find('\n') != std::string_view::npos || answer.name.find(':') != std::string_view::npos)
    fail("a forged name over a line or past its colon");
  if (answer.answer.find('\n') != std::string_view::npos) fail("a refusal over a line");
  if (answer.kind == vesk::ForgeAnswerKind::Empty && (!answer.name.empty() || !answer.answer.empty()))
    fail("an empty answer with a text");
  vesk::read_answer_line(bytes);
  if (!inside(vesk::declared_language_word(bytes), bytes) || !inside(vesk::declaration_version(bytes), bytes))
    fail("a declaration's word outside its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    vesk::AllocatorRef heap{nullptr, &kKeepingHooks};
    vesk::read_court_answer(heap, bytes);
  }
  check_forge_readers(bytes);
  uint64_t cut = bytes.find('\0');
  std::string_view text = bytes.substr(0, cut);
  g_answer = cut == std::string_view::npos ? std::string_view{} : bytes.substr(cut + 1);
  check_scan(text);
  for (uint64_t k = 0; k < g_blocks.count; ++k) std::free(g_blocks.items[k]);
  g_blocks.count = 0;
  return 0;
}
