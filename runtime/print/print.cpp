// The say instruction's printing, the display form and the debug form.
#include "runtime/print/print.h"

#include <charconv>
#include <cstring>

#include "runtime/environment.h"
#include "runtime/numbers/numbers.h"
#include "runtime/print/number_text.h"

namespace vesk {

namespace {

// Turns run-time values into text in three ways: say's printing to an output sink, a one-line
// display form, and a debug form. see_value switches on the tag and hands lists and objects to
// their own walkers, which come back to it for plain values. The strict flag of the PrintContext
// travels with every nested call, so a whole print follows one rule set. Every put answers a bool,
// and the first false stops the print and is returned. The display and debug forms never touch the
// sink; they build their text in a TextBuilder.
constexpr std::string_view kLineEnd = "\n";
// Ziri-style float texts of say: large enough for any float with 90 places,
// so no float falls back to a placeholder text.
constexpr size_t kSayFloatCapacity = 512;
// Longer attribute names are cut to their first 128 bytes when printed.
constexpr size_t kNameLimit = 128;

bool end_line(const PrintContext& context, bool line_end) { return !line_end || context.out.put(kLineEnd); }

bool print_ziri_float(const PrintContext& context, double x) {
  char buffer[kSayFloatCapacity];
  // The cast cannot overflow, because float_prints_whole accepts only values within +-(2^53 - 1).
  if (float_prints_whole(x)) return print_integer(context.out, int64_t(x), "");
  return context.out.put(format_fixed(buffer, sizeof buffer, x, runtime_settings().decimals));
}

// Three lines: the address as 16 hex digits, the name, then "0". With line_end, see_value adds a
// further line end after them.
bool print_pointer(const PrintContext& context, const Value& v) {
  uint64_t pointer = 0;
  std::string_view name;
  auto hook = runtime_hooks().resolve_pointer;
  if (hook == nullptr || !hook(v.payload, &pointer, &name)) {
    // A hook that refuses may already have written to either output, so both are reset; the print
    // then shows sixteen zeros and an empty name line.
    pointer = 0;
    name = {};
  }
  char hex[17];
  // Fills from the last digit backwards, four bits at a time, so small addresses get leading
  // zeros: 0x1A gives 000000000000001A.
  for (int i = 15; i >= 0; i--) {
    hex[i] = "0123456789ABCDEF"[pointer & 15];
    pointer >>= 4;
  }
  return context.out.put(std::string_view(hex, 16)) && context.out.put(kLineEnd) && context.out.put(name) &&
         context.out.put(kLineEnd) && context.out.put("0") && context.out.put(kLineEnd);
}

// The text of a value-class object (its third attribute), when it has one.
bool value_class_text(const PrintContext& context, const ObjectHeader* o, std::string_view* text) {
  const ObjectPrintHooks* hooks = context.objects;
  if (hooks == nullptr || hooks->is_value_class == nullptr) return false;
  if (!hooks->is_value_class(hooks->context, o->class_index)) return false;
  // Without a third attribute holding a text, the object falls back to the ordinary layout of
  // print_object.
  if (o->count < 3 || o->attributes[2].tag != ValueTag::Text) return false;
  *text = text_view(as_text(o->attributes[2]));
  return true;
}

// An attribute's value in the object layout.
bool print_attribute_value(const PrintContext& context, const Value& v) {
  // Lists and objects get a fixed line here instead of being walked, so print_object never
  // recurses, even when objects refer to each other. An empty attribute is a bare line end, not
  // "NULL".
  switch (v.tag) {
    case ValueTag::None: return context.out.put(kLineEnd);
    case ValueTag::List:
    case ValueTag::Pointer: return context.out.put("[This Attribute Contains A List]\n");
    case ValueTag::Object: return context.out.put("Object...\n");
    default: return see_value(context, v, true);
  }
}

void append_number(TextBuilder& out, int64_t i) {
  char buffer[24];
  out.append(std::string_view(buffer, format_integer_text(buffer, sizeof buffer, i)));
}

}  // namespace

bool print_integer(const OutputSink& out, int64_t i, std::string_view suffix) {
  char buffer[24];
  return out.put(std::string_view(buffer, format_integer_text(buffer, sizeof buffer, i))) && out.put(suffix);
}

bool see_value(const PrintContext& context, const Value& v, bool line_end) {
  switch (v.tag) {
    case ValueTag::None: return context.out.put("NULL") && end_line(context, line_end);
    case ValueTag::Integer: return print_integer(context.out, as_integer(v), line_end ? kLineEnd : "");
    case ValueTag::Float: {
      if (context.strict) {
        char buffer[kFloatTextCapacity];
        return context.out.put(format_float_text(as_float(v), buffer)) && end_line(context, line_end);
      }
      return print_ziri_float(context, as_float(v)) && end_line(context, line_end);
    }
    case ValueTag::Text: return context.out.put(text_view(as_text(v))) && end_line(context, line_end);
    case ValueTag::List: {
      const ListHeader* l = as_list(v);
      // Only strict maps take the one-line form; a strict list that is no map still prints item by
      // item.
      if (context.strict && l->is_map) {
        TextBuilder text;
        value_display_text(text, v, 0);
        return context.out.put(text.view()) && end_line(context, line_end);
      }
      // Each plain item already ended its own line, so line_end leaves a blank line after the
      // list.
      return print_list_items(context, l) && end_line(context, line_end);
    }
    case ValueTag::Object: {
      std::string_view text;
      if (value_class_text(context, as_object(v), &text)) return context.out.put(text) && end_line(context, line_end);
      return print_object(context, as_object(v)) && end_line(context, line_end);
    }
    case ValueTag::Library: return context.out.put("[DLL]") && end_line(context, line_end);
    case ValueTag::Pointer: return print_pointer(context, v) && end_line(context, line_end);
    case ValueTag::Boolean:
      if (context.strict) return context.out.put(v.payload ? "true" : "false") && end_line(context, line_end);
      // Outside strict files a boolean prints as 1 or 0.
      return print_integer(context.out, v.payload ? 1 : 0, line_end ? kLineEnd : "");
    case ValueTag::Decimal: {
      if (context.strict) {
        char buffer[kDecimalTextCapacity];
        return context.out.put(format_decimal_text(v, buffer)) && end_line(context, line_end);
      }
      // The decimal goes through a double, so 1.50 prints with the places of the decimals setting,
      // not with its own scale.
      return print_ziri_float(context, number_as_double(v)) && end_line(context, line_end);
    }
  }
  return true;
}

bool print_list_items(const PrintContext& context, const ListHeader* list) {
  // An explicit stack of the lists being walked and the next item of each.
  struct Frame {
    const ListHeader* list;
    uint32_t next;
  };
  Frame inline_frames[32];
  Frame* frames = inline_frames;
  uint64_t capacity = 32, depth = 0;
  bool ok = true;
  frames[depth++] = Frame{list, 0};
  while (depth > 0 && ok) {
    // This reference points into the frame array and dangles once the array grows below, so
    // nothing may use it after that step.
    Frame& top = frames[depth - 1];
    if (top.next >= top.list->count) {
      depth--;
      continue;
    }
    // The index advances before a nested list is pushed, so the parent resumes at the following
    // item. `item` lies in the list's storage, not in a frame, and stays valid when the frames
    // move.
    const Value& item = top.list->items[top.next++];
    if (item.tag == ValueTag::List) {
      if (depth == capacity) {
        uint64_t grown = capacity * 2;
        auto* fresh = static_cast<Frame*>(runtime_alloc(grown * sizeof(Frame), kAlignHeader));
        std::memcpy(fresh, frames, depth * sizeof(Frame));
        // Freeing needs the old size, so capacity may change only after this line. The inline
        // array is on the stack and must not be freed.
        if (frames != inline_frames) runtime_free(frames, capacity * sizeof(Frame), kAlignHeader);
        frames = fresh;
        capacity = grown;
      }
      frames[depth++] = Frame{as_list(item), 0};
    } else if (item.tag == ValueTag::Object) {
      // Going through see_value would add a line end after the attributes and print a value-class
      // object as its text alone.
      ok = print_object(context, as_object(item));
    } else {
      ok = see_value(context, item, true);
    }
  }
  // A failed write also leaves the loop here, so grown frames are given back on both paths.
  if (frames != inline_frames) runtime_free(frames, capacity * sizeof(Frame), kAlignHeader);
  return ok;
}

bool print_object(const PrintContext& context, ObjectHeader* object) {
  const ObjectPrintHooks* hooks = context.objects;
  // Widening comes first because it can change the attributes and count that the loop reads.
  if (hooks != nullptr && hooks->widen != nullptr) hooks->widen(hooks->context, object);
  for (uint32_t slot = 0; slot < object->count; slot++) {
    std::string_view name;
    bool named = hooks != nullptr && hooks->attribute_name != nullptr &&
                 hooks->attribute_name(hooks->context, object->class_index, slot, &name);
    if (!named) {
      if (!context.out.put("?")) return false;
    } else {
      char lowered[kNameLimit];
      size_t n = name.size() < kNameLimit ? name.size() : kNameLimit;
      for (size_t i = 0; i < n; i++) {
        char c = name[i];
        // Setting bit 32 lowers ASCII capitals only: 'N' (78) becomes 'n' (110). Other bytes pass
        // unchanged.
        lowered[i] = (c >= 'A' && c <= 'Z') ? char(c | 32) : c;
      }
      if (!context.out.put(std::string_view(lowered, n))) return false;
    }
    if (!context.out.put(": ") || !print_attribute_value(context, object->attributes[slot])) return false;
  }
  const ListHeader* added = object->added_attributes;
  if (added != nullptr) {
    // Added attributes lie flat as name, value, name, value. The bound skips a last name without a
    // value: with three items only the first pair prints.
    for (uint32_t i = 0; i + 1 < added->count; i += 2) {
      const Value& name = added->items[i];
      if (name.tag == ValueTag::Text) {
        if (!context.out.put(text_view(as_text(name))) || !context.out.put(": ")) return false;
      }
      if (!print_attribute_value(context, added->items[i + 1])) return false;
    }
  }
  return true;
}

void value_display_text(TextBuilder& out, const Value& v, uint32_t depth) {
  switch (v.tag) {
    case ValueTag::None: out.append("none"); return;
    case ValueTag::Integer:
    case ValueTag::Decimal: {
      char buffer[kDecimalTextCapacity];
      out.append(format_number_text(v, buffer, sizeof buffer));
      return;
    }
    case ValueTag::Float: {
      char buffer[kFloatTextCapacity];
      out.append(format_float_text(as_float(v), buffer));
      return;
    }
    case ValueTag::Text:
      out.push('"');
      out.append(text_view(as_text(v)));
      out.push('"');
      return;
    case ValueTag::List: {
      // The outermost list has depth 0, so 17 levels are shown and the next is "[...]". This also
      // bounds the recursion for a list that contains itself.
      if (depth >= kDisplayDepthLimit) {
        out.append("[...]");
        return;
      }
      const ListHeader* l = as_list(v);
      out.push('[');
      // An empty map shows as "[:]", which tells it from the empty list "[]".
      if (l->is_map && l->count == 0) out.push(':');
      for (uint32_t i = 0; i < l->count; i++) {
        if (i > 0) out.append(", ");
        const Value& item = l->items[i];
        // A map entry is itself a list of key and value: the entry "a", 1 shows as "a": 1. The
        // entry list adds no depth of its own, and an entry with fewer than two items is shown as
        // a plain list.
        if (l->is_map && item.tag == ValueTag::List && as_list(item)->count >= 2) {
          value_display_text(out, as_list(item)->items[0], depth + 1);
          out.append(": ");
          value_display_text(out, as_list(item)->items[1], depth + 1);
        } else {
          value_display_text(out, item, depth + 1);
        }
      }
      out.push(']');
      return;
    }
    case ValueTag::Object: out.append(as_object(v)->record_flag != 0 ? "a record" : "an object"); return;
    case ValueTag::Boolean: out.append(v.payload ? "true" : "false"); return;
    default: out.append("a handle"); return;
  }
}

// The text is built in a local builder and copied to the static buffer, because the returned view
// must outlive the builder.
std::string_view value_debug_text(const Value& v) {
  static char buffer[160];
  TextBuilder text;
  switch (v.tag) {
    case ValueTag::None: text.append("nil"); break;
    case ValueTag::Integer:
      text.append("int ");
      append_number(text, as_integer(v));
      break;
    case ValueTag::Float: {
      char digits[kFloatTextCapacity];
      size_t n = shortest_fixed_text(as_float(v), digits, sizeof digits);
      text.append("num ");
      // Infinities and NaN have no digits here, so they show as "(float)".
      text.append(n == 0 ? std::string_view("(float)") : std::string_view(digits, n));
      break;
    }
    case ValueTag::Text: {
      const TextHeader* t = as_text(v);
      text.append("str len=");
      append_number(text, t->length);
      text.append(" rc=");
      append_number(text, t->ref_count);
      text.append(" first=");
      // The first byte as a number, 65 for "A"; an empty text gives 0 without its bytes being
      // read.
      append_number(text, t->length == 0 ? 0 : t->bytes[0]);
      text.append(" ptr=0x");
      char hex[20];
      auto end = std::to_chars(hex, hex + sizeof hex, reinterpret_cast<uintptr_t>(t->bytes), 16).ptr;
      text.append(std::string_view(hex, end - hex));
      break;
    }
    case ValueTag::List:
      text.append("vec len=");
      append_number(text, as_list(v)->count);
      break;
    case ValueTag::Object: text.append("obj"); break;
    case ValueTag::Library: text.append("dll"); break;
    case ValueTag::Pointer: text.append("cptr"); break;
    case ValueTag::Boolean: text.append(v.payload ? "boolean true" : "boolean false"); break;
    case ValueTag::Decimal:
      text.append("dec ");
      // The unscaled digits come first, so 1.50 reads "dec 150 scale 2".
      append_number(text, decimal_digits(v));
      text.append(" scale ");
      append_number(text, v.scale);
      break;
  }
  std::string_view form = text.view();
  // A long float can pass 160 bytes: 1e200 has 201 digits. It then gives the literal "num ?"
  // rather than a cut number.
  if (form.size() > sizeof buffer) {
    // Indexed by the tag's number, so the words must stay in the order of ValueTag.
    static constexpr const char* words[] = {"nil ?", "int ?", "num ?", "str ?", "vec ?",
                                            "obj ?", "dll ?", "cptr ?", "boolean ?", "dec ?"};
    uint32_t tag = uint32_t(v.tag);
    return tag < kValueTagCount ? words[tag] : "? ?";
  }
  std::memcpy(buffer, form.data(), form.size());
  return std::string_view(buffer, form.size());
}

}  // namespace vesk
