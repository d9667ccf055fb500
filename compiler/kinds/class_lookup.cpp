// Class lookups the object compilers share: classes by name, methods by name
// (cached per class), attribute slots, and the class an expression's value
// certainly has.
#include "compiler/core.h"
#include "compiler/front/front.h"
#include "compiler/function_tables.h"
#include "compiler/kinds/class_lookup.h"
#include "compiler/kinds/kinds.h"
#include "compiler/node_util.h"

namespace vesk {

namespace {

// Answers class questions from the builder's class records. A name is matched to a record, methods
// and attributes are looked for along the parent chain, and an expression gets a class only when
// the assignments walked for it agree on one. Two kinds of result are kept in `b.objects`: a
// lower-cased method table per class, filled at the first question about that class, and the class
// found for each global name. Nothing here refreshes either, so a class's methods must be recorded
// before it is first asked about. Where no single answer can be proven, the result is the empty
// one.
constexpr uint32_t kKnownBit = 1u << 16;
// The low 16 bits of a cached global entry hold the class index and the two flags lie above them:
// class 5 is kept as 0x10005, and a name without one certain class as 0x20000.
constexpr uint32_t kConflictBit = 1u << 17;

// The class-name node of a `new` node.
SourceNode new_class_name_node(const SourceNode& n) {
  // The first named child may be a call that wraps the class name together with its arguments; the
  // name is then that call's own first child.
  SourceNode q = named(n, 0);
  if (is_kind(q, NodeKind::CallExpression)) q = named(q, 0);
  return q;
}

bool is_new_node(const SourceNode& n) { return is_kind(n, NodeKind::NewExpression) || is_kind(n, NodeKind::NewWithParens); }

// Lower-cases `name` into `buffer` (256 bytes); false when it is longer.
bool lower_into(Text name, char* buffer, Text* out) {
  // Exactly 256 bytes still fit, because the result carries its length and no terminator is
  // written.
  if (name.size() > 256) return false;
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = char(ascii_lower(static_cast<unsigned char>(name[i])));
  *out = Text(buffer, name.size());
  return true;
}

Err build_method_cache(ProgramBuilder& b, uint16_t class_index, MethodNameCache& cache) {
  const ClassRecord* k = &b.classes[class_index];
  // The walk goes from the class up through its parents and stores what it finds in one table, so
  // later lookups need no climb. The bound ends it even if the parent links form a ring.
  for (uint64_t steps = 0; steps <= b.classes.count; ++steps) {
    for (uint32_t f : k->methods) {
      Text name = b.functions[f].name;
      bool ok = true;
      Text copy = copy_text(b.allocator, name, &ok);
      if (!ok) continue;  // without memory the method is left out
      // The lower-casing is done in place on the copy, so the function record keeps the spelling
      // it was declared with.
      char* bytes = const_cast<char*>(copy.data());
      for (size_t i = 0; i < copy.size(); ++i) bytes[i] = char(ascii_lower(static_cast<unsigned char>(bytes[i])));
      // The first function stored under a name stays. As the class itself is read before its
      // ancestors, an overriding method hides the inherited one.
      if (cache.by_name.find(copy) == nullptr) cache.by_name.put(b.allocator, copy, f);
    }
    if (!k->parent.present) break;
    k = &b.classes[k->parent.value];
  }
  cache.built = 1;
  return Err::Ok;
}

// Whether the node assigns to `name` something other than `new`: for-loop
// variables and `give` count as such assignments.
bool other_assignment_of(const SourceNode& n, Text name) {
  if (is_kind(n, NodeKind::ForStatement) || is_kind(n, NodeKind::GiveStatement)) {
    SourceNode v = named(n, 0);
    return is_kind(v, NodeKind::Identifier) && names_equal(node_text(v), name);
  }
  return false;
}

}  // namespace

ClassRecord* find_class(ProgramBuilder& b, Text name) {
  if (name.empty()) return nullptr;
  // Inside a package (an app) its own classes come first.
  char buffer[kQualifiedNameLimit];
  Text qualified;
  uint64_t& compared = compile_stats().find_class;
  if (qualify_name(b.current_package, buffer, name, &qualified)) {
    // The whole table is searched for the qualified name before the plain one is tried, so in
    // package `app` a class `app::node` wins over a `node` recorded earlier.
    for (uint64_t i = 0; i < b.classes.count; ++i) {
      ++compared;
      if (names_equal(b.classes[i].name, qualified)) return &b.classes[i];
    }
  }
  for (uint64_t i = 0; i < b.classes.count; ++i) {
    ++compared;
    if (!names_equal(b.classes[i].name, name)) continue;
    check_spelling_of_match(b, name, b.classes[i].name);
    return &b.classes[i];
  }
  return nullptr;
}

bool is_this_of_method(const ProgramBuilder& b, const SourceNode& n) {
  Text text = node_text(n);
  if (!is_kind(n, NodeKind::Self) && !(is_kind(n, NodeKind::Identifier) && (names_equal(text, "this") || names_equal(text, "self")))) {
    return false;
  }
  // The test goes by the text, so while a brace block is open `self` is refused for either node
  // kind, and `this` still names the method's object.
  return !(names_equal(text, "self") && !b.objects.braces.empty());
}

Optional<uint32_t> find_class_method(ProgramBuilder& b, uint16_t class_index, Text name) {
  ++compile_stats().method_of;
  if (b.eval_marker != 0 || class_index >= b.classes.count) return {};
  List<MethodNameCache>& caches = b.objects.methods;
  // The cache list is grown to one entry per class, so `class_index`, already checked against the
  // class count, is also a valid index into it when classes were added since the last call.
  while (caches.count < b.classes.count) {
    if (!caches.push(b.allocator, MethodNameCache{})) return {};
  }
  MethodNameCache& cache = caches[class_index];
  if (!cache.built && build_method_cache(b, class_index, cache) != Err::Ok) return {};
  char buffer[256];
  Text key;
  if (!lower_into(name, buffer, &key)) return {};
  const uint32_t* found = cache.by_name.find(key);
  if (found == nullptr) return {};
  return Optional<uint32_t>::of(*found);
}

bool has_accessor_method(ProgramBuilder& b, uint16_t class_index, Text name, bool getter) {
  // This test only protects the buffer: 257 bytes and the three of the prefix fill its 260. The
  // limit that decides is the one on the whole accessor name, 256 bytes, so the longest usable
  // `name` has 253.
  if (name.size() > 257) return false;
  char buffer[260];
  buffer[0] = getter ? 'g' : 's';
  buffer[1] = 'e';
  buffer[2] = 't';
  for (size_t i = 0; i < name.size(); ++i) buffer[i + 3] = name[i];
  Text accessor(buffer, name.size() + 3);
  if (accessor.size() > 256) return false;
  return find_class_method(b, class_index, accessor).present != 0;
}

// Walks the subtree with a stack of its own, so deep nesting costs allocator memory and not call
// depth. `answer` and `conflict` are carried in from earlier calls, which lets a caller pass
// several statements in turn and have them all agree. Once `conflict` is set, `answer` may still
// hold the class found before and must not be used.
void class_from_new_assignments(ProgramBuilder& b, const SourceNode& subtree, Text name, ClassAnswer* answer,
                                 bool* conflict) {
  List<SourceNode> stack;
  ReleaseOnExit<SourceNode> scratch_stack(b.allocator, stack);
  // Running out of memory counts as a conflict, because the part not walked could hold another
  // assignment.
  if (!stack.push(b.allocator, subtree)) {
    *conflict = true;
    return;
  }
  while (!stack.empty() && !*conflict) {
    SourceNode n = stack.back();
    stack.truncate(stack.count - 1);
    if (other_assignment_of(n, name)) {
      *conflict = true;
      break;
    }
    if (is_kind(n, NodeKind::AssignmentExpression) && named_count(n) >= 2) {
      SourceNode target = named(n, 0);
      SourceNode value = named(n, named_count(n) - 1);
      if (is_kind(target, NodeKind::Identifier) && names_equal(node_text(target), name)) {
        ClassRecord* k = is_new_node(value) ? find_class(b, node_text(new_class_name_node(value))) : nullptr;
        if (k == nullptr && is_kind(value, NodeKind::CallExpression) && named_count(value) > 0 &&
            is_kind(named(value, 0), NodeKind::Identifier)) {
          // A record is built by calling its name (a strict file refuses
          // `new` of a record).
          k = find_class(b, node_text(named(value, 0)));
          if (k != nullptr && !k->is_record) k = nullptr;
        }
        // Any value that is not an object of a class found by name ends the search. `x = new A()`
        // twice keeps A, while a later `x = new B()` or `x = 1` is a conflict.
        if (k == nullptr || (answer->known && answer->class_index != k->index)) {
          *conflict = true;
          break;
        }
        *answer = ClassAnswer{k->index, 1};
      }
    }
    // The children of assignments are pushed too, so an assignment nested in another one's value
    // is also seen. The reversed order makes them come off the stack in source order.
    if (!push_named_children_reversed(n, [&](const SourceNode& c) { return stack.push(b.allocator, c); })) {
      *conflict = true;
      return;
    }
  }
}

namespace {

// The one class that every assignment to the name in the function's
// statements gives, or unknown.
ClassAnswer assigned_class(ProgramBuilder& b, const FunctionRecord& f, Text name) {
  // Code run by eval can assign the name without any such assignment standing in the statements.
  if (f.calls_eval) return {};
  ClassAnswer answer;
  bool conflict = false;
  for (const SourceNode& s : f.statements) {
    class_from_new_assignments(b, s, name, &answer, &conflict);
    if (conflict) return {};
  }
  return answer;
}

ClassAnswer global_class_of(ProgramBuilder& b, Text name) {
  if (name.size() > 256 || b.admission_compile || !b.top_level_function.present) return {};
  char buffer[256];
  Text key;
  if (!lower_into(name, buffer, &key)) return {};
  // A cached conflict and a cached class both end here, so the top-level statements are walked
  // once per name as long as the entry could be stored.
  if (const uint32_t* cached = b.objects.global_classes.find(key)) {
    if ((*cached & kConflictBit) || !(*cached & kKnownBit)) return {};
    return ClassAnswer{uint16_t(*cached & 0xFFFF), 1};
  }
  ClassAnswer answer = assigned_class(b, b.functions[b.top_level_function.value], name);
  bool ok = true;
  // `key` points into the stack buffer, so the table needs a copy that outlives this call. Without
  // memory for it the answer is still given, only not kept.
  Text owned = copy_text(b.allocator, key, &ok);
  if (ok) {
    uint32_t value = answer.known ? (answer.class_index | kKnownBit) : kConflictBit;
    b.objects.global_classes.put(b.allocator, owned, value);
  }
  return answer;
}

}  // namespace

ClassAnswer static_class_of(ProgramBuilder& b, const SourceNode& n) {
  if (b.eval_marker != 0 || is_null(n)) return {};
  FunctionRecord* f = b.current_function;
  if (is_this_of_method(b, n)) {
    if (f != nullptr && f->is_method()) return ClassAnswer{f->class_index.value, 1};
    return {};
  }
  if (is_kind(n, NodeKind::ParenthesizedExpression) && named_count(n) == 1) {
    // All layers are stripped before the single recursive call, so `(((x)))` costs one extra level
    // however many parentheses there are.
    SourceNode inner = named(n, 0);
    while (is_kind(inner, NodeKind::ParenthesizedExpression) && named_count(inner) == 1) inner = named(inner, 0);
    return static_class_of(b, inner);
  }
  if (is_kind(n, NodeKind::Identifier)) {
    Text name = node_text(n);
    if (f == nullptr || name.empty()) return {};
    // A local hides a global of the same name: once one is found, the answer comes from it or is
    // unknown, and the globals are not asked.
    if (LocalRecord* local = find_local(b, name)) {
      // A parameter is whatever the caller passes.
      for (Text p : f->param_names) {
        if (names_equal(p, name)) return {};
      }
      // The class the kind scan found for every object assigned to it.
      if (kind_state(local->class_conflict) || !kind_state(local->class_known)) return {};
      return ClassAnswer{kind_state(local->class_index), 1};
    }
    // At the top level a plain name that is no local is treated as a global; in other functions
    // only a dollar name is.
    if (f->is_top_level && name[0] != '$' && name[0] != ':' && name[0] != '@') return global_class_of(b, name);
    if (is_dollar_name(name)) return global_class_of(b, name);
    return {};
  }
  if (is_kind(n, NodeKind::CallExpression) && is_kind(named(n, 0), NodeKind::Identifier)) {
    // Calling a name gives a certain class only for a record; for other classes and for functions
    // the answer stays unknown.
    ClassRecord* k = find_class(b, node_text(named(n, 0)));
    if (k != nullptr && k->is_record) return ClassAnswer{k->index, 1};
    return {};
  }
  if (is_new_node(n)) {
    ClassRecord* k = find_class(b, node_text(new_class_name_node(n)));
    if (k != nullptr) return ClassAnswer{k->index, 1};
  }
  return {};
}

SlotAnswer find_attribute_slot(ProgramBuilder& b, uint16_t class_index, Text name) {
  if (b.eval_marker != 0 || class_index >= b.classes.count) return {};
  ClassRecord* k = &b.classes[class_index];
  uint64_t& compared = compile_stats().attr_slot_of;
  // Class cycles are refused when classes are registered; the bound only
  // guards against a table that is not yet laid out.
  for (uint64_t steps = 0; steps <= b.classes.count; ++steps) {
    ++compared;
    Optional<uint32_t> at;
    if (find_attribute_position(b, *k, name, &at) != Err::Ok) {
      // Without memory for the index, the list is read as it stands.
      for (const AttributeEntry& e : k->attributes) {
        if (!names_equal(e.name, name)) continue;
        // `e` refers to an element of the list itself, so the pointer difference is its index.
        at = Optional<uint32_t>::of(uint32_t(&e - k->attributes.items));
        break;
      }
    }
    // The nearest class that has the attribute answers, and its entry already holds the slot, so
    // nothing is added for the ancestors.
    if (at.present) {
      const AttributeEntry& e = k->attributes[at.value];
      check_spelling_of_match(b, name, e.name);
      return SlotAnswer{e.slot, true};
    }
    if (!k->parent.present || k->parent.value >= b.classes.count) break;
    k = &b.classes[k->parent.value];
  }
  return {};
}

// Notes no spelling cause and counts no comparisons, unlike the other attribute searches here,
// which is why a const builder is enough.
SlotAnswer class_attribute_slot(const ProgramBuilder& b, uint16_t class_index, Text name) {
  if (class_index >= b.classes.count) return {};
  for (const AttributeEntry& e : b.classes[class_index].attributes) {
    if (names_equal(e.name, name)) return SlotAnswer{e.slot, true};
  }
  return {};
}

SlotAnswer find_class_attribute(ProgramBuilder& b, Text name) {
  const FunctionRecord* f = b.current_function;
  if (b.eval_marker != 0 || f == nullptr || !f->is_method()) return {};
  if (f->class_index.value >= b.classes.count) return {};
  uint64_t& compared = compile_stats().attr_slot_of;
  for (const AttributeEntry& e : b.classes[f->class_index.value].attributes) {
    ++compared;
    if (!names_equal(e.name, name)) continue;
    check_spelling_of_match(b, name, e.name);
    return SlotAnswer{e.slot, true};
  }
  return {};
}

SlotAnswer find_inherited_attribute(ProgramBuilder& b, Text name) {
  const FunctionRecord* f = b.current_function;
  if (name.empty() || name[0] == '$' || name[0] == ':' || name[0] == '@') return {};
  if (b.eval_marker != 0 || f == nullptr || !f->is_method()) return {};
  // The search starts at the class the method belongs to, and the spelling check is done there on
  // the entry that matched.
  return find_attribute_slot(b, f->class_index.value, name);
}

}  // namespace vesk
