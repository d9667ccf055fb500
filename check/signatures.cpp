/*
 * Turns function definitions of the syntax tree into signature records and, for a whole unit, into
 * one table keyed by lowered name. The walk over a root's children carries the two previous
 * siblings along, so the type word before a function is found without asking the tree again. A
 * record holds copies of its texts, while the parameter lists used on the way hold views into the
 * source. The unit table takes the records file by file and keeps a name only while it has a
 * single definition.
 */
#include "check/signatures.h"

#include "check/closed_index.h"
#include "check/syntax.h"
#include "front/node_kinds.h"

namespace vesk::check {

// The numeric, string and container tests in type_hints.cpp cover only part of these words:
// "public" or "void" is accepted as a hint but never conflicts with a literal.
const std::string_view TYPE_HINT_WORDS[20] = {
    "char", "unsigned", "signed", "int",    "short",  "long",   "float",    "double",    "void",     "byte",
    "boolean", "string", "list",  "number", "object", "public", "static", "abstract", "protected", "override",
};

// No word here is also in TYPE_HINT_WORDS, and each suggestion that is not empty is one of those
// words. Keep both true when adding an entry, or the message would suggest a word that is itself
// refused.
const HintWord NEAR_MISS_HINTS[17] = {
    {"bool", "boolean"}, {"integer", "int"}, {"str", "string"},     {"text", "string"}, {"real", "double"},
    {"float64", "double"}, {"f64", "double"}, {"i32", "int"},       {"i64", "long"},    {"uint", "unsigned"},
    {"num", "number"},   {"obj", "object"},  {"array", "list"},     {"dict", "list"},   {"map", "list"},
    {"any", ""},         {"var", ""},
};

bool is_type_hint_word(std::string_view word) {
  for (std::string_view w : TYPE_HINT_WORDS) {
    if (same_name(w, word)) return true;
  }
  return false;
}

const HintWord* find_near_miss_hint(std::string_view word) {
  for (const HintWord& h : NEAR_MISS_HINTS) {
    if (same_name(h.word, word)) return &h;
  }
  return nullptr;
}

// A name defined twice keeps its key with kRemoved as the value, so that value must be tested
// before it is used as a position in `entries`.
const UnitSignature* SignatureTable::find(std::string_view name) const {
  const uint32_t* at = index.find(name);
  if (at == nullptr || *at == kRemoved) return nullptr;
  return &entries[*at];
}

namespace {

// The identifier of a statement that is one bare word on `row`, or the null
// node.
SourceNode bare_word_on_row(const SourceNode& statement, uint32_t row) {
  SourceNode none{TSNode{}, statement.source};
  if (!is_kind(statement, NodeKind::ExpressionStatement)) return none;
  if (ts_node_named_child_count(statement.node) != 1) return none;
  SourceNode word{ts_node_named_child(statement.node, 0), statement.source};
  if (!is_kind(word, NodeKind::Identifier)) return none;
  // The row is that of the word itself, so a word alone on the line above the definition is not
  // taken for its hint.
  if (ts_node_start_point(word.node).row != row) return none;
  return word;
}

// Turns the success flag of `copy_text` into an Err, so that callers can use VESK_TRY.
Err copy_into(AllocatorRef a, std::string_view text, std::string_view& out) {
  bool ok = false;
  out = copy_text(a, text, &ok);
  return ok ? Err::Ok : Err::OutOfMemory;
}

}  // namespace

Err typed_parameters(AllocatorRef a, const SourceNode& definition, List<TypedParam>& out) {
  const FieldIds& f = field_ids();
  SourceNode params = field_child(definition, f.parameters);
  // A definition without a parameter list counts as one with no parameters, not as a failure.
  if (ts_node_is_null(params.node)) return Err::Ok;
  for (SourceNode p : named_children(params)) {
    TypedParam entry;
    if (is_kind(p, NodeKind::TypedParameter)) {
      entry.type_word = node_text(field_child(p, f.type));
      entry.name = node_text(field_child(p, f.name));
    } else {
      // An untyped parameter is named by the whole text of its node, and its type word stays
      // empty.
      entry.name = node_text(p);
    }
    if (!out.push(a, entry)) return Err::OutOfMemory;
  }
  return Err::Ok;
}

// The parser leaves the type word as a statement of its own: in `int func add(a)` the word `int`
// is the sibling just before the definition.
SourceNode return_type_hint_after(const SourceNode& definition, const SourceNode& before,
                                  const SourceNode& before_that) {
  SourceNode none{TSNode{}, definition.source};
  if (ts_node_is_null(before.node)) return none;
  uint32_t row = ts_node_start_point(definition.node).row;
  SourceNode word = bare_word_on_row(before, row);
  if (ts_node_is_null(word.node)) return none;
  std::string_view text = node_text(word);
  // Near-miss words are taken too, so that `str func f()` reaches the rule that suggests "string".
  if (!is_type_hint_word(text) && find_near_miss_hint(text) == nullptr) return none;
  // Two bare words on the line, as in `foo int func f()`, give no hint, whatever the first word
  // is.
  if (!ts_node_is_null(before_that.node) && !ts_node_is_null(bare_word_on_row(before_that, row).node)) return none;
  return word;
}

SourceNode return_type_hint(const SourceNode& definition) {
  if (ts_node_is_null(definition.node)) return definition;
  SourceNode before{ts_node_prev_named_sibling(definition.node), definition.source};
  SourceNode before_that{TSNode{}, definition.source};
  // Without a previous sibling `before_that` stays null, and the tree is not asked for the sibling
  // of a null node.
  if (!ts_node_is_null(before.node)) before_that.node = ts_node_prev_named_sibling(before.node);
  return return_type_hint_after(definition, before, before_that);
}

// On failure `out` may be partly filled, so use it only after Ok.
Err make_signature_record(AllocatorRef a, const SourceNode& definition, const SourceNode& hint,
                          SignatureRecord& out) {
  out = SignatureRecord{};
  List<TypedParam> params;
  ReleaseOnExit<TypedParam> release_params(a, params);
  VESK_TRY(typed_parameters(a, definition, params));
  // Room for every parameter is reserved here, which is why the result of the push in the loop is
  // not checked.
  if (!out.params.reserve(a, params.count)) return Err::OutOfMemory;
  for (const TypedParam& p : params) {
    TypedParam copy;
    VESK_TRY(copy_into(a, p.type_word, copy.type_word));
    VESK_TRY(copy_into(a, p.name, copy.name));
    out.params.push(a, copy);
  }
  std::string_view name = node_text(field_child(definition, field_ids().name));
  VESK_TRY(copy_into(a, name, out.name));
  bool ok = false;
  out.lowercased_name = lowered_copy(a, name, &ok);
  if (!ok) return Err::OutOfMemory;
  if (!ts_node_is_null(hint.node)) VESK_TRY(copy_into(a, node_text(hint), out.return_hint));
  out.line = ts_node_start_point(definition.node).row;
  return Err::Ok;
}

// The first class ends the plain functions by line, not by position among the children. With a
// class starting on row 4, a later function on row 4 is still collected, and one on row 5 is not.
Err collect_signatures(AllocatorRef a, const SourceNode& root, List<SignatureRecord>& out) {
  SourceNode before{TSNode{}, root.source};
  SourceNode before_that = before;
  bool class_seen = false;
  uint32_t class_row = 0;
  for (SourceNode child : named_children(root)) {
    if (is_kind(child, NodeKind::ClassDefinition) && !class_seen) {
      class_seen = true;
      class_row = ts_node_start_point(child.node).row;
    } else if (is_kind(child, NodeKind::FunctionDefinition) &&
               !ts_node_is_null(field_child(child, field_ids().name).node) &&
               (!class_seen || ts_node_start_point(child.node).row <= class_row)) {
      SignatureRecord record;
      VESK_TRY(make_signature_record(a, child, return_type_hint_after(child, before, before_that), record));
      if (!out.push(a, record)) return Err::OutOfMemory;
    }
    // The two siblings move on for every child, whether or not it gave a record, because the hint
    // is a statement and not a definition.
    before_that = before;
    before = child;
  }
  return Err::Ok;
}

Err build_signature_table(ClosedIndex& index, AllocatorRef a, const LoadedFile* files, uint64_t count,
                          const std::string_view* paths) {
  SignatureTable& table = index.signatures;
  for (uint64_t i = 0; i < count; ++i) {
    const SourceNode& root = files[i].root;
    // A tree with errors could give wrong names or parameters, so the whole file is left out, and
    // its definitions do not make a name a duplicate either.
    if (ts_node_is_null(root.node) || ts_node_has_error(root.node)) continue;
    List<SignatureRecord> records;
    ReleaseOnExit<SignatureRecord> release_records(a, records);
    VESK_TRY(collect_signatures(a, root, records));
    for (const SignatureRecord& r : records) {
      // Stops a third definition from entering the table again after the second one removed the
      // name.
      if (index.duplicate_functions.contains(r.lowercased_name)) continue;
      // If `add` is entry 0 and is met again, its key changes to kRemoved, `live` drops from 1 to
      // 0 and the name joins the duplicates. Entry 0 stays in place, so the positions stored for
      // other names remain right. Two definitions in one file count the same way.
      if (const uint32_t* at = table.index.find(r.lowercased_name); at != nullptr && *at != SignatureTable::kRemoved) {
        VESK_TRY(table.index.put(a, r.lowercased_name, SignatureTable::kRemoved));
        --table.live;
        VESK_TRY(index.duplicate_functions.add(a, r.lowercased_name));
        continue;
      }
      // Positions are 32-bit and the highest value is the removed mark, so an entry must never get
      // that position.
      if (table.entries.count >= SignatureTable::kRemoved) return Err::OutOfMemory;
      if (!table.entries.push(a, UnitSignature{paths[i], r})) return Err::OutOfMemory;
      VESK_TRY(table.index.put(a, r.lowercased_name, uint32_t(table.entries.count - 1)));
      ++table.live;
    }
  }
  return Err::Ok;
}

}  // namespace vesk::check
