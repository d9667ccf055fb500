/*
 * Reads environment variables into typed settings, in three groups that callers invoke separately.
 * Values pass through flag_value or the two number parsers, which share read_digits and turn
 * malformed text into 0 instead of reporting it. An unset variable leaves its field untouched, so
 * defaults set beforehand survive. Text is viewed in place in the environment, and only the trace
 * name is copied.
 */
#include "driver/env_reading.h"

#include "platform/runtime_allocators.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace vesk {

namespace {

std::optional<std::string_view> lookup(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads decimal digits with "_" allowed between them; false when the text is
// empty, starts or ends with "_", holds anything else, or exceeds `limit`.
bool read_digits(std::string_view digits, uint64_t limit, uint64_t& result) {
  // Only the ends are tested for "_", so "1_000" reads as 1000 and a doubled "_" inside is also
  // accepted.
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum can neither wrap nor pass the limit; the limit must be
    // at least 9 for the subtraction to hold. With INT64_MAX, a final 8 after 922337203685477580
    // is refused, since (limit - 8) / 10 is 922337203685477579.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  result = value;
  return true;
}

void read_flag(const char* name, bool& setting) {
  // A variable that is set but empty, or "0", actively clears the setting; any other text, even
  // "false", turns it on.
  if (auto value = lookup(name)) setting = flag_value(*value);
}

}  // namespace

bool flag_value(std::string_view value) { return !value.empty() && value != "0"; }

bool env_flag(const char* name) {
  auto value = lookup(name);
  return value.has_value() && flag_value(*value);
}

std::string_view trim_blanks(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return value;
}

int64_t parse_signed_setting(std::string_view value) {
  value = trim_blanks(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  constexpr uint64_t kMaxPositive = uint64_t{INT64_MAX};
  uint64_t magnitude = 0;
  // The negative range reaches one further than the positive. A lone sign, a second sign or a
  // blank after the sign fails in read_digits and gives 0.
  if (!read_digits(value, negative ? kMaxPositive + 1 : kMaxPositive, magnitude)) return 0;
  // The magnitude 2^63 does not fit in int64_t, so its negation is returned as a constant.
  if (negative) return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

uint64_t parse_unsigned_setting(std::string_view value) {
  value = trim_blanks(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  uint64_t result = 0;
  // A value past UINT64_MAX gives 0, not the maximum, and so does a leading "-".
  return read_digits(value, UINT64_MAX, result) ? result : 0;
}

void read_startup_settings(EnvSettings& settings) {
  read_flag("VESK_VERBOSE", settings.verbose);
  read_flag("VESK_NOKINDS", settings.no_kinds);
  // Presence alone counts here: even an empty value or "0" turns the trace on.
  if (lookup("VESK_TRACE_NATIVE")) settings.trace_native = true;
  if (auto value = lookup("VESK_WATCHDOG")) settings.watchdog_seconds = parse_signed_setting(*value);
}

void read_late_startup_settings(EnvSettings& settings, AllocatorRef copies) {
  if (auto value = lookup("VESK_TRACE_RET")) {
    // The environment may change later; the setting keeps a copy of its own.
    if (value->empty()) {
      settings.trace_ret_name = {};
    } else if (auto* copy = static_cast<char*>(copies.alloc(value->size(), 0))) {
      std::memcpy(copy, value->data(), value->size());
      settings.trace_ret_name = std::string_view(copy, value->size());
      keep_for_the_process(copy);
    }
  }
  if (auto value = lookup("VESK_TRACE_ALLOC")) settings.trace_alloc_size = parse_unsigned_setting(*value);
}

void read_common_path_settings(EnvSettings& settings, CommonPathFlags& flags) {
  read_flag("VESK_IMAGE", settings.image_notes);
  read_flag("VESK_IMAGE_SEPKONST", settings.image_sepkonst);
  read_flag("VESK_NOINPLACE", settings.no_inplace);
  read_flag("VESK_TRACE_ADD", settings.trace_add);
  read_flag("VESK_LIFT_TRACE", settings.lift_trace);
  read_flag("VESK_ONTO", flags.onto);
  read_flag("VESK_PATH", settings.path_notes);
  read_flag("VESK_NOIMAGE", flags.no_image);
  read_flag("VESK_NOCACHE", flags.no_cache);
  read_flag("VESK_ONTO_THROUGH_PREFIX", flags.onto_through_prefix);
}

}  // namespace vesk
