// Time and date builtins: clock, clockspersecond, syssleep, date, time,
// timelist, adddays and diffdays. Dates are texts "dd/mm/yyyy" (input
// separators may be space, '-', '.' or '/'; results use '/').
#include <cmath>
#include <cstdio>
#include <ctime>

#include "runtime/builtins/builtins.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

struct CivilDate {
  int64_t day, month, year;
};

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; read_date_text tests the range
// before it calls, and add_days wraps the month before each call. February gives 29 in 2024 and 28
// in 1900.
int64_t month_length(int64_t month, int64_t year) {
  static const int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The date-text test; fills `out` when it holds.
bool read_date_text(const Value& v, CivilDate* out) {
  if (v.tag != ValueTag::Text) return false;
  std::string_view t = text_view(as_text(v));
  // The length is tested first, so the fixed positions read here and below all exist. The two
  // separators are tested apart and need not match: "01-02/2024" passes.
  if (t.size() != 10 || !is_separator(t[2]) || !is_separator(t[5])) return false;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!is_digit(t[i])) return false;
  }
  auto num = [&](int from, int n) {
    int64_t r = 0;
    for (int i = from; i < from + n; ++i) r = r * 10 + (t[i] - '0');
    return r;
  };
  CivilDate d{num(0, 2), num(3, 2), num(6, 4)};
  // The month test must stand before the day test, because month_length indexes its table with the
  // month. "29/02/2023" fails here as 29 > 28, and the caller's date is then left untouched.
  if (d.month < 1 || d.month > 12 || d.year <= 0 || d.day < 1 || d.day > month_length(d.month, d.year)) return false;
  *out = d;
  return true;
}

Value date_text(CivilDate d) {
  char buffer[32];
  // A year below zero is written as 0000. A year above 9999 takes more than four digits, and
  // read_date_text would refuse such a text because it is longer than 10 characters.
  int n = std::snprintf(buffer, sizeof buffer, "%02lld/%02lld/%04lld", static_cast<long long>(d.day),
                        static_cast<long long>(d.month), static_cast<long long>(d.year < 0 ? 0 : d.year));
  if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return make_text(static_empty_text());
  return make_text(new_text(buffer, static_cast<uint64_t>(n)));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of the counted year and needs no special case.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March. For 01/01/1970 the year is 1969 and the month index 10,
  // giving (1530 + 2) / 5 + 0 = 306; the return line then comes to exactly 0.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool local_now(std::tm* out) {
  std::time_t now = std::time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

bool formatted_now(BuiltinCall& call, const char* format) {
  std::tm tm;
  if (!local_now(&tm)) return call.fail("Error: Timer Overflow!");
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return call.give(make_text(new_text(buffer, n)));
}

bool time_list(BuiltinCall& call) {
  // The time is read once, so all 21 texts describe the same moment.
  std::tm tm;
  if (!local_now(&tm)) return call.fail("Error: Timer Overflow!");
  static const char* const kFormats[21] = {"%a", "%A", "%b", "%B", "%c", "%d", "%H", "%I", "%j", "%m", "%M",
                                           "%p", "%S", "%U", "%w", "%x", "%X", "%y", "%Y", "%Z", "%%"};
  ListHeader* list = new_list_object(21);
  for (const char* format : kFormats) {
    char buffer[128];
    size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    (void)list_append(list, make_text(new_text(buffer, n)), true);
  }
  return call.give(make_list(list));
}

bool add_days(BuiltinCall& call) {
  CivilDate d;
  if (call.args[0].tag != ValueTag::Text || !is_number(call.args[1])) return call.fail(kMsgBadParameterType);
  if (!read_date_text(call.args[0], &d)) return call.fail(kMsgBadParameterType);
  double n = numeric_float(call.args[1]);
  // NaN needs its own test, since it would pass both comparisons. The upper bound keeps the sum
  // within 32 bits: 31 + 2147483616 = 2147483647.
  if (std::isnan(n) || n < -2147483617.0 || n > 2147483616.0) return call.fail(kMsgBadRange);
  // The fraction is dropped toward zero: 1.9 adds one day and -1.9 takes one away. The day may now
  // lie far outside its month until the loops below settle it.
  d.day += static_cast<int64_t>(std::trunc(n));
  // Whole 400-year cycles first (146097 days each), so large counts are quick.
  int64_t cycles = d.day / 146097;
  d.day -= cycles * 146097;
  d.year += cycles * 400;
  // 31/01/2024 plus 30 starts as day 61 of January, becomes day 30 of February, then day 1 of
  // March.
  while (d.day > month_length(d.month, d.year)) {
    d.day -= month_length(d.month, d.year);
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  // The month steps back before its length is added: 01/03/2024 minus 1 is day 0 of March, so
  // February's 29 days make it 29/02/2024.
  while (d.day <= 0) {
    if (--d.month < 1) {
      d.month = 12;
      --d.year;
    }
    d.day += month_length(d.month, d.year);
  }
  return call.give(date_text(d));
}

bool diff_days(BuiltinCall& call) {
  CivilDate a, b;
  if (call.args[0].tag != ValueTag::Text || call.args[1].tag != ValueTag::Text) {
    return call.fail(kMsgBadParameterType);
  }
  if (!read_date_text(call.args[0], &a) || !read_date_text(call.args[1], &b)) {
    return call.fail(kMsgBadParameterType);
  }
  if (a.year >= 2998 || b.year >= 2998) return call.fail(kMsgBadRange);
  // Civil days: daylight-saving changes never make a day count off by one.
  int64_t days = days_from_civil(a.year, a.month, a.day) - days_from_civil(b.year, b.month, b.day);
  // First date minus second, so negative when the first is earlier. 01/03/2024 against 28/02/2024
  // gives 19783 - 19781 = 2.
  return call.give(make_integer(days));
}

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

bool run_time_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 76: {
      // Set by the first call, so the count runs from that call and not from the start of the
      // process.
      static const uint64_t start = monotonic_ms();
      return call.give(make_integer(static_cast<int64_t>(monotonic_ms() - start)));
    }
    case 77: return call.give(make_integer(1000));
    case 61: {
      if (!is_number(call.args[0])) return call.fail(kMsgBadParameterType);
      double x = std::trunc(numeric_float(call.args[0]));
      // Zero, negative numbers and NaN all fail this test and return at once without sleeping.
      if (x > 0) {
        // Capped before the cast, so that the conversion to an integer stays in range even for
        // infinity.
        if (x > 4294967295.0) x = 4294967295.0;
        uint64_t ms = static_cast<uint64_t>(x);
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
        // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next
        // round sleeps only the rest.
        while (nanosleep(&ts, &ts) != 0) {
        }
      }
      return call.give(make_text(static_empty_text()));
    }
    case 120: return formatted_now(call, "%d/%m/%Y");
    case 121: return formatted_now(call, "%H:%M:%S");
    case 122: return time_list(call);
    case 123: return add_days(call);
    case 124: return diff_days(call);
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
