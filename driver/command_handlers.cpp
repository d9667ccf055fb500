#include "driver/commands.h"
#include "driver/analysis_commands.h"
#include "driver/check_settings.h"
#include "driver/dump_commands.h"

#include <new>

#include "platform/page_allocator.h"

namespace vesk {

namespace {

struct HandlerEntry {
  std::string_view word;
  CommandHandler handler;  // nullptr until the command's subsystem joins the build
};

// One row per command word: exec (run road), dis, dump, the reports
// (census, poison, usable, migrate, shadows, attrs, graph), check, the
// measurements (call, time, bench, run), prefix (image), fmt (formatter),
// resident (resident programs).
constexpr HandlerEntry kHandlers[] = {
    {"exec", exec_command}, {"dis", dis_command},     {"dump", dump_command},   {"census", census_command},
    {"check", check_command}, {"call", call_road},  {"time", time_road},   {"poison", poison_command},
    {"usable", usable_command},  {"migrate", migrate_command}, {"shadows", shadows_command}, {"attrs", attrs_command},
    {"bench", bench_road}, {"run", run_command},     {"prefix", prefix_command}, {"fmt", fmt_road},
    {"graph", graph_command},   {"resident", resident_command},
};

const char* const* g_sysargv = nullptr;
LoadedProgram* g_command_program = nullptr;
uint32_t g_sysargv_count = 0;

}  // namespace

CommandHandler command_handler(std::string_view word) {
  for (const HandlerEntry& entry : kHandlers) {
    if (entry.word == word) return entry.handler;
  }
  return nullptr;
}

CommandHandler json_dump_handler() { return dump_json_command; }

ErrorCode load_command_program(CommandContext& context, const CheckSubstitutions* substitutions) {
  context.loaded_files = 0;
  void* block = context.allocator.alloc(sizeof(LoadedProgram), 4);
  if (block == nullptr) return ErrorCode::OutOfMemory;
  context.program = new (block) LoadedProgram();
  // These commands show the trees as parsed, without the Vantra front end.
  const std::string_view word = context.word;
  context.program->vantra_front_end = !(word == "dump" || word == "attrs" || word == "migrate" || word == "shadows");
  const bool quiet = word == "dump";
  if (substitutions != nullptr) {
    context.program->subst_keys = substitutions->keys;
    context.program->subst_files = substitutions->files;
  }
  ErrorCode error = load_program(context.allocator, context.parser, context.file, *context.program, quiet, nullptr, 0);
  context.loaded_files = context.program->files.count;
  g_command_program = context.program;
  return error;
}

void adopt_command_program(CommandContext& context, LoadedProgram* program) {
  context.program = program;
  context.loaded_files = program->files.count;
  g_command_program = program;
}

LoadedProgram& command_loaded_program() { return *g_command_program; }

void forget_command_program() { g_command_program = nullptr; }

std::span<const char* const> sysargv() { return {g_sysargv, g_sysargv_count}; }

ErrorCode make_sysargv(const char* const* args, uint32_t count) {
  // args: the program path, the word, the file, the program's arguments.
  uint32_t size = count >= 3 ? count - 1 : 0;
  if (size == 0) return ErrorCode::Ok;
  auto** list = static_cast<const char**>(page_allocator().alloc(uint64_t{size} * sizeof(const char*), 3));
  if (list == nullptr) return ErrorCode::OutOfMemory;
  list[0] = args[0];
  for (uint32_t i = 2; i < count; i++) list[i - 1] = args[i];
  g_sysargv = list;
  g_sysargv_count = size;
  return ErrorCode::Ok;
}

}  // namespace vesk
