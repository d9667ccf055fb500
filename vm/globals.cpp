// Globals, constants, run-time checks (R24, R3, type letters), copyv and
// the variables made by name at run time.
#include <cstdio>

#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

namespace {

// Runs the instructions that read, write and test globals, check a register against its type
// letter, make a shared list or object private, and keep variables found by name at run time.
// op_global switches on the opcode, leaves any result in R[a] and answers Slow::Next, or sets the
// error message and answers Slow::Raise. A read that finds no assigned global can fall back on the
// pairs attached to R[0]. r24 then goes on to the table of named variables, which dvset fills and
// dvclr empties by call depth. Type-letter checks go through op_lchk.
bool global_assigned(const VmState& vm, int64_t g) {
  return g < 0 || static_cast<uint64_t>(g) >= vm.global_defined_length || vm.global_defined[g] != 0;
}

std::string_view global_name(int64_t g) {
  const ProgramTables& t = program_tables();
  return (g >= 0 && static_cast<uint64_t>(g) < t.global_names.length) ? t.global_names[g] : std::string_view("?");
}

// The result is a view into the pool's text, so nothing is copied. An index outside the pool or a
// constant that is not a text gives "?", which callers then use as an ordinary name.
std::string_view constant_text(int64_t k) {
  const KonstPool& pool = konst_pool();
  if (k >= 0 && static_cast<uint64_t>(k) < pool.count && pool.items[k].tag == ValueTag::Text) {
    return text_view(pool.items[k]);
  }
  return "?";
}

// The value of the attached pair named `name` of object R[0], or null.
Value* find_attached(const Value& self, std::string_view name, uint32_t min_items) {
  if (self.tag != ValueTag::Object) return nullptr;
  ListHeader* added = as_object(self)->added_attributes;
  // With min_items at 2 an empty list is turned away here; with 0 it passes and the loop below
  // simply finds nothing.
  if (added == nullptr || added->count < min_items) return nullptr;
  // Names sit at even positions and their values right after them, so a list of 4 items is read at
  // 0 and 2. The i + 1 bound keeps a trailing name without a value from being read past the end.
  // The returned pointer is into the list, so use it before anything is appended.
  for (uint32_t i = 0; i + 1 < added->count; i += 2) {
    const Value& n = added->items[i];
    if (n.tag == ValueTag::Text && equal_ignoring_ascii_case(text_view(n), name)) return &added->items[i + 1];
  }
  return nullptr;
}

const char* letter_singular(char l) {
  switch (l) {
    case 'b': return "a boolean";
    case 'i': return "an integer";
    case 'd': return "a decimal";
    case 'f': return "a float";
    case 'n': return "a number";
    case 't': return "a text";
    case 'e': return "an error";
    case 'v': return "a vector";
    case 'm': return "a map";
    case 'r': return "a record";
    case 'o': return "an object";
    case 'h': return "a handle";
    case 's': return "a sentence";
    default: return "a value";
  }
}

const char* letter_plural(char l) {
  switch (l) {
    case 'b': return "booleans";
    case 'i': return "integers";
    case 'd': return "decimals";
    case 'f': return "floats";
    case 'n': return "numbers";
    case 't': return "texts";
    case 'v': return "vectors";
    case 'm': return "maps";
    case 'r': return "records";
    case 'o': return "objects";
    case 'h': return "handles";
    default: return "values";
  }
}

// Whether `v` fits letter `l` (element = the element test of a v-lettered name).
bool letter_accepts(char l, const Value& v, bool element) {
  // An unset value and an empty text fit every letter, so a variable that holds nothing yet passes
  // whatever its letter is.
  if (v.tag == ValueTag::None) return true;
  if (v.tag == ValueTag::Text && as_text(v)->length == 0) return true;
  switch (l) {
    case 'b': return v.tag == ValueTag::Boolean;
    case 'i': return v.tag == ValueTag::Integer;
    case 'd': return v.tag == ValueTag::Decimal;
    case 'f': return v.tag == ValueTag::Float;
    case 'n': return is_number(v);
    case 't': return v.tag == ValueTag::Text;
    // An error is a text that carries an error link, so it fits both t and e, while a plain
    // non-empty text fits t alone.
    case 'e': return v.tag == ValueTag::Text && as_text(v)->error_link != 0;
    // Functions, maps and vectors share the List tag; the two flags tell them apart, so v must
    // rule out both of the others.
    case 'v': return v.tag == ValueTag::List && !as_list(v)->is_function && !as_list(v)->is_map;
    case 'm': return v.tag == ValueTag::List && as_list(v)->is_map;
    case 'r': return v.tag == ValueTag::Object && as_object(v)->record_flag != 0;
    case 'o': return v.tag == ValueTag::Object && as_object(v)->record_flag == 0;
    case 'h': {
      if (v.tag == ValueTag::Library || v.tag == ValueTag::Pointer) return true;
      // Inside a vector a handle must be a Library or Pointer value. The three object classes
      // below count as handles only when the named value itself is tested.
      if (element || v.tag != ValueTag::Object) return false;
      const ValueClassIds& ids = value_classes();
      int32_t c = as_object(v)->class_index;
      return c == ids.place || c == ids.invocation || c == ids.endpoint;
    }
    case 's':
      // As an element letter, s accepts every item; the class is looked at only for the value
      // itself.
      return element || (v.tag == ValueTag::Object && as_object(v)->class_index == value_classes().sentence);
    default: return true;
  }
}

// Takes snprintf's return value, which is the length the full text would have had. A negative
// result becomes an empty message, and a length at or past the capacity is cut to capacity - 1,
// the characters really written. The message is a view, so the buffer must outlive the raise;
// callers pass vm.error_text.
Slow raise_text(VmState& vm, const char* buffer, int n) {
  if (n < 0) n = 0;
  if (n >= static_cast<int>(kErrorTextCapacity)) n = kErrorTextCapacity - 1;
  vm.error_message = std::string_view(buffer, static_cast<size_t>(n));
  return Slow::Raise;
}

// Checks R[a] against letter b for the name in constant d. Operand c has two uses: 1 allows
// conversions that depend on the caller, and 2 or more is itself the letter each element must fit.
// Conversions come first and are written back to the register, so the test, the message and the
// code that follows all see the converted value.
Slow op_lchk(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, uint32_t depth) {
  Value* reg = &R[ins.a];
  char letter = static_cast<char>(ins.b);
  std::string_view name = constant_text(ins.d);
  if (name.size() > kMaxNameInMessage) name = name.substr(0, kMaxNameInMessage);
  if (ins.c == 1 && depth > 0) {
    // return_pc is the instruction after the call, so one less is the call itself, and strictness
    // is judged where the value was passed rather than in the callee.
    uint32_t caller = vm.frames[depth - 1].return_pc - 1;
    if (!is_strict_at(vm, caller)) {
      // A float becomes its shortest decimal for every letter but f. Under i it therefore still
      // fails, and the message calls it what it was converted to. If the conversion does not
      // succeed, the float stays and is tested as it is.
      if (reg->tag == ValueTag::Float && letter != 'f') {
        Value d;
        if (float_to_decimal_shortest(float_of(*reg), d)) *reg = d;
      } else if (letter == 'm' && reg->tag == ValueTag::List && !as_list(*reg)->is_map) {
        Value map;
        RuntimeError e = build_map_from_pairs(*reg, map);
        if (e) {
          take_runtime_error(vm, e);
          return Slow::Raise;
        }
        store_value(vm, reg, map, true);
      } else if (letter == 'b' && reg->tag == ValueTag::Integer && reg->payload <= 1) {
        *reg = bool_value(reg->payload == 1);
      }
    }
  }
  const Value v = *reg;
  // Items are tested before the value as a whole, so the message can name the first bad one. Items
  // are counted from 1 there: a misfit at index 2 is reported as item 3.
  if (ins.c >= 2 && v.tag == ValueTag::List && !as_list(v)->is_function) {
    char element = static_cast<char>(ins.c);
    ListHeader* list = as_list(v);
    for (uint32_t i = 0; i < list->count; ++i) {
      if (!letter_accepts(element, list->items[i], true)) {
        int n = std::snprintf(vm.error_text, kErrorTextCapacity,
                              "Error (TYPE_LETTER) : `%.*s` is lettered v%c, a vector of %s, and its item %u is %s",
                              static_cast<int>(name.size()), name.data(), element, letter_plural(element), i + 1,
                              kind_name(list->items[i]));
        return raise_text(vm, vm.error_text, n);
      }
    }
  }
  if (letter_accepts(letter, v, false)) return Slow::Next;
  int n;
  if (ins.c >= 2) {
    char element = static_cast<char>(ins.c);
    n = std::snprintf(vm.error_text, kErrorTextCapacity,
                      "Error (TYPE_LETTER) : `%.*s` is lettered v%c, a vector of %s, and is given %s",
                      static_cast<int>(name.size()), name.data(), element, letter_plural(element), kind_name(v));
  } else {
    n = std::snprintf(vm.error_text, kErrorTextCapacity, "Error (TYPE_LETTER) : `%.*s` is lettered %c, %s, and is given %s",
                      static_cast<int>(name.size()), name.data(), letter, letter_singular(letter), kind_name(v));
  }
  return raise_text(vm, vm.error_text, n);
}

// The late name search among the variables made by name.
const Value* find_dynamic(VmState& vm, std::string_view name, uint32_t depth, bool own_depth) {
  if (own_depth) {
    for (uint64_t i = 0; i < vm.dyn_vars.length; ++i) {
      const DynamicVariable& e = vm.dyn_vars.data[i];
      if (e.depth == depth && equal_ignoring_ascii_case(std::string_view(e.name, e.name_length), name)) return &e.value;
    }
  }
  for (uint64_t i = 0; i < vm.dyn_vars.length; ++i) {
    const DynamicVariable& e = vm.dyn_vars.data[i];
    if (e.depth == 0 && equal_ignoring_ascii_case(std::string_view(e.name, e.name_length), name)) return &e.value;
  }
  return nullptr;
}

}  // namespace

Slow op_global(VmState& vm, const Instruction& ins, uint32_t pc, Value* R, uint32_t depth) {
  int64_t d = ins.d;
  switch (static_cast<Opcode>(ins.op)) {
    case Opcode::gget: {
      // global_assigned answers true for indexes outside the flag table, so the second bound is
      // what keeps a negative or too large index from reading vm.globals.
      if (global_assigned(vm, d) && static_cast<uint64_t>(d) < vm.globals_length) {
        store_value(vm, &R[ins.a], vm.globals[d], true);
        return Slow::Next;
      }
      if (ins.c == 1) {
        if (Value* v = find_attached(R[0], global_name(d), 2)) {
          store_value(vm, &R[ins.a], *v, true);
          return Slow::Next;
        }
      }
      raise_r24_named(vm, global_name(d));
      return Slow::Raise;
    }
    case Opcode::gset:
      if (d >= 0 && static_cast<uint64_t>(d) < vm.globals_length) {
        store_value(vm, &vm.globals[d], R[ins.a], true);
        if (static_cast<uint64_t>(d) < vm.global_defined_length) vm.global_defined[d] = 1;
      }
      return Slow::Next;
    case Opcode::ggeta: {
      // Unlike gget, this needs a flag that exists and is set; a global beyond the flag table
      // counts as unassigned here.
      if (ins.c == 0 && d >= 0 && static_cast<uint64_t>(d) < vm.global_defined_length && vm.global_defined[d] &&
          static_cast<uint64_t>(d) < vm.globals_length) {
        store_value(vm, &R[ins.a], vm.globals[d], true);
        return Slow::Next;
      }
      std::string_view name = ins.c == 0 ? global_name(d) : name_or_unknown(vm, d);
      const Value self = R[0];
      // A pair is added only when the object has none of that name, so repeating the instruction
      // does not pile up duplicates. The name is stored in lower case, and lookups ignore case.
      if (self.tag == ValueTag::Object && find_attached(self, name, 0) == nullptr) {
        ObjectHeader* o = as_object(self);
        if (o->added_attributes == nullptr) {
          o->added_attributes = new_list_object(0);
          // The object holds the new list from here on, so its one reference is counted by hand.
          o->added_attributes->ref_count = 1;
        }
        std::string lower(name);
        for (char& c : lower) c = ascii_lower(c);
        vm_list_append(o->added_attributes, text_value(vm, lower), true);
        vm_list_append(o->added_attributes, text_value(vm, "NULL"), true);
      }
      store_value(vm, &R[ins.a], text_value(vm, "NULL"), true);
      return Slow::Next;
    }
    case Opcode::ggetw: {
      if (d < 0 || static_cast<uint64_t>(d) >= vm.globals_length) {
        vm.error_message = "Error (R24) : Using uninitialized variable";
        return Slow::Raise;
      }
      // Both conditions must hold: a global that was assigned None passes, and so does one that
      // has a value but no flag.
      if (vm.globals[d].tag == ValueTag::None && !global_assigned(vm, d)) {
        if (ins.c == 1) {
          raise_r24_named(vm, global_name(d));
        } else {
          vm.error_message = "Error (R24) : Using uninitialized variable";
        }
        return Slow::Raise;
      }
      // A borrowed view: no reference is taken, but what the register
      // owned before is released.
      release_value(vm, &R[ins.a]);
      R[ins.a] = borrowed_view(vm.globals[d]);
      return Slow::Next;
    }
    case Opcode::isglob:
      store_value(vm, &R[ins.a],
                  int_value(d >= 0 && static_cast<uint64_t>(d) < vm.global_defined_length && vm.global_defined[d] ? 1 : 0),
                  false);
      return Slow::Next;
    case Opcode::gorc:
      // When the global is unassigned the register keeps what it held, so a default put there
      // beforehand survives.
      if (d >= 0 && static_cast<uint64_t>(d) < vm.global_defined_length && vm.global_defined[d] &&
          static_cast<uint64_t>(d) < vm.globals_length) {
        store_value(vm, &R[ins.a], vm.globals[d], true);
      }
      return Slow::Next;
    // Makes the value in R[a] private before it is changed. A deep copy is made only if two or
    // more references exist and the reference flag is clear; a sole owner keeps its value, and a
    // flagged one stays shared on purpose.
    case Opcode::copyv: {
      Value* reg = &R[ins.a];
      if (reg->tag != ValueTag::List && reg->tag != ValueTag::Object) return Slow::Next;
      uint8_t* flag = reg->tag == ValueTag::List ? &as_list(*reg)->ref_flag : &as_object(*reg)->ref_flag;
      if (*flag == 1) {
        // The frames' registers are found from the innermost activation's base.
        uint32_t base = static_cast<uint32_t>(reg - vm.registers) - ins.a;
        // A reference flag with at most one outside reference no longer links two holders, so it
        // is cleared and the copy test below treats the value as an ordinary one.
        if (count_outside_references(vm, *reg, depth, pc, base) <= 1) *flag = 0;
      }
      if (ins.b == 1) mark_nested_references(*reg, 0);
      if (ref_count_of(*reg) >= 2 && *flag == 0) {
        RuntimeError error;
        Value copy = deep_copy_value(*reg, 0, vm.copy_marks_shared != 0, error);
        if (error) {
          if (is_heap(copy)) {
            // Taking a reference and dropping it again sends the partly built copy through the
            // normal release, since no register holds it yet.
            retain_value(copy);
            release_value(vm, &copy);
          }
          take_runtime_error(vm, error);
          return Slow::Raise;
        }
        store_value(vm, reg, copy, true);
      }
      return Slow::Next;
    }
    case Opcode::r24: {
      if (d < 0) {
        vm.error_message = "Error (R24) : Using uninitialized variable";
        return Slow::Raise;
      }
      std::string_view name = name_or_unknown(vm, d);
      // Bit 1 of c allows the pairs attached to R[0], and bit 2 adds the current depth to the
      // named-variable search. With c = 3 the order is attached pair, own depth, depth 0; with c =
      // 0 only depth 0 is tried.
      if (ins.c & 1) {
        if (Value* v = find_attached(R[0], name, 2)) {
          store_value(vm, &R[ins.a], *v, true);
          return Slow::Next;
        }
      }
      if (const Value* v = find_dynamic(vm, name, depth, (ins.c & 2) != 0)) {
        store_value(vm, &R[ins.a], *v, true);
        return Slow::Next;
      }
      raise_r24_named(vm, name);
      return Slow::Raise;
    }
    case Opcode::nchk: {
      uint32_t id = static_cast<uint32_t>(d);
      bool has_fn = id < vm.name_fn.length && vm.name_fn[id] >= 0;
      // A name with no function of its own is replaced by its name_up entry, if it has one. The
      // function test, the native test and the error text then all use the replacement id.
      if (!has_fn && id < vm.name_up.length && vm.name_up[id] != 0xFFFFFFFF) id = vm.name_up[id];
      if (id < vm.name_fn.length && vm.name_fn[id] >= 0) return Slow::Next;
      if (native_exists(vm, id)) return Slow::Next;
      raise_r3_named(vm, name_or_unknown(vm, id));
      return Slow::Raise;
    }
    case Opcode::chkl:
      if (R[ins.a].tag != ValueTag::None) return Slow::Next;
      raise_r24_named(vm, ins.c == 1 ? constant_text(d) : name_or_unknown(vm, d));
      return Slow::Raise;
    case Opcode::lchk: return op_lchk(vm, ins, pc, R, depth);
    case Opcode::dvget: {
      std::string_view name = constant_text(d);
      if (const Value* v = find_dynamic(vm, name, depth, true)) {
        store_value(vm, &R[ins.a], *v, true);
        return Slow::Next;
      }
      raise_r24_named(vm, name);
      return Slow::Raise;
    }
    case Opcode::dvset: {
      std::string_view name = constant_text(d);
      // With c = 1 the variable goes to depth 0, where find_dynamic can reach it from any depth;
      // otherwise it belongs to the current call.
      uint32_t at = ins.c == 1 ? 0 : depth;
      for (uint64_t i = 0; i < vm.dyn_vars.length; ++i) {
        DynamicVariable& e = vm.dyn_vars.data[i];
        // An existing entry is overwritten in place, which keeps one entry per name and depth.
        if (e.depth == at && equal_ignoring_ascii_case(std::string_view(e.name, e.name_length), name)) {
          store_value(vm, &e.value, R[ins.a], true);
          return Slow::Next;
        }
      }
      DynamicVariable entry;
      // An empty name still gets one byte; dvclr must free with the same size rule.
      entry.name = static_cast<char*>(vm_alloc(vm, name.size() ? name.size() : 1, 0));
      for (size_t i = 0; i < name.size(); ++i) entry.name[i] = ascii_lower(name[i]);
      entry.name_length = name.size();
      entry.depth = at;
      // The plain assignment below counts nothing, so the table's own reference is taken here and
      // given back in dvclr.
      retain_value(R[ins.a]);
      entry.value = R[ins.a];
      grow_push(vm, vm.dyn_vars, entry);
      return Slow::Next;
    }
    case Opcode::dvclr: {
      for (uint64_t i = 0; i < vm.dyn_vars.length;) {
        DynamicVariable& e = vm.dyn_vars.data[i];
        // Drops the entries of this depth and deeper ones, so a new call does not see names left
        // by an earlier call at the same depth. At depth 0 this empties the whole table.
        if (e.depth >= depth) {
          DynamicVariable removed = e;
          // The last entry fills the gap and i stays put, so the moved entry is tested too:
          // removing index 1 of 5 brings index 4 down to 1 and leaves 4 entries. The removed entry
          // was copied first because its slot is overwritten here.
          e = vm.dyn_vars.data[--vm.dyn_vars.length];
          release_value(vm, &removed.value);
          vm_free(vm, removed.name, removed.name_length ? removed.name_length : 1, 0);
        } else {
          ++i;
        }
      }
      // The registers may still hold what the caller left above its call
      // window; like every other store, clearing them releases that.
      for (uint32_t i = 0; i < ins.b; ++i) {
        Value old = R[ins.a + i];
        // The register is emptied before the old value is released, so it does not name a value
        // that may already be freed.
        R[ins.a + i] = Value{};
        release_value(vm, &old);
      }
      return Slow::Next;
    }
    default: return Slow::Next;
  }
}

}  // namespace vesk
