// Reading `EnvSettings` from the environment.
//
// Rules: a flag is set when the variable exists and is neither empty nor
// exactly "0"; a presence setting when the variable exists at all; numbers
// are trimmed of blanks (space, tab, line feed, carriage return) and read in
// decimal with "_" allowed between digits, anything else giving 0; a text is
// kept exactly as given. A variable that cannot be looked up (or copied)
// counts as absent and leaves its setting as it was. Names match
// case-sensitively, as Linux matches them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/env_settings.h"

namespace vesk {

// Whether the variable is set by the flag rule.
bool env_flag(const char* name);

// The flag rule on a value.
bool flag_value(std::string_view value);

// The value without leading and trailing blanks.
std::string_view trim_blanks(std::string_view value);

// The signed-number rule on a value: 0 when it does not read.
int64_t parse_signed_setting(std::string_view value);

// The unsigned-number rule on a value: 0 when it does not read.
uint64_t parse_unsigned_setting(std::string_view value);

// Reads VESK_VERBOSE, VESK_NOKINDS, VESK_TRACE_NATIVE and VESK_WATCHDOG into
// `settings`.
// (VESK_POISON is read on its own, before the run-time allocator is chosen.)
void read_startup_settings(EnvSettings& settings);

// Reads VESK_TRACE_RET (its text copied with `copies`) and VESK_TRACE_ALLOC.
void read_late_startup_settings(EnvSettings& settings, AllocatorRef copies);

// The two common-path flags that go to the run road rather than into
// `EnvSettings`.
struct CommonPathFlags {
  bool onto = false;      // VESK_ONTO
  bool no_image = false;  // VESK_NOIMAGE
  bool no_cache = false;  // VESK_NOCACHE: no image and no kept library is used or written
  bool onto_through_prefix = false;  // VESK_ONTO_THROUGH_PREFIX (test switch): the onto road's library goes
                                     // through a prefix in memory
};

// Reads the common-path group in its order: VESK_IMAGE, VESK_IMAGE_SEPKONST,
// VESK_NOINPLACE, VESK_TRACE_ADD, VESK_LIFT_TRACE, VESK_ONTO, VESK_PATH,
// VESK_NOIMAGE; then VESK_NOCACHE.
void read_common_path_settings(EnvSettings& settings, CommonPathFlags& flags);

}  // namespace vesk
