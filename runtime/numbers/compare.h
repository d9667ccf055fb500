// Equality and ordering of values, the refusals that come before them, and
// the sort.
//
// Equality (`values_equal`) and ordering (`order_values`) are the same under
// both rule sets; the rule sets differ only in what they refuse first: the
// strict checks refuse comparisons that mix kinds (FLOAT_EQUALITY,
// NUMBER_MIX, TYPE_MISMATCH), Ziri's check refuses none, lists and objects
// in orderings and texts that hold no number (R24, R21, R41). None of these
// functions allocate unless they refuse.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime_error.h"
#include "runtime/value.h"

namespace vesk {

// Equality of two values (booleans count as 0 and 1; containers by identity;
// function values by their function; C pointer handles by their pointer).
bool values_equal(const Value& a, const Value& b);
// A text against a number: the empty text equals 0; otherwise the numeric
// text rule, a blank or non-numeric text being unequal to every number.
bool text_equals_number(std::string_view text, double x);
// -1, 0 or 1 for numbers, booleans and texts (a text against a number is read
// as a number, 0.0 when it holds none). Other kinds give 0.
int32_t order_values(const Value& a, const Value& b);
// Byte order of two texts: 1 when a is smaller, 0 when a is greater, 2 when equal.
uint8_t compare_text_bytes(std::string_view a, std::string_view b);

// The strict refusals of `=` and `!=`; ok when `strict` is false.
RuntimeError check_float_equality(bool strict, const Value& a, const Value& b, std::string_view op);
// The strict refusals of `<`, `<=`, `>`, `>=`; ok when `strict` is false.
RuntimeError check_strict_comparison(bool strict, const Value& a, const Value& b, std::string_view op);
// "Error (TYPE_MISMATCH) : ..." for the pair.
RuntimeError type_mismatch_error(std::string_view op, const Value& a, const Value& b);
// Ziri's refusals of an ordering: R24 for none, R21 for lists and objects
// (and for library and pointer handles, which order against nothing), R41
// for a non-empty text that holds no number against a number.
RuntimeError zuze_comparison_error(const Value& a, const Value& b);

// What the sort compares.
struct SortContext {
  const Value* items = nullptr;  // the items being sorted
  int64_t column = 0;            // 1-based column of list items to compare by; below 1: whole items
  bool ziri = false;             // the sort runs in a Ziri file (booleans count as 0 and 1)
};
// Item a sorts strictly before item b: numbers by value (NaN never before),
// numbers before texts, texts by bytes; other kinds never before anything.
bool sort_item_before(const SortContext& context, const Value& a, const Value& b);
// The same for items i and j of context.items.
bool compare_sort_items(const SortContext& context, uint64_t i, uint64_t j);

// A strict-weak-order test supplied by the caller; it may answer anything
// (even inconsistently) and the sort still ends, in bounds, with a
// permutation of the items.
using SortLess = bool (*)(void* context, const Value& a, const Value& b);
// Stable merge sort of `count` Values in place (scratch from the run-time
// allocator). Values are moved, not retained. A comparator that runs program
// code must be given a private array, since the program could change a list.
void merge_sort_values(Value* items, uint64_t count, SortLess less, void* context);
// Sorts by sort_item_before.
void sort_values(Value* items, uint64_t count, const SortContext& context);

}  // namespace vesk
