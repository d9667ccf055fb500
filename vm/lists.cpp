// List, text and map instructions.
#include <cmath>
#include <cstdio>

#include "runtime/print/number_text.h"
#include "vm/interp_internal.h"

namespace vesk {

// Builds the one-letter text for a byte on its first use and keeps it in vm.char_texts, so later
// reads of the same byte share one object. The returned value adds no reference for the caller,
// which is why the callers here store or append it with the retain argument true.
Value char_text(VmState& vm, uint8_t byte) {
  if (vm.char_texts[byte] == nullptr) {
    char c = static_cast<char>(byte);
    TextHeader* t = new_text(&c, 1);
    t->ref_count = 1;  // the VmState's own reference
    vm.char_texts[byte] = t;
  }
  return text_value(static_cast<TextHeader*>(vm.char_texts[byte]));
}

namespace {

// vgetw: register a becomes a borrowed view of an item, taking no reference.
// What it owned before is released, unless it is the list itself (a read of
// the list's own register keeps the list alive while the view is used).
void borrow_into(VmState& vm, Value* R, const Instruction& ins, const Value item) {
  if (ins.a != ins.b) release_value(vm, &R[ins.a]);
  R[ins.a] = borrowed_view(item);
}

constexpr const char* kBadType = "Bad parameter type!";
constexpr const char* kOutOfRange = "Error (R2) : Array Access (Index out of range)";
constexpr const char* kBadRange = "Bad parameters value, error in range!";

// Lets a handler set the message and leave in a single return statement. Slow::Raise is the result
// that reports the failure.
Slow fail(VmState& vm, std::string_view message) {
  vm.error_message = message;
  return Slow::Raise;
}

Slow fail_with(VmState& vm, const RuntimeError& error) {
  take_runtime_error(vm, error);
  return Slow::Raise;
}

// The 0-based index of the keyed pair, or -1.
int64_t pair_index(ListHeader* list, std::string_view key) {
  // A match says nothing about the shape of the item found. Callers therefore check that it is a
  // list of at least two items before they touch items[1].
  PairSearch found = find_pair_ignoring_case(list, key);
  return found.found ? static_cast<int64_t>(found.index) : -1;
}

// The refusal of a list index of a wrong kind (index_error_text).
Slow index_error(VmState& vm, uint32_t pc, const Value& index) {
  // Just Float and Decimal indexes in strict code get the detailed message; other kinds, and code
  // that is not strict, fall through to kBadType.
  if (is_strict_at(vm, pc) && (index.tag == ValueTag::Float || index.tag == ValueTag::Decimal)) {
    char number[128];
    std::string_view text = format_number_text(index, number, sizeof number);
    int n = std::snprintf(vm.error_text, kErrorTextCapacity,
                          "Error (INDEX_NOT_INTEGER) : a list is indexed by an integer, and this index is %s %.*s%s -- "
                          "Integer(x) when it is whole",
                          index.tag == ValueTag::Float ? "the float" : "the decimal", static_cast<int>(text.size()),
                          text.data(),
                          index.tag == ValueTag::Float ? "f" : "");
    // snprintf returns the length the full message needs, so a result of 256 or more means it was
    // cut, and a negative one means it failed. Both fall back to the plain message.
    if (n > 0 && n < static_cast<int>(kErrorTextCapacity)) {
      vm.error_message = std::string_view(vm.error_text, static_cast<size_t>(n));
      return Slow::Raise;
    }
  }
  return fail(vm, kBadType);
}

// Truncated index: false when the kind is refused.
bool truncated_index(const Value& v, int64_t* out) {
  // On refusal *out is left untouched, so a caller must test the result or give the variable a
  // value first, as vins does.
  if (v.tag == ValueTag::Integer) {
    *out = static_cast<int64_t>(v.payload);
    return true;
  }
  if (v.tag == ValueTag::Float || v.tag == ValueTag::Decimal) {
    *out = number_as_int(v);
    return true;
  }
  return false;
}

// Loop index: integers, and floats that are finite and below 9e15.
bool loop_index(const Value& v, int64_t* out) {
  if (v.tag == ValueTag::Integer) {
    *out = static_cast<int64_t>(v.payload);
    return true;
  }
  // The tests come before the cast because converting a NaN, an infinity or a too large double to
  // int64_t is undefined. Below 9e15, which is under 2^53, whole doubles are exact. The cast drops
  // the fraction, so 2.9 becomes 2. Decimals are refused here, unlike in truncated_index.
  if (v.tag == ValueTag::Float && std::isfinite(float_of(v)) && std::fabs(float_of(v)) < 9e15) {
    *out = static_cast<int64_t>(float_of(v));
    return true;
  }
  return false;
}

// Reads by key. An object answers through its own "[]" operator, and a map in strict code goes
// through map_get, whose error is raised. Any other list is searched as a row of [key, value]
// pairs, where a missing key yields an empty text and no error.
Slow keyed_get(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, const Value& container, const Value& key,
               bool retain) {
  if (container.tag == ValueTag::Object) return prepare_operator(vm, container, key, "[]", kReturnStore);
  if (container.tag != ValueTag::List || key.tag != ValueTag::Text) return fail(vm, kBadType);
  ListHeader* list = as_list(container);
  // Strictness belongs to the instruction at pc, not to the list, so the same map can be read by
  // either rule depending on which code reads it.
  if (list->is_map && is_strict_at(vm, pc)) {
    Value v;
    RuntimeError e = map_get(list, key, v);
    if (e) return fail_with(vm, e);
    store_value(vm, &R[ins.a], v, retain);
    return Slow::Next;
  }
  int64_t pair = pair_index(list, text_view(key));
  if (pair >= 0 && list->items[pair].tag == ValueTag::List && as_list(list->items[pair])->count >= 2) {
    store_value(vm, &R[ins.a], as_list(list->items[pair])->items[1], retain);
  } else {
    store_value(vm, &R[ins.a], text_value(static_empty_text()), true);
  }
  return Slow::Next;
}

// Writes by key. Outside strict maps, an existing pair has its second item replaced; otherwise a
// new pair goes to the end. Setting "b" to 2 in [["a", 1]] gives [["a", 1], ["b", 2]]. A matching
// item without a second element is left alone and a new pair is appended.
Slow keyed_set(VmState& vm, uint32_t pc, const Value& container, const Value& key, const Value& value) {
  if (container.tag != ValueTag::List || key.tag != ValueTag::Text) return fail(vm, kBadType);
  ListHeader* list = as_list(container);
  if (list->is_map && is_strict_at(vm, pc)) {
    RuntimeError e = map_set(list, key, value);
    return e ? fail_with(vm, e) : Slow::Next;
  }
  int64_t pair = pair_index(list, text_view(key));
  if (pair >= 0 && list->items[pair].tag == ValueTag::List && as_list(list->items[pair])->count >= 2) {
    // The key and the pair's position stay the same, so the key index needs no update here.
    store_value(vm, &as_list(list->items[pair])->items[1], value, true);
    return Slow::Next;
  }
  ListHeader* entry = new_list_object(2);
  vm_list_append(entry, key, true);
  vm_list_append(entry, value, true);
  vm_list_append(list, list_value(entry), true);
  // The new item is known to be a pair at the end, so the key index is told about it and not
  // dropped, as it is after vpush.
  key_index_note_append(list);
  return Slow::Next;
}

// The container must already be a list, since as_list is applied without a test; both vget and
// dget check the tag first. The map test precedes the integer test because in a strict map an
// integer is a key and not a position.
Slow positional_get(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, const Value& container,
                    const Value& index, bool retain) {
  ListHeader* list = as_list(container);
  if (list->is_map && is_strict_at(vm, pc)) {
    Value v;
    RuntimeError e = map_get(list, index, v);
    if (e) return fail_with(vm, e);
    store_value(vm, &R[ins.a], v, retain);
    return Slow::Next;
  }
  if (index.tag == ValueTag::Integer) {
    // Indexes start at 1. The subtraction is unsigned, so index 0 wraps to 2^64 - 1 and negative
    // indexes also become huge; the single comparison with count refuses them all.
    uint64_t i = index.payload - 1;
    if (i >= list->count) return fail(vm, kOutOfRange);
    store_value(vm, &R[ins.a], list->items[i], retain);
    return Slow::Next;
  }
  if (index.tag == ValueTag::Text) return keyed_get(vm, ins, pc, R, container, index, retain);
  return index_error(vm, pc, index);
}

// Letter assignment t[i] = c (assign_text_letter).
Slow assign_text_letter(VmState& vm, uint32_t pc, Value* slot, const Value& index, const Value& value,
                        bool held_by_local) {
  if (is_strict_at(vm, pc)) {
    return fail(vm,
                "Error (TEXT_IN_PLACE) : a text is not written in place -- build a new one: left(t, i - 1) + c + "
                "substr(t, i + 1)");
  }
  // The flag comes from bit 2 of d in vset.
  if (!held_by_local) {
    return fail(vm,
                "Vesk: a letter of a text held by a global, an attribute or a list item is not written yet -- copy "
                "it to a local, write the letter, and assign it back");
  }
  int64_t i;
  if (!truncated_index(index, &i)) return fail(vm, kBadType);
  std::string_view t = text_view(*slot);
  if (i < 1 || static_cast<uint64_t>(i) > t.size()) return fail(vm, kOutOfRange);
  char letter;
  if (is_number(value)) {
    // A number gives the letter by its low eight bits: 65 and 321 both write "A", because 321 -
    // 256 = 65.
    letter = static_cast<char>(static_cast<uint8_t>(number_as_int(value)));
  } else if (value.tag == ValueTag::Text) {
    if (as_text(value)->length != 1) return fail(vm, "Error (R7) : Can't assign to a string letter more than one character");
    letter = static_cast<char>(as_text(value)->bytes[0]);
  } else {
    return fail(vm, kBadType);
  }
  // The text may be shared with other holders, including the char_texts table, so the letter is
  // written into a fresh copy. The copy must be made before the slot is overwritten, because t is
  // a view of the slot's present text.
  TextHeader* copy = new_text(t.data(), t.size());
  copy->bytes[i - 1] = static_cast<uint8_t>(letter);
  store_value(vm, slot, text_value(copy), true);
  return Slow::Next;
}

// Builds an inclusive list of integers, rising or falling, or of one-letter texts. Both operands
// are references that may name the same register as dest, so they are fully read before the result
// is stored.
Slow make_range(VmState& vm, Value* dest, const Value& first, const Value& last) {
  if (is_number(first) && is_number(last)) {
    double s_d = number_as_double(first), e = number_as_double(last);
    // A start that is not finite, or too large for int64_t, becomes 0, because casting it would be
    // undefined. Otherwise the fraction is dropped: a start of 2.7 counts from 2.
    int64_t s = static_cast<int64_t>(std::isfinite(s_d) && std::fabs(s_d) < 9.2e18 ? s_d : 0);
    // This is the item count, with a minimum of 8: 1 to 20 gives 19 + 1 = 20. When the end is NaN,
    // fmax ignores it and gives 8. The fmin below keeps the value within uint32_t before the cast.
    double room_d = std::fmax(8.0, std::fabs(e - static_cast<double>(s)) + 1.0);
    uint32_t room = static_cast<uint32_t>(static_cast<uint64_t>(std::fmin(room_d, 4294967295.0)));
    if (room == 0) room = 8;
    if (room > (1u << 24)) room = 1u << 24;  // grows by doubling past this
    ListHeader* list = new_list_object(room);
    // The end is compared as a double and keeps its fraction: 1 to 4.5 gives 1, 2, 3, 4, and 3 to
    // 1.5 gives 3, 2. A NaN end fails both this test and the next, which leaves the list empty.
    if (e >= static_cast<double>(s)) {
      for (int64_t i = s; static_cast<double>(i) <= e; ++i) vm_list_append(list, int_value(i), false);
    } else if (static_cast<double>(s) >= e) {
      for (int64_t i = s; static_cast<double>(i) >= e; --i) vm_list_append(list, int_value(i), false);
    }
    store_value(vm, dest, list_value(list), true);
    return Slow::Next;
  }
  if (first.tag == ValueTag::Text && last.tag == ValueTag::Text && as_text(first)->length == 1 &&
      as_text(last)->length == 1) {
    // The bytes are widened to int so that the difference can be negative and x can step past
    // either end of the byte range. From "a" to "d" is |97 - 100| + 1 = 4 items.
    int b = static_cast<uint8_t>(as_text(first)->bytes[0]), c = static_cast<uint8_t>(as_text(last)->bytes[0]);
    ListHeader* list = new_list_object(static_cast<uint32_t>(std::abs(b - c) + 1));
    int stepv = b <= c ? 1 : -1;
    // The exit test follows the append, so the last letter is included and equal ends give one
    // item.
    for (int x = b;; x += stepv) {
      vm_list_append(list, char_text(vm, static_cast<uint8_t>(x)), true);
      if (x == c) break;
    }
    store_value(vm, dest, list_value(list), true);
    return Slow::Next;
  }
  return fail(vm, kBadType);
}

}  // namespace

// Runs one list, text or map instruction against the register window R. Slow::Next means it is
// finished and Slow::Raise that vm holds an error; object operands hand back whatever
// prepare_operator returns. For reads a names the destination, for writes the container.
Slow op_list(VmState& vm, const Instruction& ins, uint32_t pc, Value* R) {
  switch (static_cast<Opcode>(ins.op)) {
    case Opcode::vnew: {
      // d is a capacity hint; a negative one counts as 0.
      ListHeader* list = new_list_object(ins.d > 0 ? static_cast<uint32_t>(ins.d) : 0);
      list->is_function = ins.b != 0;
      if (ins.c != 0) {
        // The count of 1 stands for the register's ownership, so the store below passes false to
        // avoid counting it twice.
        list->ref_count = 1;
        store_value(vm, &R[ins.a], list_value(list), false);
      } else {
        store_value(vm, &R[ins.a], list_value(list), false);
      }
      return Slow::Next;
    }
    case Opcode::vpush: {
      const Value target = R[ins.a];
      if (target.tag == ValueTag::List) {
        vm_list_append(as_list(target), R[ins.b], ins.c != 0);
        // Any value can be pushed, a keyed pair included, so an index built earlier may no longer
        // describe the list.
        drop_key_index(as_list(target));
        return Slow::Next;
      }
      if (target.tag == ValueTag::Object) return prepare_operator(vm, target, R[ins.b], "+", kReturnDiscard);
      return fail(vm, kBadType);
    }
    case Opcode::vget: {
      if (R[ins.b].tag != ValueTag::List) return fail(vm, kBadType);
      return positional_get(vm, ins, pc, R, R[ins.b], R[ins.c], ins.d != 0);
    }
    case Opcode::dget: {
      const Value c = R[ins.b];
      const Value index = R[ins.c];
      if (c.tag == ValueTag::List) return positional_get(vm, ins, pc, R, c, index, ins.d != 0);
      if (c.tag == ValueTag::Text) {
        if (index.tag != ValueTag::Integer) return index_error(vm, pc, index);
        uint64_t i = index.payload - 1;
        if (i >= as_text(c)->length) return fail(vm, kOutOfRange);
        store_value(vm, &R[ins.a], char_text(vm, static_cast<uint8_t>(as_text(c)->bytes[i])), true);
        return Slow::Next;
      }
      if (c.tag == ValueTag::Object) return prepare_operator(vm, c, index, "[]", kReturnStore);
      // With an integer index the container is what is wrong. For other kinds index_error can name
      // a float or decimal index in strict code.
      if (index.tag == ValueTag::Integer) return fail(vm, kBadType);
      return index_error(vm, pc, index);
    }
    case Opcode::sgets:
    case Opcode::sgetb: {
      const Value t = R[ins.b];
      const Value index = R[ins.c];
      if (t.tag != ValueTag::Text || index.tag != ValueTag::Integer) return fail(vm, kBadType);
      uint64_t i = index.payload - 1;
      if (i >= as_text(t)->length) return fail(vm, kOutOfRange);
      uint8_t byte = static_cast<uint8_t>(as_text(t)->bytes[i]);
      // For the letter "A", sgetb stores the integer 65 and sgets the shared text "A".
      if (static_cast<Opcode>(ins.op) == Opcode::sgetb) {
        store_value(vm, &R[ins.a], int_value(byte), false);
      } else {
        store_value(vm, &R[ins.a], char_text(vm, byte), true);
      }
      return Slow::Next;
    }
    case Opcode::vgetw: {
      const Value c = R[ins.b];
      const Value index = R[ins.c];
      if (c.tag != ValueTag::List) return fail(vm, kBadType);
      ListHeader* list = as_list(c);
      if (index.tag == ValueTag::Integer) {
        uint64_t i = index.payload - 1;
        if (i >= list->count) return fail(vm, kOutOfRange);
        borrow_into(vm, R, ins, list->items[i]);
        return Slow::Next;
      }
      if (index.tag == ValueTag::Text) {
        int64_t pair = pair_index(list, text_view(index));
        // Unlike hget, a missing key raises here, since there is no item to take a view of.
        if (pair < 0 || list->items[pair].tag != ValueTag::List || as_list(list->items[pair])->count < 2) {
          return fail(vm, kBadType);
        }
        borrow_into(vm, R, ins, as_list(list->items[pair])->items[1]);
        return Slow::Next;
      }
      return index_error(vm, pc, index);
    }
    case Opcode::vset: {
      Value* target = &R[ins.a];
      const Value index = R[ins.b];
      const Value value = R[ins.c];
      if (target->tag == ValueTag::List) {
        ListHeader* list = as_list(*target);
        // This precedes the integer test so that map_set treats an integer as a key.
        if (list->is_map && is_strict_at(vm, pc)) {
          RuntimeError e = map_set(list, index, value);
          return e ? fail_with(vm, e) : Slow::Next;
        }
        if (index.tag == ValueTag::Integer) {
          // The write may replace a pair that the key index points at.
          drop_key_index(list);
          uint64_t i = index.payload - 1;
          if (i >= list->count) return fail(vm, kOutOfRange);
          if (ins.d & 1) {
            store_value(vm, &list->items[i], value, true);
          } else {
            list->items[i] = value;
            // The item has taken over the reference the register held. Turning the register into a
            // borrowed view keeps the two from both releasing it.
            R[ins.c] = borrowed_view(value);
          }
          return Slow::Next;
        }
        if (index.tag == ValueTag::Text) return keyed_set(vm, pc, *target, index, value);
        return index_error(vm, pc, index);
      }
      if (target->tag == ValueTag::Text) return assign_text_letter(vm, pc, target, index, value, (ins.d & 2) != 0);
      return fail(vm, kBadType);
    }
    case Opcode::dlen: {
      const Value v = R[ins.b];
      if (v.tag == ValueTag::Text) {
        store_value(vm, &R[ins.a], int_value(as_text(v)->length), false);
      } else if (v.tag == ValueTag::List) {
        store_value(vm, &R[ins.a], int_value(as_list(v)->count), false);
      } else if (v.tag == ValueTag::Object) {
        return prepare_operator(vm, v, int_value(0), "len", kReturnStore);
      } else {
        // d equal to 2 selects the message worded for a for loop.
        return fail(vm, ins.d == 2 ? "Error (R29) : Using bad data type in for loop" : kBadType);
      }
      return Slow::Next;
    }
    case Opcode::range: return make_range(vm, &R[ins.a], R[ins.b], R[ins.c]);
    case Opcode::hget: return keyed_get(vm, ins, pc, R, R[ins.b], R[ins.c], ins.d != 0);
    case Opcode::hset: return keyed_set(vm, pc, R[ins.a], R[ins.b], R[ins.c]);
    case Opcode::vdel: {
      const Value target = R[ins.a];
      if (target.tag != ValueTag::List) return fail(vm, kBadType);
      ListHeader* list = as_list(target);
      if (list->is_map && is_strict_at(vm, pc)) {
        RuntimeError e = map_remove(list, R[ins.b]);
        return e ? fail_with(vm, e) : Slow::Next;
      }
      int64_t p;
      // A fractional position is truncated, so 2.9 removes item 2.
      if (!is_number(R[ins.b]) || !truncated_index(R[ins.b], &p)) return fail(vm, kBadType);
      if (p < 1 || static_cast<uint64_t>(p) > list->count) return fail(vm, kBadRange);
      Value removed = list->items[p - 1];
      // Items move down without any change to their counts. Deleting position 2 of [a, b, c]
      // copies c over b, and count becomes 2.
      for (uint32_t i = static_cast<uint32_t>(p - 1); i + 1 < list->count; ++i) list->items[i] = list->items[i + 1];
      --list->count;
      // The old last slot still repeats the item that moved down, so it is cleared to leave one
      // holder for that reference.
      list->items[list->count] = Value{};
      drop_key_index(list);
      // Released last, when the list is closed up and its key index dropped, so the release meets
      // a consistent list.
      release_value(vm, &removed);
      return Slow::Next;
    }
    case Opcode::sfind:
    case Opcode::substr2d: {
      const Value t = R[ins.b];
      const Value n = R[ins.c];
      if (t.tag == ValueTag::Text && n.tag == ValueTag::Text) {
        // With two texts both opcodes search and give a position from 1, or 0 when nothing is
        // found: "lo" in "hello" is found at offset 3 and gives 4.
        size_t at = text_view(t).find(text_view(n));
        store_value(vm, &R[ins.a], int_value(at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1), false);
        return Slow::Next;
      }
      if (static_cast<Opcode>(ins.op) == Opcode::sfind) return fail(vm, kBadType);
      if (t.tag == ValueTag::Text && (n.tag == ValueTag::Integer || n.tag == ValueTag::Float)) {
        int64_t p = n.tag == ValueTag::Integer ? static_cast<int64_t>(n.payload) : number_as_int(n);
        std::string_view s = text_view(t);
        // The text from position p to the end: "hello" with 3 gives "llo". A position outside the
        // text gives an empty text, not an error.
        Value result = (p >= 1 && static_cast<uint64_t>(p) <= s.size()) ? text_value(vm, s.substr(p - 1))
                                                                         : text_value(vm, "");
        store_value(vm, &R[ins.a], result, true);
        return Slow::Next;
      }
      // d may name a constant holding the message for this failure. If it is out of bounds, or the
      // constant is not a text, kBadType is used.
      const Value k = (ins.d >= 0 && static_cast<uint64_t>(ins.d) < konst_pool().count) ? konst_pool().items[ins.d]
                                                                                      : Value{};
      return fail(vm, k.tag == ValueTag::Text ? text_view(k) : std::string_view(kBadType));
    }
    case Opcode::vins: {
      const Value target = R[ins.a];
      if (target.tag != ValueTag::List || !is_number(R[ins.b])) return fail(vm, kBadType);
      ListHeader* list = as_list(target);
      int64_t p = 0;
      truncated_index(R[ins.b], &p);
      // p counts the items that stay in front, so 0 inserts at the start and count at the end. The
      // check precedes the append, so a refused insert leaves the list unchanged.
      if (p < 0 || static_cast<uint64_t>(p) > list->count) return fail(vm, kBadRange);
      vm_list_append(list, R[ins.c], true);  // grows by doubling; moved into place below
      Value inserted = list->items[list->count - 1];
      // Shifts from the end so that no item is overwritten before it is copied. Inserting x at 1
      // in [a, b] goes from [a, b, x] to [a, b, b], then [a, x, b].
      for (uint32_t i = list->count - 1; i > static_cast<uint32_t>(p); --i) list->items[i] = list->items[i - 1];
      list->items[p] = inserted;
      drop_key_index(list);
      return Slow::Next;
    }
    case Opcode::iget: {
      const Value c = R[ins.b];
      int64_t i;
      if (!loop_index(R[ins.c], &i)) return fail(vm, kBadType);
      if (c.tag == ValueTag::Text) {
        if (i < 1 || static_cast<uint64_t>(i) > as_text(c)->length) return fail(vm, kOutOfRange);
        store_value(vm, &R[ins.a], char_text(vm, static_cast<uint8_t>(as_text(c)->bytes[i - 1])), true);
        return Slow::Next;
      }
      if (c.tag == ValueTag::List) {
        if (i < 1 || static_cast<uint64_t>(i) > as_list(c)->count) return fail(vm, kOutOfRange);
        store_value(vm, &R[ins.a], as_list(c)->items[i - 1], true);
        return Slow::Next;
      }
      // The object receives the index as written in the register, not the truncated i.
      if (c.tag == ValueTag::Object) return prepare_operator(vm, c, R[ins.c], "[]", kReturnStore);
      return fail(vm, kBadType);
    }
    // The quiet form of vset: a target that is not a list, an unusable index or one out of range
    // leaves everything unchanged, and the run goes on.
    case Opcode::vsetq: {
      const Value target = R[ins.a];
      if (target.tag != ValueTag::List) return Slow::Next;
      int64_t i;
      // 0 is outside 1..count, so the range test below turns a refused index into a skipped write.
      if (!loop_index(R[ins.b], &i)) i = 0;
      ListHeader* list = as_list(target);
      if (i < 1 || static_cast<uint64_t>(i) > list->count) return Slow::Next;
      store_value(vm, &list->items[i - 1], R[ins.c], true);
      drop_key_index(list);
      return Slow::Next;
    }
    default: return Slow::Next;
  }
}

}  // namespace vesk
