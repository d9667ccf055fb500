// The court: makes a Vantra file that writes literals of declared languages
// ordinary Vantra again.
//
// For one file it finds the declarations its load lines name and has each
// forged, rewrites every literal `Lang"..."` into
// `VeskLang("Lang").Judge("...")` after the language's court program (a
// child vesk run as `vesk <court> diagnose <literal file>`) has accepted it,
// blanks the `of` annotations of definition headers and hands them to the
// Vantra front end, and reports the file's first refusal. The work is purely
// textual: the file is never parsed here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "front/front_end_hooks.h"
#include "front/vantra/vantra.h"
#include "platform/allocator.h"
#include "platform/arena_list.h"
#include "platform/byte_buffer.h"
#include "platform/errors.h"

namespace vesk {

// An insertion into a file's text: `length` bytes inserted before byte
// `position` of the text as it was before the insertion.
using InsertionMark = PositionEntry;

// ---- What the court needs of the forge and of child processes ---------------

// What the forge made of one declaration, as far as the court uses it: the
// working folder of the court's child and the folder that holds the court
// program and the literal files. An empty `court_folder`: not forged. The
// court asks the forge through the loader's hook (`forge_declaration`), so
// that a declaration the loader and the court both meet is forged once.
struct ForgedCourt {
  std::string_view forge_home;
  std::string_view court_folder;
};

// Runs a child: `argv` null-terminated, argv[0] the program's full path, in
// `folder`, standard output and error captured into `out` and `err` up to
// `limit` bytes each. True only when the child ran to its end with exit
// status 0 within the limits, its deadline and the nesting bound.
using CourtRunFunction = bool (*)(const char* const* argv, const char* folder, uint64_t limit, ByteBuffer& out,
                                  ByteBuffer& err);

// The runner the court's children go through (tests and fuzzers put a fake
// one in); null puts the real one back.
void set_court_runner(CourtRunFunction run);

// The real runner is the forge's: run_language_child_outcome (forge/forge_child.h),
// which also tells a run past its deadline, for the note that says so.

// ---- The court's answer ------------------------------------------------------

enum class VerdictKind : uint8_t {
  Accepted,    // no diagnostic of severity "error"
  Unreadable,  // the trimmed output is not one JSON value
  NoVerdict,   // no object with a "diagnostics" array
  Refused,     // the first "error" diagnostic: `code` and `message`
  NoMemory,    // the answer could not be read for lack of memory
};

struct CourtVerdict {
  VerdictKind kind = VerdictKind::Accepted;
  std::string_view code;     // Refused: the code, or "?" when it is not a text
  std::string_view message;  // Refused: the message, or empty when it is not a text
};

// Reads the court's standard output. The code and message texts come from
// `allocator`.
CourtVerdict read_court_answer(AllocatorRef allocator, std::string_view output);

// ---- Names --------------------------------------------------------------------

// "<language>_court.vesk".
ErrorCode court_file_name(AllocatorRef allocator, std::string_view language, std::string_view* out);

// "literal-<Wyhash of the text, 16 hex digits>.<language>".
ErrorCode literal_file_name(AllocatorRef allocator, std::string_view language, std::string_view literal,
                            std::string_view* out);

// The code, ": " and the message.
ErrorCode join_code_and_message(AllocatorRef allocator, std::string_view code, std::string_view message,
                                std::string_view* out);

// ---- The scan ------------------------------------------------------------------

// One language a file loads: its name (a word) and its forged court.
struct DeclaredLanguage {
  std::string_view language;
  ForgedCourt court;
};

// What judging one literal gave.
struct LiteralVerdict {
  bool refused = false;
  std::string_view cause;  // refused: the verdict text; empty for lack of memory
};

// Judges the literal `literal` of `language` (the memo first, then the
// court's child). The scan's judge in production; tests put their own in.
using LiteralJudge = LiteralVerdict (*)(void* context, AllocatorRef allocator, const DeclaredLanguage& language,
                                        std::string_view literal);

// The scan of a file's text over its declared languages: the new text, the
// insertion marks (positions in `text`), the first refusal and the `of`
// annotations found. OutOfMemory only; then nothing of `out` is to be used.
struct CourtScan {
  std::string_view text;
  ArenaList<InsertionMark> marks;
  FileNote note;
  bool refused = false;
  std::vector<OfAnnotation> annotations;
};
ErrorCode scan_court_text(AllocatorRef allocator, std::string_view text, const DeclaredLanguage* languages,
                          uint64_t language_count, LiteralJudge judge, void* judge_context, CourtScan* out);

// The production judge: the verdict memo, else a court child.
LiteralVerdict judge_with_court(void* context, AllocatorRef allocator, const DeclaredLanguage& language,
                                std::string_view literal);

// Forgets every memorised verdict (tests).
void forget_verdicts_for_testing();

// ---- The loader's entry ----------------------------------------------------------

// Judges one Vantra file (not a declaration): `folder` is the file's folder
// ("." when none) and `is_main` whether it is the main file, both for
// resolving its load lines. Fills `*out`; its texts come from `allocator`.
// Always Ok: every failure is a verdict, a refusal or an unchanged text.
ErrorCode judge_literals(AllocatorRef allocator, std::string_view path, std::string_view text,
                         std::string_view folder, bool is_main, CourtOutcome* out);

// The `of` annotations of a Vantra file as `judge_literals` would read them,
// with its declared languages found but not forged and no literal judged:
// no child runs and the annotation map is left alone. `out->rewritten` tells
// that the court would change more of the text. OutOfMemory only.
ErrorCode read_of_annotations(AllocatorRef allocator, std::string_view text, std::string_view folder, bool is_main,
                              OfReading* out);

}  // namespace vesk
