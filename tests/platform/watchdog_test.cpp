#include "platform/watchdog.h"

#include <gtest/gtest.h>

#include "platform/env_settings.h"

namespace vesk {
namespace {

TEST(Watchdog, ArmsOnlyFromOneSecond) {
  for (int64_t seconds : {int64_t{0}, int64_t{-3}}) {
    env_settings().watchdog_seconds = seconds;
    arm_watchdog();
    EXPECT_EQ(watchdog_deadline_ms(), 0u) << seconds;
  }
  env_settings().watchdog_seconds = 5;
  uint64_t before = wall_clock_ms();
  arm_watchdog();
  uint64_t after = wall_clock_ms();
  EXPECT_GE(watchdog_deadline_ms(), before + 5000);
  EXPECT_LE(watchdog_deadline_ms(), after + 5000);
  env_settings().watchdog_seconds = INT64_MAX;
  arm_watchdog();
  EXPECT_EQ(watchdog_deadline_ms(), UINT64_MAX) << "saturates instead of wrapping";
  env_settings().watchdog_seconds = 0;
}

}  // namespace
}  // namespace vesk
