// The one-shot events through which the resident worker and the main thread
// meet: a timed wait that runs out leaves the word unset, a set wakes a
// waiter on another thread, and a word handed back and forth many times
// never loses a wake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "resident/resident.h"

namespace vesk {
namespace {

TEST(OneShotEvent, TimedWaitRunsOutWithTheWordUnset) {
  OneShotEvent event;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.wait_for(20'000'000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_FALSE(event.is_set());
  event.set();
  EXPECT_TRUE(event.wait_for(0));
}

TEST(OneShotEvent, SetOnAnotherThreadWakesTheWaiter) {
  OneShotEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event.set();
  });
  event.wait();
  EXPECT_TRUE(event.is_set());
  setter.join();
}

// The hand-over of the resident program: the main thread resets the state
// word and sets the request word; the worker waits for the request, resets
// it, does the job and sets the state word.
TEST(OneShotEvent, ThousandsOfHandOversLoseNoWake) {
  OneShotEvent request;
  OneShotEvent done;
  uint64_t jobs = 0;
  constexpr int kRounds = 5000;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      request.wait();
      request.reset();
      ++jobs;
      done.set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    done.reset();
    request.set();
    if (i % 2 == 0) {
      done.wait();
    } else {
      while (!done.wait_for(1'000'000)) {
      }
    }
    ASSERT_EQ(jobs, uint64_t(i + 1));
  }
  worker.join();
}

}  // namespace
}  // namespace vesk
