// Conditions: which values count as true, the strict refusal of a condition
// that is not a boolean, and the results of the truth and negation
// instructions.
#pragma once

#include <cstdint>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// Truth of a value: none never; numbers when not zero (a NaN is true, -0.0
// false); texts and lists when not empty; objects and library handles
// always; C pointer handles when they resolve to a pointer that is not null.
bool value_truth(const Value& v);

// "Error (BOOLEAN_EXPECTED) : a condition takes a boolean, and this is <word>
// -- say what is meant: <hint>"; ok for a boolean.
RuntimeError check_condition_boolean(const Value& v);

// What the truth (42) and negation (43) instructions do with their destination.
enum class TruthStore : uint8_t {
  Store,   // store `out`, releasing what the destination held
  Leave,   // leave the destination as it was (truth with mode 4 on anything but 0 or 1)
  Failed,  // raise `error` (mode 1 on a non-boolean)
};
// `truth` (negate false) or `lnot` (negate true) of v by the instruction's
// mode c: 1 strict (a boolean is required), 0 an integer 1 or 0, 4 (truth
// only) an integer 0 or 1 becomes a boolean, anything else a boolean.
TruthStore truth_instruction(uint8_t mode, bool negate, const Value& v, Value& out, RuntimeError& error);

}  // namespace vesk
