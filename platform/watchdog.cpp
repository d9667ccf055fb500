/*
 * Holds the run's deadline as one relaxed atomic number, which arm_watchdog computes from the
 * settings and the wall clock and watchdog_deadline_ms hands out.
 */
#include "platform/watchdog.h"

#include <time.h>

#include <atomic>

#include "platform/env_settings.h"

namespace vesk {

namespace {
std::atomic<uint64_t> g_deadline_ms{0};
}  // namespace

uint64_t wall_clock_ms() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void arm_watchdog() {
  int64_t seconds = env_settings().watchdog_seconds;
  if (seconds < 1) return;
  uint64_t now = wall_clock_ms();
  // A deadline beyond the clock's range means no deadline in practice.
  uint64_t span = static_cast<uint64_t>(seconds) > (UINT64_MAX - now) / 1000 ? UINT64_MAX - now
                                                                            : static_cast<uint64_t>(seconds) * 1000;
  // Cannot wrap, as span is at most UINT64_MAX - now: 5 seconds armed at 1000 give 6000, and a
  // huge setting gives UINT64_MAX.
  g_deadline_ms.store(now + span, std::memory_order_relaxed);
}

uint64_t watchdog_deadline_ms() { return g_deadline_ms.load(std::memory_order_relaxed); }

}  // namespace vesk
