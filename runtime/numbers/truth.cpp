// Truth of values and the strict condition check.
#include "runtime/numbers/truth.h"

#include <string_view>

#include "runtime/environment.h"

namespace vesk {

namespace {

// Decides how values act as conditions. truth_instruction picks a rule by its mode: the strict one
// accepts booleans and otherwise takes its error from check_condition_boolean, which adds a hint
// suited to the value's kind, while the others lean on value_truth and differ in the kind of
// result they store.
const char* truth_hint(const Value& v) {
  switch (v.tag) {
    case ValueTag::Integer:
    case ValueTag::Float: return "x != 0";
    case ValueTag::Text: return "x != \"\"";
    case ValueTag::List: return "len(x) > 0";
    default: return "a comparison";
  }
}

}  // namespace

bool value_truth(const Value& v) {
  switch (v.tag) {
    case ValueTag::None: return false;
    case ValueTag::Integer:
    case ValueTag::Boolean:
    case ValueTag::Decimal: return v.payload != 0;
    // Compared as a double because -0.0 has a nonzero payload and must still be false.
    case ValueTag::Float: return as_float(v) != 0.0;
    case ValueTag::Text: return as_text(v)->length != 0;
    case ValueTag::List: return as_list(v)->count != 0;
    case ValueTag::Object:
    case ValueTag::Library: return true;
    case ValueTag::Pointer: {
      uint64_t pointer = 0;
      std::string_view name;
      auto hook = runtime_hooks().resolve_pointer;
      // Without a hook, or when the handle does not resolve, the pointer counts as false.
      return hook != nullptr && hook(v.payload, &pointer, &name) && pointer != 0;
    }
  }
  return false;
}

RuntimeError check_condition_boolean(const Value& v) {
  if (v.tag == ValueTag::Boolean) return {};
  return RuntimeError::built(RuntimeErrorCode::BooleanExpected,
                             {"Error (BOOLEAN_EXPECTED) : a condition takes a boolean, and this is ", kind_name(v),
                              " -- say what is meant: ", truth_hint(v)});
}

TruthStore truth_instruction(uint8_t mode, bool negate, const Value& v, Value& out, RuntimeError& error) {
  switch (mode) {
    case 1:
      if (v.tag != ValueTag::Boolean) {
        error = check_condition_boolean(v);
        return TruthStore::Failed;
      }
      // Comparing with `negate` flips the truth only when `negate` is set.
      out = make_boolean((v.payload != 0) != negate);
      return TruthStore::Store;
    case 0: out = make_integer(value_truth(v) != negate ? 1 : 0); return TruthStore::Store;
    case 4:
      if (!negate) {
        // The payload is unsigned, so -1 reads as a huge number and is left alone like 2.
        if (v.tag != ValueTag::Integer || v.payload > 1) return TruthStore::Leave;
        out = make_boolean(v.payload != 0);
        return TruthStore::Store;
      }
      [[fallthrough]];
    default: out = make_boolean(value_truth(v) != negate); return TruthStore::Store;
  }
}

}  // namespace vesk
