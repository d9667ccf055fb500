/*
 * Pins how environment variables become driver settings, first through the parsers for flags and
 * numbers, then through the functions that fill whole groups of settings. Malformed numbers give 0
 * instead of an error, so a caller cannot tell them from a real 0. The process environment is
 * shared state: the tests remove the variables they set, so that later ones do not inherit them.
 */
#include "driver/env_reading.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/page_allocator.h"

namespace vesk {
namespace {

// Just the empty text and exactly "0" count as off. There is no trimming and no number parsing, so
// "00", " 0" and even "false" switch a flag on.
TEST(Settings, FlagRule) {
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {{"", false}, {"0", false}, {"1", true},    {"00", true},
                        {" 0", true}, {"0 ", true}, {"false", true}, {"no", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(flag_value(c.value), c.set) << '"' << c.value << '"';
    setenv("VESK_TEST_FLAG", c.value, 1);
    EXPECT_EQ(env_flag("VESK_TEST_FLAG"), c.set) << '"' << c.value << '"';
  }
  unsetenv("VESK_TEST_FLAG");
  EXPECT_FALSE(env_flag("VESK_TEST_FLAG"));
}

// Blanks, tabs and line ends around the number are dropped, and underscores are skipped between
// digits, even doubled: 1__0 is 10. One sign may lead, with a digit right after it. Anything else
// makes the whole text 0, with no partial result: 5s is 0, not 5. Overflow also gives 0 and is not
// clamped, so INT64_MAX parses but one more does not.
TEST(Settings, SignedNumberRule) {
  struct Case {
    const char* value;
    int64_t number;
  };
  const Case cases[] = {
      {" \t5 \r\n", 5},
      {"1_000", 1000},
      {"1__0", 10},
      {"5s", 0},
      {"", 0},
      {"   ", 0},
      {"_5", 0},
      {"5_", 0},
      {"-3", -3},
      {"+7", 7},
      {"-", 0},
      {"+-1", 0},
      {"-_1", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"0x10", 0},
      {"1 2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signed_setting(c.value), c.number) << '"' << c.value << '"';
}

// Follows the signed rule, except that a minus sign is refused: -3 gives 0 and does not wrap to a
// huge value. The largest accepted value is 2^64 - 1.
TEST(Settings, UnsignedNumberRule) {
  struct Case {
    const char* value;
    uint64_t number;
  };
  const Case cases[] = {
      {"+64", 64},
      {"64 word", 0},
      {" 64 ", 64},
      {"-3", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
      {"6_4", 64},
      {"_64", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_setting(c.value), c.number) << '"' << c.value << '"';
}

TEST(Settings, StartupGroupFromTheEnvironment) {
  setenv("VESK_VERBOSE", "0", 1);
  setenv("VESK_NOKINDS", "1", 1);
  setenv("VESK_TRACE_NATIVE", "", 1);
  setenv("VESK_WATCHDOG", " 5 \r\n", 1);
  setenv("VESK_TRACE_RET", " Main", 1);
  setenv("VESK_TRACE_ALLOC", "+64", 1);
  EnvSettings settings;
  read_startup_settings(settings);
  read_late_startup_settings(settings, page_allocator());
  EXPECT_FALSE(settings.verbose);
  EXPECT_TRUE(settings.no_kinds);
  EXPECT_TRUE(settings.trace_native) << "present, even empty";
  EXPECT_EQ(settings.watchdog_seconds, 5);
  EXPECT_EQ(settings.trace_ret_name, " Main") << "the text is not trimmed";
  EXPECT_EQ(settings.trace_alloc_size, 64u);

  // The copy does not follow later changes of the environment.
  setenv("VESK_TRACE_RET", "other", 1);
  // setenv may alter or release the storage getenv handed out, so a name kept as a view into it
  // could change or dangle.
  EXPECT_EQ(settings.trace_ret_name, " Main");

  // The second round takes the opposite sides: "no" turns a flag on, "0" still counts as present
  // for VESK_TRACE_NATIVE, a negative watchdog value passes through unchanged, and trailing text
  // makes the size 0.
  setenv("VESK_VERBOSE", "no", 1);
  setenv("VESK_TRACE_NATIVE", "0", 1);
  setenv("VESK_WATCHDOG", "-3", 1);
  setenv("VESK_TRACE_ALLOC", "64 words", 1);
  EnvSettings second;
  read_startup_settings(second);
  read_late_startup_settings(second, page_allocator());
  EXPECT_TRUE(second.verbose);
  EXPECT_TRUE(second.trace_native);
  EXPECT_EQ(second.watchdog_seconds, -3);
  EXPECT_EQ(second.trace_alloc_size, 0u);

  for (const char* name : {"VESK_VERBOSE", "VESK_NOKINDS", "VESK_TRACE_NATIVE", "VESK_WATCHDOG", "VESK_TRACE_RET",
                           "VESK_TRACE_ALLOC"}) {
    unsetenv(name);
  }
  // A fresh object, so that nothing read in the earlier rounds can hide a missing default.
  EnvSettings absent;
  read_startup_settings(absent);
  read_late_startup_settings(absent, page_allocator());
  EXPECT_FALSE(absent.verbose);
  EXPECT_FALSE(absent.no_kinds);
  EXPECT_FALSE(absent.trace_native);
  EXPECT_EQ(absent.watchdog_seconds, 0);
  EXPECT_TRUE(absent.trace_ret_name.empty());
  EXPECT_EQ(absent.trace_alloc_size, 0u);
}

// POSIX variable names are case sensitive, so these are different variables. The test expects the
// upper-case ones to be absent from the environment it runs in, as it does not clear them.
TEST(Settings, NamesMatchCaseSensitively) {
  setenv("vesk_verbose", "1", 1);
  setenv("Vesk_Trace_Native", "1", 1);
  EnvSettings settings;
  read_startup_settings(settings);
  EXPECT_FALSE(settings.verbose);
  EXPECT_FALSE(settings.trace_native);
  unsetenv("vesk_verbose");
  unsetenv("Vesk_Trace_Native");
}

// One call fills two objects, settings and flags. All values here follow the flag rule, so an
// empty VESK_TRACE_ADD is off, whereas an empty VESK_TRACE_NATIVE is on in the startup group.
TEST(Settings, CommonPathGroup) {
  setenv("VESK_IMAGE", "1", 1);
  setenv("VESK_IMAGE_SEPKONST", "0", 1);
  setenv("VESK_NOINPLACE", "yes", 1);
  setenv("VESK_TRACE_ADD", "", 1);
  setenv("VESK_LIFT_TRACE", "00", 1);
  setenv("VESK_ONTO", "1", 1);
  setenv("VESK_PATH", "1", 1);
  unsetenv("VESK_NOIMAGE");
  EnvSettings settings;
  CommonPathFlags flags;
  read_common_path_settings(settings, flags);
  EXPECT_TRUE(settings.image_notes);
  EXPECT_FALSE(settings.image_sepkonst);
  EXPECT_TRUE(settings.no_inplace);
  EXPECT_FALSE(settings.trace_add);
  EXPECT_TRUE(settings.lift_trace);
  EXPECT_TRUE(flags.onto);
  EXPECT_TRUE(settings.path_notes);
  EXPECT_FALSE(flags.no_image);
  for (const char* name : {"VESK_IMAGE", "VESK_IMAGE_SEPKONST", "VESK_NOINPLACE", "VESK_TRACE_ADD", "VESK_LIFT_TRACE",
                           "VESK_ONTO", "VESK_PATH"}) {
    unsetenv(name);
  }
}

}  // namespace
}  // namespace vesk
