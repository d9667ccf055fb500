/*
 * Turns fatal signals into a report on standard error followed by an abort, and keeps two other
 * signals from ending the process. The fault handlers are set once for the process, but an
 * alternate stack belongs to one thread, so each further thread has to set up its own. The report
 * is built from fixed text and stack buffers, because the heap may be unusable after a fault.
 */
#include "platform/crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/stack_trace.h"
#include "platform/stdout_buffer.h"
#include "platform/writer.h"

namespace vesk {

namespace {

constexpr size_t kAlternateStackSize = 256 * 1024;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

const char* fault_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Arithmetic exception";
    default: return "Fault";
  }
}

// Only async-signal-safe calls below: write(2) and the prepared backtrace.
void write_text(const char* text) {
  uint64_t length = 0;
  while (text[length] != '\0') length++;
  write_all(STDERR_FILENO, text, length);
}

void write_hex(uintptr_t value) {
  char digits[2 + 16];
  digits[0] = '0';
  digits[1] = 'x';
  // Takes four bits at a time from the top, shifting by 60, 56 and so on down to 0, so leading
  // zeros stay: 0x2a prints as 0x000000000000002a.
  for (int i = 0; i < 16; i++) digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
  write_all(STDERR_FILENO, digits, sizeof digits);
}

void on_fault(int signal, siginfo_t* info, void*) {
  // Comes before the report so that the program's own output precedes it.
  flush_stdout_once();
  write_text("\n");
  write_text(fault_name(signal));
  write_text(" at address ");
  write_hex(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr));
  write_text("\n");
  write_stack_trace(STDERR_FILENO, 0);
  // abort must not come back here: the fault handlers are reset already
  // (SA_RESETHAND), and SIGABRT has no handler of ours.
  std::abort();
}

void on_broken_pipe(int) {}

void on_file_size_limit(int) {}

}  // namespace

bool install_alternate_signal_stack() {
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackSize);
    return false;
  }
  // The mapping has to stay in place from here on, since the kernel switches to it when a handler
  // runs.
  return true;
}

bool install_crash_handlers() {
  // The result may be ignored: without an alternate stack the handlers run on the normal one, and
  // only stack overflows go unreported.
  install_alternate_signal_stack();
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  // With the reset and no deferral, the same fault raised again inside the handler takes the
  // default action and ends the process instead of looping.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bool installed = true;
  for (int signal : kFaultSignals) {
    // A failure does not stop the loop, so the remaining signals still get their handler.
    if (sigaction(signal, &action, nullptr) != 0) installed = false;
  }
  return installed;
}

void survive_broken_pipes() {
  struct sigaction action = {};
  action.sa_handler = on_broken_pipe;
  // Calls interrupted by the signal are restarted where the system allows it, and the handler
  // stays installed for later signals.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void survive_file_size_limit() {
  struct sigaction action = {};
  action.sa_handler = on_file_size_limit;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace vesk
