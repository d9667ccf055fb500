// Type predicates and conversions: islist, isstring, isnumber, isempty,
// isnull, isobject, ispointer, type and string. They accept any kind; the
// answers for booleans and decimals depend on the file's rule set.
#include "runtime/builtins/builtins.h"
#include "runtime/environment.h"
#include "runtime/print/number_text.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

// Functions carry the List tag and differ only by this flag, so a test for a true list must also
// rule them out. The builtins below present them as strings: islist gives 0, isstring gives 1 and
// type gives "STRING".
bool is_function_value(const Value& v) { return v.tag == ValueTag::List && as_list(v)->is_function; }

Value text_value(std::string_view s) { return make_text(new_text(s)); }

// The rule set changes the word for booleans and decimals only. None and Text fall to the default;
// pointers never get here from the type builtin, which answers them itself.
const char* type_word(const Value& v, bool strict) {
  switch (v.tag) {
    case ValueTag::Integer:
    case ValueTag::Float: return "NUMBER";
    case ValueTag::List: return is_function_value(v) ? "STRING" : "LIST";
    case ValueTag::Object: return "OBJECT";
    case ValueTag::Library: return "DLL";
    case ValueTag::Boolean: return strict ? "BOOLEAN" : "NUMBER";
    case ValueTag::Decimal: return strict ? "DECIMAL" : "NUMBER";
    default: return "STRING";
  }
}

bool string_of(BuiltinCall& call) {
  const Value& v = call.args[0];
  char buffer[kFloatTextCapacity];
  switch (v.tag) {
    case ValueTag::Integer: {
      size_t n = format_integer_text(buffer, sizeof buffer, as_integer(v));
      return call.give(text_value(std::string_view(buffer, n)));
    }
    case ValueTag::Float:
      if (call.strict) return call.give(text_value(format_float_text(as_float(v), buffer)));
      return call.give(text_value(format_number_text(v, buffer, sizeof buffer)));
    case ValueTag::Text: return call.give(v);
    case ValueTag::Boolean:
      if (call.strict) return call.give(text_value(v.payload ? "true" : "false"));
      return call.give(text_value(v.payload ? "1" : "0"));
    case ValueTag::Decimal:
      if (call.strict) return call.give(text_value(format_decimal_text(v, buffer)));
      // The decimal becomes a float first, so outside strict mode it is written by the same
      // formatter as the Float case above.
      return call.give(text_value(format_number_text(make_float(numeric_float(v)), buffer, sizeof buffer)));
    // Lists, functions, objects, libraries, pointers and None have no text form here and fail,
    // even though isstring accepts a function.
    default: return call.fail(kMsgBadParameterType);
  }
}

}  // namespace

bool run_type_builtin(BuiltinCall& call) {
  // Read before the id is looked at, so every call needs at least one argument.
  const Value& v = call.args[0];
  // Predicates answer with the integers 1 and 0 under both rule sets, not with a Boolean.
  auto answer = [&](bool b) { return call.give(make_integer(b ? 1 : 0)); };
  switch (call.id) {
    case 15: return answer(v.tag == ValueTag::List && !is_function_value(v));
    case 16: return answer(v.tag == ValueTag::Text || is_function_value(v));
    case 17: return answer(is_number(v) || (v.tag == ValueTag::Boolean && !call.strict));
    case 24: return answer(v.tag == ValueTag::Text && as_text(v)->length == 0);
    case 42: {
      // None counts as null, and so do the empty text and the exact lower-case text "null"; a
      // number 0 does not.
      if (v.tag == ValueTag::None) return answer(true);
      if (v.tag != ValueTag::Text) return answer(false);
      std::string_view t = text_view(as_text(v));
      return answer(t.empty() || t == "null");
    }
    case 51: return answer(v.tag == ValueTag::Object);
    // A library handle passes as a pointer too, although type names it "DLL".
    case 52: return answer(v.tag == ValueTag::Library || v.tag == ValueTag::Pointer);
    case 43: return string_of(call);
    case 44: {
      if (v.tag == ValueTag::Pointer) {
        uint64_t pointer = 0;
        std::string_view name;
        auto resolve = runtime_hooks().resolve_pointer;
        // The name is cleared when the lookup fails, so an unknown handle, or a run time with no
        // resolver installed, yields the empty text instead of an error.
        if (resolve == nullptr || !resolve(v.payload, &pointer, &name)) name = {};
        return call.give(make_text(name.empty() ? static_empty_text() : new_text(name)));
      }
      return call.give(text_value(type_word(v, call.strict)));
    }
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
