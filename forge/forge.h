// Declared languages: the forge makes a court program of a `DEFINE
// LANGUAGE` declaration, and the court judges each literal written in a
// declared language when a file is loaded. Both run child vesk processes
// on programs of the forge home (home/); the loader reaches them through
// its front-end hooks, which `install_declared_languages` fills.
//
// Decisions: nothing the forge program answers goes into source or paths
// unchecked (a language's name must be the word the declaration names; a
// path or version that would break the replacement text is refused); a
// child that fails, runs past its deadline or nests too deep is a failure;
// the "forged" folder is private to the user, as the image cache is, and
// lies beside the cache folder only when the image cache could use that
// folder; one process at a time forges a court folder, and a court appears
// there only whole (forge_folder.h); a child past its deadline is stopped
// with everything it started, and a note on standard error says so.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "front/front_end_hooks.h"
#include "platform/allocator.h"
#include "platform/byte_buffer.h"
#include "platform/errors.h"

namespace vesk {

// Puts the forge and the court into the loader's front-end hooks.
void install_declared_languages();

// Forges the declaration at `path` (its whole text `text`, as read) and gives
// the outcome: the replacement text, or the failure with its message and
// line. The outcome's texts come from `allocator`. Every failure is in the
// outcome; the error is OutOfMemory only when not even the failure's text
// could be made. Successes and the forge program's refusals are kept for the
// process under the file's real path and its forge key; failures to run are
// tried again at the next load.
ErrorCode forge_declaration(AllocatorRef allocator, std::string_view path, std::string_view text,
                            ForgeOutcome* out);

// The one lock of the process-wide maps of declared languages (the forge's
// outcomes, the court's verdict memo and `of` annotations). Never held while
// a child runs.
std::mutex& declared_languages_lock();

// The forge home's programs whose size and time enter a forge key
// ("forge.vesk", "vesk_lib.vesk", "court_lib.vesk"), joined to every forge
// home a forge of this process used, in the order first used. A compiled
// image or kept library of a program that loaded a declaration lists them
// among its sources, so that it goes stale when they change.
std::vector<std::string> forge_tool_files();

// Whether a forge or a court of this process could not do its work (no
// forge home, a child that failed, ...): such a failure is tried again at
// the next load, so nothing compiled from it may be kept in an image.
bool declared_languages_unsettled();
void note_declared_languages_unsettled();

// ---- Pieces of the forge (unit tests) --------------------------------------

// The failure outcome: (line - 1) line feeds (none for line 0 or 1), then
// "# <base name> was not forged" and a line feed; the message; the base
// name; the line index (line - 1, 0 for line 0). OutOfMemory.
ErrorCode make_unforged_text(AllocatorRef allocator, std::string_view path, std::string_view message,
                             uint32_t line, ForgeOutcome* out);

// "the meta-court refuses this declaration -- <answer>; written". OutOfMemory.
ErrorCode meta_court_refusal(AllocatorRef allocator, std::string_view answer, std::string_view* out);

// What the forge program printed on its standard output.
enum class ForgeAnswerKind : uint8_t { Forged, Refused, Empty };
struct ForgeAnswer {
  ForgeAnswerKind kind = ForgeAnswerKind::Empty;
  std::string_view name;    // Forged: the text after "forged " up to ":" or the line's end
  std::string_view answer;  // Refused: the refusal's text
  uint32_t line = 1;        // Refused: its line
};
// Views into `output`.
ForgeAnswer read_forge_answer(std::string_view output);

// A refusal's line number: decimal digits with "_" between digits, an
// optional "+", "-0" for 0; anything else (or more than 32 bits) gives 1.
uint32_t read_answer_line(std::string_view digits);

// The word after the first "DEFINE LANGUAGE" of the text (blanks skipped);
// empty when there is none.
std::string_view declared_language_word(std::string_view text);

// The text between the first two double quotes after the first "VERSION";
// empty when "VERSION" or a quote is missing.
std::string_view declaration_version(std::string_view text);

// Whether a language's name is a word (A-Z, a-z, 0-9, "_"; not empty).
bool is_language_word(std::string_view name);

// Whether a path or version may stand between double quotes in source: no
// double quote and no byte below 0x20.
bool fits_in_source(std::string_view text);

// A file's size and last-write time (nanoseconds since 1970, from st_mtim).
struct FileStamp {
  uint64_t size = 0;
  __int128 time = 0;
};
bool read_file_stamp(std::string_view path, FileStamp* out);

// The bytes the forge key hashes, one after another: the declaration's text;
// the executable's path; when `exe` is given, its size (8 bytes) and time (16
// bytes), little-endian; then for each of forge.vesk, vesk_lib.vesk and
// court_lib.vesk of the forge home whose stamp can be read, its size and
// time. False when memory runs out.
bool forge_key_bytes(std::string_view text, std::string_view exe_path, const FileStamp* exe,
                     std::string_view forge_home, ByteBuffer& out);

// The forge key of those bytes (Wyhash with the forge's seed).
uint64_t forge_key_of(std::string_view bytes);

// Empties the process's forge outcomes and tool files (tests).
void forget_forge_outcomes_for_testing();

}  // namespace vesk
