// `vesk resident <file>...`: one program stays in memory for the whole
// command and the files of the command line are admitted into it one at a
// time; "--replace" marks the next file as a replacement, "--release" makes
// the next argument a name to release. The command prints a summary line and
// ends with status 0 only when every admission was admitted and every
// release released.
#include "driver/commands.h"
#include "grammar/language.h"
#include "platform/process.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"
#include "resident/eval.h"
#include "resident/resident.h"
#include "runtime/environment.h"
#include "vm/vm.h"

namespace vesk {

namespace {

void write_summary(const ResidentState& state) {
  Writer& w = stdout_writer();
  writer_write(w, "resident: ");
  writer_write_u64(w, state.admitted_count);
  writer_write(w, " admitted, ");
  writer_write_u64(w, state.refused_count);
  writer_write(w, " refused, ");
  if (state.released_count != 0) {
    writer_write_u64(w, state.released_count);
    writer_write(w, " released, ");
  }
  writer_write_u64(w, state.stopped_count);
  writer_write(w, " top level(s) stopped on an error; ");
  write_program_size(w, state);
}

// "not released <name>: <reason>", or "released <name> -- program: ...".
bool release_admission(const ResidentState& state, std::string_view name, const InstallContext& context) {
  std::string_view refusal = release_last_admission(name, context);
  Writer& w = stdout_writer();
  if (!refusal.empty()) {
    writer_write(w, "not released ");
    writer_write(w, name);
    writer_write(w, ": ");
    writer_write(w, refusal);
    writer_write(w, "\n");
    return false;
  }
  writer_write(w, "released ");
  writer_write(w, name);
  writer_write(w, " -- program: ");
  write_program_size(w, state);
  return true;
}

}  // namespace

ErrorCode resident_command(CommandContext& context) {
  VESK_TRY(make_sysargv(context.args, context.count));
  TSParser* parser = ts_parser_new();
  if (parser == nullptr) return ErrorCode::OutOfMemory;
  (void)ts_parser_set_language(parser, tree_sitter_zuze());
  exe_folder();

  VmState vm;
  init_vm_state(vm, runtime_allocator(), 0);
  vm.eval_hook = eval_hook;
  vm.admission_hook = admission_hook;
  vm.wait_hook = wait_for_admission;
  vm.report_nested = 1;
  std::span<const char* const> args = sysargv();
  auto* program_args =
      static_cast<std::string_view*>(context.allocator.alloc((args.size() + 1) * sizeof(std::string_view), 3));
  if (program_args == nullptr) {
    destroy_vm_state(vm);
    ts_parser_delete(parser);
    return ErrorCode::OutOfMemory;
  }
  for (size_t i = 0; i < args.size(); ++i) program_args[i] = args[i];
  vm.program_args = Slice<std::string_view>{program_args, args.size()};

  ResidentState& state = resident_state();
  state.vm = &vm;
  state.parser = parser;

  const InstallContext fixed;
  uint8_t replace = 0;
  bool release_next = false;
  bool all_done = true;
  ErrorCode error = ErrorCode::Ok;
  for (uint32_t i = 2; i < context.count && error == ErrorCode::Ok; ++i) {
    std::string_view arg = context.args[i];
    if (arg == "--replace") {
      replace = 1;
      continue;
    }
    if (arg == "--release") {
      release_next = true;
      continue;
    }
    if (state.cleanup_posted) {
      state.state_word.wait();
      state.cleanup_posted = 0;
    }
    finish_pending_admission(state);
    if (release_next) {
      release_next = false;
      if (!release_admission(state, arg, fixed)) all_done = false;
      continue;
    }
    std::string_view answer;
    error = admit_file(arg, nullptr, replace, fixed, &answer);
    replace = 0;
    if (!answer.empty()) all_done = false;
  }
  if (error == ErrorCode::Ok) {
    finish_pending_admission(state);
    write_summary(state);
    flush_stdout();
  }
  if (state.worker_started) {
    // The worker never ends: nothing is torn down under it. The output is
    // out; the process ends here.
    if (error != ErrorCode::Ok) {
      flush_stdout();
      write_stderr_error_line(error);
      exit_process(1);
    }
    exit_process(all_done && state.refused_count == 0 ? 0 : 1);
  }
  destroy_vm_state(vm);
  end_resident_program();
  reset_eval_state();
  ts_parser_delete(parser);
  if (error != ErrorCode::Ok) return error;
  context.exit_status = all_done && state.refused_count == 0 ? 0 : 1;
  return ErrorCode::Ok;
}

}  // namespace vesk
