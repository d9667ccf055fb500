// Ziri's implicit files, which vesk refuses to depend on.
//
// Before it runs a program Ziri may read files the program never names:
// "zuze.zuze" or "zuze.zuzo" in the current folder (run INSTEAD of the
// program), "startup.zuze" in the program's folder, and "zuzesyntax.zuze"
// beside the program or any file it loads (which may rename keywords and
// operators). vesk reads none of them, so a program beside one would run
// differently here; `exec` refuses it (cause C-28, exit status 1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/allocator.h"

namespace vesk {

// One implicit file found beside a program.
struct ImplicitFileHit {
  std::string_view found_path;    // the implicit file as tested (folder and name joined)
  std::string_view program_path;  // the program as named, or the loaded file beside which it was found
  uint8_t kind = 0;               // 0 zuze.zuze/zuze.zuzo in the current folder, 1 startup.zuze, 2 zuzesyntax.zuze
  bool present = false;           // a file was found
};

// The driver's test for `program_path` (argument 2 of the command line), in
// this order: "./zuze.zuze", "./zuze.zuzo", "startup.zuze" in the program's
// folder, "zuzesyntax.zuze" there unless the program is that file itself
// (letter case ignored). Anything that exists counts, a folder too; a path
// that cannot be tested, or a join without memory, counts as absent. Joined
// paths come from `allocator`.
ImplicitFileHit find_implicit_file(AllocatorRef allocator, std::string_view program_path);

// The refusal text for `hit`, ending with a line end.
std::string implicit_file_refusal_text(const ImplicitFileHit& hit);

// Writes the refusal on standard output (a writer of its own, 2048 bytes),
// flushes it and ends the process with status 1. Write errors are ignored.
[[noreturn]] void refuse_implicit_file(const ImplicitFileHit& hit);

// The driver's implicit-file test: returns when nothing was found, otherwise
// refuses the program and does not return.
void implicit_file_test(AllocatorRef allocator, std::string_view program_path);

}  // namespace vesk
