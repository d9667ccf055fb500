// libFuzzer entry: the court's scan of any bytes over three declared
// languages, one judged by the court's own judge (its memo, the literal
// files it writes) through a fake child runner, the others by a fake court;
// either answers with a piece of the input, read by the court's answer
// reader, and that reader reads the whole input too. Bad input must never crash or read outside the text, and the scan
// must keep its promises: the new text is the input plus the bytes its marks
// list (marks in ascending order, inside the input), every other byte is the
// input's or a blank of an `of` annotation, the refusal quotes the input,
// and the annotations name declared languages on lines of the input. The
// forge's answer readers (its answer, a refusal's line number, the words of
// a declaration) read the whole input too: every view they give lies inside
// it, and a name or refusal is one line.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The court folder of the first language: the real judge writes each
// literal's file there and runs the fake child runner below, whose answer
// is the input's answer part (a run that fails when it begins with "!").
std::string g_court_folder;

bool fake_runner(const char* const* argv, const char*, uint64_t limit, vesk::ByteBuffer& out, vesk::ByteBuffer&) {
  if (argv[0] == nullptr || argv[1] == nullptr || argv[2] == nullptr || argv[3] == nullptr || argv[4] != nullptr ||
      std::string_view(argv[2]) != "diagnose")
    fail("the court's child is not asked to diagnose a literal file");
  if (std::string_view(argv[3]).substr(0, g_court_folder.size()) != g_court_folder)
    fail("a literal file outside the court folder");
  if (::access(argv[3], R_OK) != 0) fail("the literal file was not written");
  if (g_answer.starts_with("!") || g_answer.size() > limit) return false;
  return vesk::byte_buffer_append(out, g_answer);
}

// The real judge for the first language, the fake court for the others.
vesk::LiteralVerdict judge(void* context, vesk::AllocatorRef allocator, const vesk::DeclaredLanguage& language,
                           std::string_view literal) {
  if (language.court.court_folder == g_court_folder)
    return vesk::judge_with_court(context, allocator, language, literal);
  return fake_court(context, allocator, language, literal);
}

// Empties the court folder and the verdicts of the input before.
void forget_literals() {
  vesk::forget_verdicts_for_testing();
  if (DIR* folder = ::opendir(g_court_folder.c_str())) {
    while (dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      ::unlink((g_court_folder + "/" + entry->d_name).c_str());
    }
    ::closedir(folder);
  }
}

bool within(std::string_view inner, std::string_view outer) {
  return inner.empty() || (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

void check_scan(std::string_view input) {
  // The last of two declarations of one language judges its literals.
  const vesk::DeclaredLanguage languages[] = {{"Money", {"/h", "/c"}},
                                               {"of", {"/home", "/court"}},
                                               {"L", {"/home", ""}},
                                               {"Money", {"/home", g_court_folder}}};
  vesk::AllocatorRef heap{nullptr, &kKeepingHooks};
  vesk::CourtScan scan;
  forget_literals();
  if (vesk::scan_court_text(heap, input, languages, 4, judge, nullptr, &scan) != vesk::ErrorCode::Ok) {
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vesk-court-fuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) fail("no court folder");
  g_court_folder = folder;
  std::atexit([] {
    forget_literals();
    ::rmdir(g_court_folder.c_str());
  });
  vesk::set_court_runner(fake_runner);
  return 0;
}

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
