// Printing values (the say instruction: Ziri's `see` and `?`) and the text
// forms that printing, conversions, messages and traces share.
//
// A Ziri file and a strict (".vesk") file print some kinds differently; the
// say instruction's own file decides, and the whole print (the items of a
// list, the attributes of an object) follows it. Output goes through an
// `OutputSink` (the driver's buffered standard output); the object layouts
// reach the class tables through `ObjectPrintHooks`.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value.h"
#include "runtime/values/text_builder.h"

namespace vesk {

// Where printed bytes go. `write` answers false when the bytes could not be
// written; the print then ends silently.
struct OutputSink {
  void* context = nullptr;
  bool (*write)(void* context, std::string_view bytes) = nullptr;
  bool put(std::string_view bytes) const { return write(context, bytes); }
};

// What printing an object needs from the class tables (the virtual machine fills it).
struct ObjectPrintHooks {
  void* context = nullptr;
  // Widens the object to its class's current attributes.
  void (*widen)(void* context, ObjectHeader* object) = nullptr;
  // The name of attribute `slot` of the class; false when there is none.
  bool (*attribute_name)(void* context, uint16_t class_index, uint32_t slot, std::string_view* name) = nullptr;
  // The class is one of the value classes (sentence, place, invocation,
  // endpoint) whose third attribute holds their text.
  bool (*is_value_class)(void* context, uint16_t class_index) = nullptr;
};

// One print.
struct PrintContext {
  OutputSink out;
  bool strict = false;                       // the say instruction lies in a strict file
  const ObjectPrintHooks* objects = nullptr; // null: objects print without names ("?")
};

// Prints one value, then a line end when `line_end`. False when a write failed.
bool see_value(const PrintContext& context, const Value& v, bool line_end);
// The integer in decimal, then the suffix.
bool print_integer(const OutputSink& out, int64_t i, std::string_view suffix);
// Ziri's list layout: every item on its own line, nested lists flattened,
// objects by print_object. Iterative: any nesting depth.
bool print_list_items(const PrintContext& context, const ListHeader* list);
// Ziri's object layout: "name: value" per attribute, then the added attributes.
bool print_object(const PrintContext& context, ObjectHeader* object);

// Lists nested this deep show as "[...]" in the display form.
inline constexpr uint32_t kDisplayDepthLimit = 17;
// Appends the one-line display form (maps as ["key": value, ...], texts
// quoted, floats shortest, decimals exact). Callers start at depth 0.
void value_display_text(TextBuilder& out, const Value& v, uint32_t depth);
// The debug form of the return trace ("int 5", "str len=3 rc=1 ..."), in a
// process-wide 160-byte buffer that the next call overwrites.
std::string_view value_debug_text(const Value& v);

}  // namespace vesk
