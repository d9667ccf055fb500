/*
 * Numbers allocation requests and decides which must fail, using atomics shared by all threads.
 * start_allocation_failures reads the environment and hands over to set_allocation_failure, which
 * resets the count before raising `g_counting`; from then on allocation_fails in the header calls
 * count_and_check.
 */
#include "platform/alloc_failures.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/writer.h"

namespace vesk {

namespace alloc_failures_detail {

std::atomic<bool> g_counting{false};

namespace {
std::atomic<uint64_t> g_counted{0};
std::atomic<uint64_t> g_fail_at{0};
}  // namespace

bool count_and_check() {
  // fetch_add returns the old value, so numbers start at 1; with `fail_at` 3, requests 1 and 2
  // pass and 3 onwards fail.
  uint64_t number = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t fail_at = g_fail_at.load(std::memory_order_relaxed);
  return fail_at != 0 && number >= fail_at;
}

}  // namespace alloc_failures_detail

namespace {

using alloc_failures_detail::g_counted;
using alloc_failures_detail::g_counting;
using alloc_failures_detail::g_fail_at;

// A decimal number of at most 19 digits, or 0.
uint64_t read_count(const char* text) {
  uint64_t value = 0;
  int digits = 0;
  // Nineteen digits always fit in 64 bits. A twentieth, or any other character, stops the loop
  // before the end and gives 0.
  for (; *text >= '0' && *text <= '9' && digits < 19; ++text, ++digits) value = value * 10 + uint64_t(*text - '0');
  return *text == '\0' ? value : 0;
}

std::atomic<bool> g_print_count{false};

void print_count() {
  char line[48];
  Writer out = make_fd_writer(STDERR_FILENO, line, sizeof line);
  writer_write(out, "allocations: ");
  writer_write_u64(out, allocations_counted());
  writer_write_byte(out, '\n');
  writer_flush(out);
}

}  // namespace

void start_allocation_failures() {
  const char* fail = std::getenv("VESK_FAIL_ALLOC");
  const char* count = std::getenv("VESK_COUNT_ALLOC");
  // Empty and "0" mean off.
  bool counts = count != nullptr && count[0] != '\0' && !(count[0] == '0' && count[1] == '\0');
  uint64_t fail_at = fail != nullptr ? read_count(fail) : 0;
  if (fail_at == 0 && !counts) return;
  // Registered before counting starts, so the registration is never refused.
  if (counts) {
    g_print_count.store(true, std::memory_order_relaxed);
    std::atexit(print_count);
  }
  set_allocation_failure(fail_at);
}

void print_allocation_count_before_exit() {
  if (g_print_count.load(std::memory_order_relaxed)) print_count();
}

uint64_t allocations_counted() { return g_counted.load(std::memory_order_relaxed); }

void set_allocation_failure(uint64_t fail_at) {
  g_counted.store(0, std::memory_order_relaxed);
  g_fail_at.store(fail_at, std::memory_order_relaxed);
  g_counting.store(true, std::memory_order_relaxed);
}

// The count is kept, so allocations_counted still reports it afterwards.
void stop_allocation_failures() {
  g_counting.store(false, std::memory_order_relaxed);
  g_fail_at.store(0, std::memory_order_relaxed);
}

}  // namespace vesk
