// What the formatter owes a text it prints, checked in one place for the
// fuzz target (tests/fuzz/fmt_fuzzer.cpp) and the gap sweep over the
// repository's sources (tests/fmt/fmt_gaps.cpp).
//
// A text the formatter refuses passes every check. A text it prints owes
// four things:
//   parses        the canonical text parses with no syntax error (read as
//                 the compiler reads it: a Vantra file's blocks rewritten);
//   idempotent    the canonical text ends with a line feed (unless empty)
//                 and formats to itself byte for byte;
//   compiles      both texts compile to the same outcome and, when they
//                 compile, the same instructions (as `program_listing` reads
//                 them) and the same refused statements in the same order
//                 (their causes: the quoted statement follows the layout); set aside where the compiler itself reads a
//                 layout differently (see `compile_set_aside`);
//   comments      every comment of the text is in the canonical text, with
//                 the same words, in the same order.
// Everything runs on the calling thread, which needs the formatter's stack
// (kFmtThreadStack); the parser given holds the Ziri grammar and the
// Vantra front end must be installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "platform/errors.h"

namespace vesk {

enum class FmtCondition : uint8_t { Parses, Idempotent, Compiles, Comments };
constexpr uint32_t kFmtConditionCount = 4;

// "parses", "idempotent", "compiles", "comments".
const char* fmt_condition_name(FmtCondition condition);

struct FmtViolation {
  FmtCondition condition = FmtCondition::Parses;
  std::string detail;  // one line or a few: what differs
};

struct FmtCheckOptions {
  // Texts longer than this (in bytes, either one) are not compiled; 0: any.
  uint64_t compile_limit = 0;
  // Compare the refused statements of the two compiles.
  bool refusals = true;
  // Compare the comments of the two texts.
  bool comments = true;
};

struct FmtCheckResult {
  bool printed = false;                  // the formatter printed the text
  ErrorCode refusal = ErrorCode::Ok;     // otherwise: its error
  bool compiled = false;                 // the two compiles were compared
  std::string canonical;
  std::vector<FmtViolation> violations;  // empty: every check held
};

// Formats `text` as the file `path` (Vantra when it ends in ".vesk") and
// checks what it owes when printed. `path` also names the main file of the
// compiles: the files it loads are read from beside it.
FmtCheckResult check_fmt_text(TSParser* parser, std::string_view text, std::string_view path,
                              const FmtCheckOptions& options);

// Whether the compiler's reading of `text` depends on its layout in a way
// the canonical text changes on purpose, so that the instructions may
// differ while both run the same: a returned function literal, or two
// statements on one line.
bool compile_set_aside(TSParser* parser, std::string_view text, std::string_view path);

// The gaps between tokens of `text`, ascending: for each token but the
// last, the offset just after it. The tokens are the leaves of the text's
// tree as written, read with the Ziri grammar whatever the file (a Vantra
// file's block syntax only yields other tree shapes, not other tokens); a
// string literal and a comment are one token each, empty leaves (the
// parser's inserted tokens) none, and a token the tree hides is found from
// the blanks around it.
std::vector<uint32_t> token_gaps(TSParser* parser, std::string_view text);


// The comments of `text` as the compiler reads the file `path`, in order,
// each without the blanks that end its line.
std::vector<std::string> comments_of(TSParser* parser, std::string_view text, std::string_view path);

// What the gap sweep and the fuzz target put into each gap, in turn.
struct GapMutation {
  const char* name;     // for reports: "block", "hash", "slashes", "break"
  std::string_view text;
};
extern const GapMutation kGapMutations[4];

}  // namespace vesk
