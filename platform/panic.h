// The panic entry: a fatal stop for conditions that are not errors of the
// running program ("oom", "register overflow", "handler overflow", ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// Flushes the `StdoutBuffer` once, prints "thread <id> panic: <message>" and
// a stack trace on standard error under the standard-error lock, and aborts
// the process. A panic raised while one is being reported prints "aborting
// due to recursive panic" and aborts at once. Never returns.
[[noreturn]] void panic_hook(std::string_view message, uintptr_t return_address = 0);

}  // namespace vesk
