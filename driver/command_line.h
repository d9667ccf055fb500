// The command line: the command words, the usage text and the
// normalisation of the argument list.
//
// On Linux the arguments arrive already split by the shell. After
// normalisation argument 1 is the command word and argument 2 its file:
// "vesk prog.vesk ..." becomes "vesk exec prog.vesk ...", "vesk check
// --facts prog.vesk" becomes "vesk check prog.vesk --facts", and "dump" with
// "--json" on either side of its file (four or more arguments) becomes the
// JSON dump of that file.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// One command word.
struct CommandEntry {
  std::string_view word;  // recognised by exact, case-sensitive equality
  bool in_usage;          // whether the usage text names it
};

// The 18 command words, in their order.
inline constexpr CommandEntry COMMAND_TABLE[] = {
    {"exec", true},     {"dis", true},     {"dump", true},    {"census", true},  {"check", true},
    {"call", true},     {"time", true},    {"poison", true},  {"usable", false}, {"migrate", true},
    {"shadows", true},  {"attrs", true},   {"bench", false},  {"run", false},    {"prefix", true},
    {"fmt", true},      {"graph", true},   {"resident", true},
};
inline constexpr uint32_t kCommandCount = sizeof(COMMAND_TABLE) / sizeof(COMMAND_TABLE[0]);
static_assert(kCommandCount == 18, "the command table holds 18 words");

// The entry of a command word, or nullptr.
const CommandEntry* find_command(std::string_view word);

// The nine lines of the usage text, without their line ends.
inline constexpr std::string_view USAGE_LINES[] = {
    "usage: vesk <file.vesk>            run it",
    "       vesk <command> <file.vesk>  exec, dis, dump [--json], fmt, graph, census,",
    "                                   check, call, time, poison,",
    "                                   migrate, shadows, attrs",
    "       vesk resident <file.vesk>...  one program, each file admitted into it",
    "                                     (--replace <file>: it may redefine a function it holds)",
    "       vesk prefix <library.vesk>    compile a library once and keep it: a program whose first statement loads it",
    "                                     is compiled on top of it (VESK_PATH=1: a run says which path it took)",
    "       vesk check <file.vesk> [--all]  what the run will refuse, in the file's folder (--all: every file loaded)",
};

// Prints the usage on standard error, each line under one take of the
// standard-error lock.
void print_usage();

// What the command line asks for.
enum class CommandLineShape : uint8_t {
  Usage,        // no arguments: the usage, status 0
  MissingFile,  // a word without a file: the usage, status 2
  UnknownWord,  // a word that is no command, with a file: a message and the usage, status 2
  JsonDump,     // dump --json: the JSON dump of `json_file`
  Command,      // a command word with its file
};

struct CommandLine {
  CommandLineShape shape = CommandLineShape::Usage;
  const char** args = nullptr;            // the normalised list: the program path, the word, the file, ...
  uint32_t count = 0;                     // arguments in `args`
  const CommandEntry* command = nullptr;  // the word's entry (JsonDump and Command)
  const char* json_file = nullptr;        // the file of the JSON dump
};

// Normalises the arguments into `line`; the list is made with `allocator`.
// Fails only with OutOfMemory.
ErrorCode normalise_command_line(AllocatorRef allocator, int argc, const char* const* argv, CommandLine& line);

}  // namespace vesk
