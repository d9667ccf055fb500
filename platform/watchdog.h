// The run's deadline (VESK_WATCHDOG): armed by the driver before a run, read
// by the virtual machine, which stops a run that goes past it.
#pragma once

#include <cstdint>

namespace vesk {

// When VESK_WATCHDOG gave at least 1 second, sets the process-wide deadline
// to the current time in milliseconds since 1970-01-01 UTC plus that many
// seconds; otherwise leaves it 0 (off).
void arm_watchdog();

// The deadline in milliseconds since 1970-01-01 UTC; 0 when off.
uint64_t watchdog_deadline_ms();

// The current time in milliseconds since 1970-01-01 UTC.
uint64_t wall_clock_ms();

}  // namespace vesk
