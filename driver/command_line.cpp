/*
 * Turns the raw arguments into a CommandLine whose shape the dispatcher switches on. A fresh
 * pointer list is built first, because the command lookup and the option handling both index the
 * normalised positions. Only pointers are copied, so the strings of argv must outlive the line.
 */
#include "driver/command_line.h"

#include "platform/stderr_lock.h"

namespace vesk {

namespace {

bool is_program_file_name(std::string_view argument) {
  if (argument.size() < 5) return false;
  return argument.ends_with(".vesk") || argument.ends_with(".zuze");
}

}  // namespace

const CommandEntry* find_command(std::string_view word) {
  for (const CommandEntry& entry : COMMAND_TABLE) {
    if (entry.word == word) return &entry;
  }
  return nullptr;
}

void print_usage() {
  for (std::string_view line : USAGE_LINES) write_stderr_line(line);
}

ErrorCode normalise_command_line(AllocatorRef allocator, int argc, const char* const* argv, CommandLine& line) {
  line = CommandLine{};
  if (argc < 2) return ErrorCode::Ok;
  // One slot more than given, for an inserted "exec".
  uint64_t count = static_cast<uint64_t>(argc);
  auto** args = static_cast<const char**>(allocator.alloc((count + 1) * sizeof(const char*), 3));
  if (args == nullptr) return ErrorCode::OutOfMemory;
  args[0] = argv[0];
  uint32_t next = 1;
  // Inserting the word here lets a bare file pass the count test below: "vesk prog.vesk" becomes
  // three arguments, vesk, exec and prog.vesk.
  if (find_command(argv[1]) == nullptr && is_program_file_name(argv[1])) args[next++] = "exec";
  for (uint64_t i = 1; i < count; i++) args[next++] = argv[i];
  line.args = args;
  line.count = next;

  // Counted before the lookup, so a lone unknown word is reported as a missing file, not as an
  // unknown word.
  if (line.count < 3) {
    line.shape = CommandLineShape::MissingFile;
    return ErrorCode::Ok;
  }
  std::string_view word = args[1];
  line.command = find_command(word);
  if (line.command == nullptr) {
    line.shape = CommandLineShape::UnknownWord;
    return ErrorCode::Ok;
  }
  line.shape = CommandLineShape::Command;
  if (line.count >= 4) {
    std::string_view second = args[2];
    std::string_view third = args[3];
    if (word == "check" && second == "--facts") {
      args[2] = args[3];
      args[3] = "--facts";
    } else if (word == "dump" && (second == "--json" || third == "--json")) {
      line.shape = CommandLineShape::JsonDump;
      // The file is whichever of the two arguments is not the option just matched.
      line.json_file = second == "--json" ? args[3] : args[2];
    }
  }
  return ErrorCode::Ok;
}

}  // namespace vesk
