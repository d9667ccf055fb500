// Number and math builtins shared by both rule sets: fabs, max, min,
// number, ceil, floor, sqrt, the double functions, random, srandom,
// decimals, hex, dec, the byte conversions and unsigned arithmetic.
// Results follow the whole-number rule (whole_number_value).
#include <cmath>
#include <cstring>
#include <ctime>

#include "runtime/builtins/builtins.h"
#include "runtime/environment.h"
#include "runtime/numbers/ziri_arith.h"
#include "runtime/runtime_error.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Computes the numeric calls: real functions, random draws, hex and byte conversions, and
// arithmetic on unsigned 64-bit numbers. run_number_builtin answers short cases in place and sends
// longer ones to a helper. Where the code picks the result type itself, as in dec_text and
// unsigned_arith, a value below 2^53 becomes an Integer and a larger one a Float, since doubles
// stop holding every whole number there. Draws share one process-wide generator:
// seed_builtin_random has to run first for a repeatable sequence, or the first draw seeds from the
// clock.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo64 = 18446744073709551616.0;

// The generator: a 32-bit linear congruential sequence giving 15 bits per draw.
struct RandomState {
  // The start value 1 is never drawn from: seeding, by the program or by the first draw, replaces
  // it.
  uint32_t next = 1;
  bool seeded = false;
};
RandomState& random_state() {
  static RandomState state;
  return state;
}

bool give_whole(BuiltinCall& call, double r) { return call.give(whole_number_value(r)); }

bool random_limit(BuiltinCall& call) {
  // Drawn before the argument is looked at, so a refused call moves the sequence on as well.
  int32_t r = next_builtin_random();
  const Value& n = call.args[0];
  if (!is_number(n)) return call.fail(kMsgBadParameterType);
  double x = numeric_float(n);
  if (std::isnan(x) || x < -2147483648.0 || x > 2147483647.0) return call.fail(kMsgBadRange);
  int64_t limit = static_cast<int64_t>(std::trunc(x));
  // Both ends are included: limit 10 gives 0 to 10, and -5 gives -5 to 0, as 17 % 6 = 5 becomes
  // -5. A draw is at most 32767, so a larger limit does not widen the range. int64_t lets
  // -2147483648 be negated.
  if (limit > 0) return call.give(make_integer(r % (limit + 1)));
  if (limit == 0) return call.give(make_integer(0));
  return call.give(make_integer(-(r % (-limit + 1))));
}

bool hex_text(BuiltinCall& call) {
  const Value& n = call.args[0];
  if (!is_number(n)) return call.fail(kMsgBadParameterType);
  int64_t i;
  if (n.tag == ValueTag::Integer) {
    i = as_integer(n);
  } else {
    double x = std::trunc(numeric_float(n));
    if (std::isnan(x)) x = 0;
    // The largest int64_t is about 9.22e18, and casting a double beyond it is undefined, hence the
    // clamp to 9.2e18 on both sides.
    if (x >= 9.2e18) x = 9.2e18;
    if (x <= -9.2e18) x = -9.2e18;
    i = static_cast<int64_t>(x);
  }
  // A negative number shows as its 64-bit two's complement, so -1 gives sixteen f digits.
  uint64_t u = static_cast<uint64_t>(i);
  char digits[17];
  int at = 16;
  digits[16] = 0;
  // Digits fill the buffer from the right: 255 writes f twice and leaves at = 14, so 2 bytes are
  // taken. The do-while makes 0 give one digit.
  do {
    digits[--at] = "0123456789abcdef"[u & 15];
    u >>= 4;
  } while (u != 0);
  return call.give(make_text(new_text(digits + at, 16 - at)));
}

bool dec_text(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (v.tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  HexText hex = read_hex_text(text_view(as_text(v)));
  if (!hex.any) return call.fail("\nError (E7) : Internal error in using sscanf() function!\n");
  if (hex.too_big) return call.give(make_float(kTwo64));
  // A minus sign wraps within 64 bits: -1 becomes 18446744073709551615, which then goes out as a
  // rounded Float.
  uint64_t value = hex.negative ? 0 - hex.value : hex.value;
  if (value < (1ull << 53)) return call.give(make_integer(static_cast<int64_t>(value)));
  return call.give(make_float(static_cast<double>(value)));
}

bool to_bytes(BuiltinCall& call) {
  const Value& v = call.args[0];
  if (!is_number(v)) return call.fail(kMsgBadParameterType);
  double x = numeric_float(v);
  uint8_t bytes[8];
  uint32_t n = 4;
  if (call.id == 167) {
    if (std::isnan(x) || x < -2147483648.0 || x > 2147483647.0) return call.fail(kMsgBadRange);
    uint32_t i = static_cast<uint32_t>(static_cast<int32_t>(x));
    // Lowest byte first on any machine: 258 gives 2, 1, 0, 0. The float forms below copy memory
    // and so follow the machine's own order.
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(i >> (8 * k));
  } else if (call.id == 169) {
    float f = static_cast<float>(x);
    std::memcpy(bytes, &f, 4);
  } else {
    std::memcpy(bytes, &x, 8);
    n = 8;
  }
  return call.give(make_text(new_text(bytes, n)));
}

bool from_bytes(BuiltinCall& call) {
  const Value& v = call.args[0];
  uint32_t want = call.id == 172 ? 8 : 4;
  if (v.tag != ValueTag::Text || as_text(v)->length != want) return call.fail(kMsgBadParameterType);
  const uint8_t* b = as_text(v)->bytes;
  if (call.id == 168) {
    uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    // The detour through int32_t brings the sign back: four bytes of 255 give -1.
    return call.give(make_integer(static_cast<int32_t>(u)));
  }
  if (call.id == 170) {
    float f;
    std::memcpy(&f, b, 4);
    return give_whole(call, f);
  }
  double d;
  std::memcpy(&d, b, 8);
  return give_whole(call, d);
}

bool unsigned_arith(BuiltinCall& call) {
  const Value* a = call.args;
  uint32_t n = call.count;
  for (uint32_t i = 0; i < n; ++i) {
    if (!is_number(a[i]) && a[i].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  }
  // The operator may come first or last, as in + 2 3 or 2 3 +. With text at both ends the first is
  // the operator and the last fails as an operand.
  uint32_t op_at;
  if (a[0].tag == ValueTag::Text) {
    op_at = 0;
  } else if (a[n - 1].tag == ValueTag::Text) {
    op_at = n - 1;
  } else {
    return call.fail(kMsgBadParameterType);
  }
  uint64_t numbers[2] = {0, 0};
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == op_at) continue;
    if (!is_number(a[i])) return call.fail(kMsgBadParameterType);
    double x = numeric_float(a[i]);
    if (std::isnan(x) || x < 0 || x > kTwo64) return call.fail(kMsgBadRange);
    // 2^64 itself passes the range test but does not fit uint64_t, so it is lowered to the largest
    // double below it, 2^64 - 2048.
    if (x > 18446744073709549568.0) x = 18446744073709549568.0;
    numbers[k++] = static_cast<uint64_t>(x);
  }
  std::string_view op = text_view(as_text(a[op_at]));
  uint64_t x = numbers[0];
  uint64_t y = numbers[1];
  uint64_t r;
  bool one = n == 2;
  if (op == "~") {
    r = ~x;
  } else if (one) {
    return call.fail(kMsgBadParameterType);
  } else if (op == "+") {
    r = x + y;
  } else if (op == "-") {
    // Wraps modulo 2^64: 2 - 3 is 18446744073709551615.
    r = x - y;
  } else if (op == "*") {
    r = x * y;
  } else if (op == "/") {
    if (y == 0) return call.fail(kMsgDivideByZero);
    r = x / y;
  } else if (op == "<<" || op == ">>") {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts are refused.
    if (y > 63) return call.fail(kMsgValueError);
    r = op == "<<" ? x << y : x >> y;
  } else if (op == "&") {
    r = x & y;
  } else if (op == "|") {
    r = x | y;
  } else if (op == "^") {
    r = x ^ y;
  } else if (op == "=") {
    r = x == y;
  } else if (op == "!=") {
    r = x != y;
  } else if (op == "<") {
    r = x < y;
  } else if (op == ">") {
    r = x > y;
  } else if (op == "<=") {
    r = x <= y;
  } else if (op == ">=") {
    r = x >= y;
  } else {
    return call.fail(kMsgBadParameterType);
  }
  double f = static_cast<double>(r);
  if (f < kTwo53) return call.give(make_integer(static_cast<int64_t>(r)));
  return call.give(make_float(f));
}

}  // namespace

void seed_builtin_random(uint32_t seed) {
  random_state().next = seed;
  random_state().seeded = true;
}

int32_t next_builtin_random() {
  RandomState& s = random_state();
  if (!s.seeded) seed_builtin_random(static_cast<uint32_t>(std::time(nullptr)));
  // Unsigned overflow is the modulus here, 2^32. From seed 1 the state becomes 1103527590, and its
  // bits 16 to 30 give 16838.
  s.next = s.next * 1103515245u + 12345u;
  return static_cast<int32_t>((s.next >> 16) & 0x7FFF);
}

bool run_number_builtin(BuiltinCall& call) {
  const Value* a = call.args;
  switch (call.id) {
    case 7: {
      double r = std::fabs(numeric_float(a[0]));
      return r >= kTwo53 ? call.give(make_float(r)) : give_whole(call, r);
    }
    case 8:
    case 9: {
      double x = numeric_float(a[0]);
      double y = numeric_float(a[1]);
      double r;
      // A NaN loses against a number; without these tests the comparisons, false for NaN, would
      // return y even when y is the NaN.
      if (std::isnan(x)) {
        r = y;
      } else if (std::isnan(y)) {
        r = x;
      } else {
        r = call.id == 8 ? (x >= y ? x : y) : (x <= y ? x : y);
      }
      return give_whole(call, r);
    }
    case 10: {
      const Value& v = a[0];
      if (v.tag == ValueTag::Boolean) return call.give(make_integer(v.payload ? 1 : 0));
      double x;
      if (!zuze_number_value(v, &x)) return call.fail(kMsgInvalidNumericString);
      return give_whole(call, x);
    }
    case 65:
    case 66: {
      double r = call.id == 65 ? std::ceil(numeric_float(a[0])) : std::floor(numeric_float(a[0]));
      // Infinity and NaN fail this test as well and stay Float, which keeps the cast to int64_t
      // within range.
      if (std::fabs(r) < kTwo53) return call.give(make_integer(static_cast<int64_t>(r)));
      return call.give(make_float(r));
    }
    case 67: return give_whole(call, std::sqrt(numeric_float(a[0])));
    case 78: return give_whole(call, std::sin(numeric_float(a[0])));
    case 79: return give_whole(call, std::cos(numeric_float(a[0])));
    case 80: return give_whole(call, std::tan(numeric_float(a[0])));
    case 81: return give_whole(call, std::asin(numeric_float(a[0])));
    case 82: return give_whole(call, std::acos(numeric_float(a[0])));
    case 83: return give_whole(call, std::atan(numeric_float(a[0])));
    case 84: return give_whole(call, std::atan2(numeric_float(a[0]), numeric_float(a[1])));
    case 85: return give_whole(call, std::sinh(numeric_float(a[0])));
    case 86: return give_whole(call, std::cosh(numeric_float(a[0])));
    case 87: return give_whole(call, std::tanh(numeric_float(a[0])));
    case 88: return give_whole(call, std::log(numeric_float(a[0])));
    case 89: return give_whole(call, std::log10(numeric_float(a[0])));
    case 90: return give_whole(call, std::exp(numeric_float(a[0])));
    case 91: return give_whole(call, std::pow(numeric_float(a[0]), numeric_float(a[1])));
    case 95: return random_limit(call);
    case 96: return call.give(make_integer(next_builtin_random()));
    case 97: {
      if (!is_number(a[0])) return call.fail(kMsgBadParameterType);
      double x = numeric_float(a[0]);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!(x >= 0 && x <= 4294967295.0)) return call.fail(kMsgBadRange);
      seed_builtin_random(static_cast<uint32_t>(std::trunc(x)));
      return call.give(make_text(new_text("", 0)));
    }
    case 45: {
      // A value that is no number is replaced by -1, which sends it to the same range message.
      double x = is_number(a[0]) ? numeric_float(a[0]) : -1;
      if (!(x >= 0 && x <= 90)) {
        return call.fail("Error (R33) : Bad decimals number (correct range >= 0 and <= 90)");
      }
      runtime_settings().decimals = static_cast<uint64_t>(std::trunc(x));
      return call.give(make_text(static_empty_text()));
    }
    case 58: return hex_text(call);
    case 59: return dec_text(call);
    case 167: case 169: case 171: return to_bytes(call);
    case 168: case 170: case 172: return from_bytes(call);
    case 173: case 174: return unsigned_arith(call);
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
