// Whether a kept library applies to a program compiled on top of it.
#include "compiler/front/front.h"

#include "compiler/function_tables.h"

#include "compiler/node_util.h"

namespace vesk {

namespace {

thread_local Text t_onto_reason;

Err inapplicable(Text reason) {
  t_onto_reason = reason;
  return Err::PrefixInapplicable;
}

bool same_statement(const SourceNode& x, const SourceNode& y) {
  return x.source.data() == y.source.data() && start_byte(x) == start_byte(y);
}

// The first function of the program by that name (methods are never
// found by name).
Optional<uint32_t> first_function_named(const ProgramBuilder& b, Text name) {
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (!f.is_method() && names_equal(f.name, name)) return Optional<uint32_t>::of(uint32_t(i));
  }
  return Optional<uint32_t>{};
}

Err check_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count) {
  List<SourceNode> expected;
  VESK_TRY(collect_program_top_level(b, roots, count, &expected));
  List<SourceNode> kept;
  if (b.library_top_level.present) kept = b.functions[b.library_top_level.value].statements;
  List<SourceNode> own;
  for (const SourceNode& s : b.functions[b.top_level_function.value].statements) {
    if (is_kind(s, NodeKind::Comment) || is_kind(s, NodeKind::LoadStatement)) continue;
    if (!own.push(b.allocator, s)) return Err::OutOfMemory;
  }
  if (expected.count != kept.count + own.count) return inapplicable("the top level does not split in two");
  for (uint64_t i = 0; i < expected.count; ++i) {
    const SourceNode& other = i < kept.count ? kept[i] : own[i - kept.count];
    if (!same_statement(expected[i], other)) return inapplicable("this file's own code runs before what it loads");
  }
  return Err::Ok;
}

}  // namespace

Text onto_reason() { return t_onto_reason; }

Err split_top_level(ProgramBuilder& b, const SourceNode* roots, uint32_t count, uint32_t start, AllocatorRef a) {
  t_onto_reason = Text();
  if (b.first_function == 0) return Err::Ok;
  (void)a;  // lists come from the builder's arena, released with it
  if (start == 0 && b.top_level_function.present) VESK_TRY(check_top_level(b, roots, count));

  // Names the kept library calls as natives, which the program must not define.
  List<uint8_t> called;
  if (!called.reserve(b.allocator, 65536)) return Err::OutOfMemory;
  for (uint32_t i = 0; i < 65536; ++i) called.push(b.allocator, 0);
  for (uint16_t id : b.native_call_names) called[id] = 1;
  for (uint64_t i = b.first_function; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (f.is_method() || is_internal_name(f.name)) continue;
    if (called[f.name_id]) return inapplicable(f.name);
    Optional<uint32_t> found = first_function_named(b, f.name);
    if (found.present && found.value != i) return inapplicable(f.name);
  }

  if (b.classes.count > b.classes_before && b.classes_before > 0) {
    for (uint64_t i = b.classes_before; i < b.classes.count; ++i) {
      for (uint64_t k = 0; k < b.classes_before; ++k) {
        if (names_equal(b.classes[i].name, b.classes[k].name)) return inapplicable(b.classes[i].name);
      }
    }
  }
  // A class of the program that inherits attribute initialisers from a class
  // of the kept library: a whole compile copies the library's initialiser
  // statements into the program class's own, and a kept library read from a
  // prefix no longer has them.
  for (uint64_t i = b.classes_before; i < b.classes.count; ++i) {
    uint64_t steps = 0;
    for (Optional<uint16_t> up = b.classes[i].parent; up.present && steps <= b.classes.count; ++steps) {
      const ClassRecord& parent = b.classes[up.value];
      if (up.value < b.classes_before && parent.attrs_function.present) return inapplicable(b.classes[i].name);
      up = parent.parent;
    }
  }
  // A class the kept library makes with `new` without defining it: its code
  // stops there with R11, where the whole program would make the object.
  for (uint64_t i = b.classes_before; i < b.classes.count; ++i) {
    for (Text newed : b.unknown_classes_newed) {
      if (names_equal(b.classes[i].name, newed)) return inapplicable(b.classes[i].name);
    }
  }
  return Err::Ok;
}

Err check_library_globals(const ProgramBuilder& b) {
  if (b.first_function == 0) return Err::Ok;
  if (b.library_misses.incomplete) return inapplicable("a global of the program");
  for (uint64_t i = b.library_misses.global_count; i < b.global_names_seen.count; ++i) {
    for (Text missed : b.library_misses.names) {
      if (names_equal(b.global_names_seen[i], missed)) return inapplicable(b.global_names_seen[i]);
    }
  }
  return Err::Ok;
}

}  // namespace vesk
