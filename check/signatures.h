// Signatures of functions: their parameters with the type words written
// before them, the type word written before `func`, and where they start.
//
// The call checks and the type-hint rules compare a call or a declaration
// with the signature of the function it names. `collect_signatures` gives a
// file's plain functions (those before its first class; methods are gathered
// per class, class_signatures.h); with --closed `build_signature_table`
// gathers every file of the unit into the closed index, where a name defined
// twice anywhere in the unit's parsed files maps to nothing and is listed as
// a duplicate instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/name_set.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/load_program.h"
#include "front/source_node.h"

namespace vesk::check {

struct ClosedIndex;

// One parameter of a definition: the word written before its name (empty
// when there is none) and the name.
struct TypedParam {
  std::string_view type_word;
  std::string_view name;
};

// One function or method signature; every text is a copy from the allocator
// that made the record.
struct SignatureRecord {
  std::string_view name;             // as written
  std::string_view lowercased_name;  // A-Z lowered; lookups by name use it
  List<TypedParam> params;           // in parameter order
  std::string_view return_hint;      // the word `return_type_hint` found, as written; empty for none
  uint32_t line = 0;                 // 0-based line where the definition starts
};

// A signature of the unit and the path of the file that defines it (the path
// the file's findings carry).
struct UnitSignature {
  std::string_view file;
  SignatureRecord signature;
};

// The unit's signatures by lowered name, for names its parsed files define
// exactly once.
struct SignatureTable {
  List<UnitSignature> entries;  // in the order they were added; removed ones stay
  NameSet index;                // lowered name -> entry, or kRemoved
  uint64_t live = 0;            // names the table maps

  static constexpr uint32_t kRemoved = UINT32_MAX;

  // The signature defined under `name` (A-Z folded), or nullptr.
  const UnitSignature* find(std::string_view name) const;
  // How many names the table maps.
  uint64_t size() const { return live; }
};

// A type word and, for a word that is no type hint, the hint to use instead
// (empty: none to suggest).
struct HintWord {
  std::string_view word;
  std::string_view suggestion;
};

// The 20 words that count as type hints, in lower case.
extern const std::string_view TYPE_HINT_WORDS[20];
// The 17 words that are no type hints, with the hint to suggest.
extern const HintWord NEAR_MISS_HINTS[17];

// Whether `word` is a type hint (whole word, ASCII case ignored).
bool is_type_hint_word(std::string_view word);
// The near-miss entry of `word` (whole word, ASCII case ignored), or nullptr.
const HintWord* find_near_miss_hint(std::string_view word);

// The parameters of a "function_definition" node, appended to `out` in order
// (views into the source). Fails only with `OutOfMemory`.
Err typed_parameters(AllocatorRef a, const SourceNode& definition, List<TypedParam>& out);

// The identifier of the type word written before `func` on the definition's
// first line: a hint word or a near-miss word standing alone as the
// statement just before the definition, with no second bare word before it
// on that line. The null node when there is none. Reads the definition's
// previous siblings, which costs a step per earlier sibling: a walk over
// siblings passes them with `return_type_hint_after` instead.
SourceNode return_type_hint(const SourceNode& definition);
// The same, given the definition's previous named sibling and the one
// before that (null nodes when there are none).
SourceNode return_type_hint_after(const SourceNode& definition, const SourceNode& before,
                                  const SourceNode& before_that);

// Makes the record of a "function_definition" that has a name, with the
// hint identifier (null for none): every text copied from `a`.
Err make_signature_record(AllocatorRef a, const SourceNode& definition, const SourceNode& hint,
                          SignatureRecord& out);

// The signatures of the root's plain functions: the root's named children
// that are definitions with a name and start no later than the line of the
// file's first class. Appended to `out` in source order.
Err collect_signatures(AllocatorRef a, const SourceNode& root, List<SignatureRecord>& out);

// Fills `index.signatures` and `index.duplicate_functions` from the unit's
// files (`paths` parallel to them); a file whose tree is absent or holds an
// error or missing node gives nothing. Run only with --closed.
Err build_signature_table(ClosedIndex& index, AllocatorRef a, const LoadedFile* files, uint64_t count,
                          const std::string_view* paths);

}  // namespace vesk::check
