// Errors of the running program, as the run time reports them.
//
// The run time never raises by itself. An operation that can refuse returns
// (or fills) a `RuntimeError`: an error code from one catalogue and the full
// message text ("Error (R1) : Can't divide by zero"). The virtual machine
// copies the message into its error state and runs its raise sequence; a
// caller that only wants to know whether something failed tests the record
// as a bool.
//
// A message is either a static literal (no cost) or built into memory from
// the run-time allocator; the record owns built memory and gives it back when
// it is destroyed, so callers copy the text before the record goes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vesk {

// The error codes the run time produces: member, and the code as messages show it.
#define VESK_RUNTIME_ERROR_CODES(X)            \
  X(None, "")                                  \
  X(R1, "R1")                                  \
  X(R4, "R4")                                  \
  X(R21, "R21")                                \
  X(R24, "R24")                                \
  X(R28, "R28")                                \
  X(R29, "R29")                                \
  X(R41, "R41")                                \
  X(NumberMix, "NUMBER_MIX")                   \
  X(NoCoercion, "NO_COERCION")                 \
  X(IntegerOverflow, "INTEGER_OVERFLOW")       \
  X(DecimalOverflow, "DECIMAL_OVERFLOW")       \
  X(DecimalInexact, "DECIMAL_INEXACT")         \
  X(KeyType, "KEY_TYPE")                       \
  X(DuplicateKey, "DUPLICATE_KEY")             \
  X(TypeLetter, "TYPE_LETTER")                 \
  X(FloatEquality, "FLOAT_EQUALITY")           \
  X(TypeMismatch, "TYPE_MISMATCH")             \
  X(BooleanExpected, "BOOLEAN_EXPECTED")       \
  X(SizeLimit, "SIZE_LIMIT")                   \
  X(BadParameterType, "")                      \
  X(Caller, "")

enum class RuntimeErrorCode : uint16_t {
#define VESK_ERROR_MEMBER(name, text) name,
  VESK_RUNTIME_ERROR_CODES(VESK_ERROR_MEMBER)
#undef VESK_ERROR_MEMBER
};

// The code as messages show it ("R1", "NUMBER_MIX"); empty for bare messages.
std::string_view error_code_text(RuntimeErrorCode code);

// Fixed messages.
inline constexpr const char* kMsgDivideByZero = "Error (R1) : Can't divide by zero";
inline constexpr const char* kMsgStackOverflow = "Error (R4) : Stack Overflow";
inline constexpr const char* kMsgIncorrectType = "Error (R21) : Using operator with values of incorrect type";
inline constexpr const char* kMsgUninitialized = "Error (R24) : Using uninitialized variable";
inline constexpr const char* kMsgInvalidNumericString = "Error (R41) : Invalid numeric string";
inline constexpr const char* kMsgBadStepValue = "Error (R28) : Using bad data type as step value";
inline constexpr const char* kMsgBadForLoop = "Error (R29) : Using bad data type in for loop";
inline constexpr const char* kMsgDecimalInexact =
    "Error (DECIMAL_INEXACT) : this quotient has no exact decimal -- round it, Divide(a, b, iPlaces), or "
    "divide floats, Float(a) / Float(b)";
inline constexpr const char* kMsgBadParameterType = "Bad parameter type!";
inline constexpr const char* kMsgTextTooLong = "Error (SIZE_LIMIT) : a text holds at most 4294967295 bytes";
inline constexpr const char* kMsgListTooLong = "Error (SIZE_LIMIT) : a list holds at most 4294967295 items";

// One refusal: a code and its message. Move-only; empty (ok) by default.
class RuntimeError {
 public:
  RuntimeError() = default;
  RuntimeError(const RuntimeError&) = delete;
  RuntimeError& operator=(const RuntimeError&) = delete;
  RuntimeError(RuntimeError&& other) noexcept { take(other); }
  RuntimeError& operator=(RuntimeError&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~RuntimeError() { clear(); }

  // A refusal with a static message (not copied, not freed).
  static RuntimeError fixed(RuntimeErrorCode code, const char* message);
  // A refusal whose message is the concatenation of `parts`, built in memory
  // from the run-time allocator.
  static RuntimeError built(RuntimeErrorCode code, std::initializer_list<std::string_view> parts);

  bool failed() const { return code_ != RuntimeErrorCode::None; }
  explicit operator bool() const { return failed(); }
  RuntimeErrorCode code() const { return code_; }
  std::string_view message() const { return std::string_view(text_, length_); }
  // Back to ok, giving built memory back.
  void clear();

 private:
  void take(RuntimeError& other) {
    code_ = other.code_;
    text_ = other.text_;
    length_ = other.length_;
    owned_ = other.owned_;
    other.code_ = RuntimeErrorCode::None;
    other.text_ = "";
    other.length_ = 0;
    other.owned_ = false;
  }
  RuntimeErrorCode code_ = RuntimeErrorCode::None;
  const char* text_ = "";
  uint32_t length_ = 0;
  bool owned_ = false;
};

}  // namespace vesk
