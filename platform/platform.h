// The platform layer: what every other folder uses of the operating system.
//
// Small wrappers over Linux facilities, each in a file of its own, so the
// subsystems above never call the system directly for these concerns:
// - errors.h: the one list of error codes (errno mapped, and the program's own);
// - ascii.h: ASCII case folding for names and keys;
// - allocator.h, page_allocator.h, arena.h, counting_allocator.h,
//   runtime_allocators.h: the allocator interface and the allocators made at
//   start-up (compile-time: counting over an arena over pages; run-time:
//   mimalloc or the poisoning allocator); first_blocks.h: the process's first
//   small blocks packed into one block (run time, parser, operator new);
// - writer.h, stdout_buffer.h, stderr_lock.h: buffered writers, the program's
//   buffered standard output and the recursive standard-error lock;
// - panic.h, crash.h, stack_trace.h: the fatal stop, fault handlers on an
//   alternate signal stack with the one emergency flush of standard output;
// - env_settings.h: the `VESK_` settings the driver reads at start-up;
// - watchdog.h: the run's deadline; process.h: the executable's folder.
// The trade-off: plain records and function tables, no exceptions; failures
// travel as `ErrorCode`s and out-of-memory as null blocks.
#pragma once

#include "platform/allocator.h"
#include "platform/arena.h"
#include "platform/ascii.h"
#include "platform/counting_allocator.h"
#include "platform/crash.h"
#include "platform/env_settings.h"
#include "platform/errors.h"
#include "platform/first_blocks.h"
#include "platform/page_allocator.h"
#include "platform/panic.h"
#include "platform/process.h"
#include "platform/runtime_allocators.h"
#include "platform/stack_trace.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "platform/watchdog.h"
#include "platform/writer.h"
