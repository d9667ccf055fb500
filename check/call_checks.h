// The call checks: the callee of a call resolved among the current class's
// methods and its parents', or among the file's and the unit's functions;
// then the argument count, hinted arguments, a hinted parameter given
// another function's result of a conflicting hint, and a function that
// nothing defines.
//
// Only a call written as a bare name is checked, and it is resolved the way
// Ziri resolves it: in method context (a class body, the braces of a brace
// expression, the parts of a `new`) the current class's methods come first,
// then those of its parents that this file defines (31 of them at most),
// then the functions; elsewhere only the functions. A function is this
// file's (one written before its first class), or with --closed one defined
// exactly once in the unit; a name defined twice in the unit is not checked
// at all. A name that nothing resolves is reported only while the unit's
// names are closed.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/findings.h"
#include "check/signatures.h"
#include "check/type_walker.h"
#include "compiler/status.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// At every "call_expression"; `method_context` as the walker has it. Fails
// only with `OutOfMemory` from a finding; a lowered copy that cannot be made
// skips the call (or the argument) without a word.
Err check_call(TypeWalkContext& context, const SourceNode& call, bool method_context);

// Where a lowered callee name leads among the functions.
struct CalleeLookup {
  enum class Kind : uint8_t {
    NotFound,   // no table holds the name
    Ambiguous,  // defined more than once in the unit (--closed only)
    ThisFile,   // one of this file's plain functions
    OtherFile,  // defined once in the unit (--closed only)
  };
  Kind kind = Kind::NotFound;
  const SignatureRecord* record = nullptr;  // ThisFile and OtherFile
  std::string_view file;                    // OtherFile: the defining file's path
};

// Asks the unit's duplicates, this file's functions and the unit's
// signatures, in that order; absent tables are skipped. Allocates nothing.
CalleeLookup lookup_callee(const TypeWalkContext& context, std::string_view lowered);

// The number of named children of the call's first "arguments" child
// (comments count); 0 when it has none.
uint32_t call_argument_count(const SourceNode& call);

// "vesk/undefined-function" at the call, when the unit's names are closed,
// no definition, native or builtin has the name and no brace expression
// encloses the call (the context's `brace_depth`, as the walker sets it for
// the call). `name` as written, `lowered` with A-Z lowered.
Err check_undefined_function(TypeWalkContext& context, const SourceNode& call, std::string_view name,
                             std::string_view lowered);

// A call whose argument count is not the definition's.
struct ArityRecord {
  std::string_view name;  // the definition's own spelling
  uint32_t parameters = 0;
  uint32_t arguments = 0;
  std::string_view code;  // "R19" (too few) or "R20" (too many)
  std::string_view file;  // the defining file; only `raise_type_arity_defined_in` names it
};

// "vesk/type-arity" at the call with `explanation` (one of the rule's), the
// second naming the defining file.
Err raise_type_arity(FindingsList& findings, AllocatorRef allocator, std::string_view path, const SourceNode& call,
                     const ArityRecord& arity, Explanation explanation);
Err raise_type_arity_defined_in(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                                const SourceNode& call, const ArityRecord& arity, Explanation explanation);

// A hinted parameter given the result of a call whose definition declares a
// return hint of another category.
struct ReturnConflict {
  std::string_view callee;        // the definition's own spelling
  std::string_view hint;          // the parameter's hint word
  std::string_view parameter;     // the parameter's name
  std::string_view inner_callee;  // the inner call's spelling
  std::string_view inner_hint;    // the inner definition's return hint
};

// "vesk/type-declared-conflict", in its call form, at the argument.
Err raise_call_return_conflict(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                               const SourceNode& argument, const ReturnConflict& conflict);

// Whether two hint words fall in two different categories of number, string
// and list-or-object (ASCII case ignored); a word in none never conflicts.
bool hints_conflict(std::string_view a, std::string_view b);

}  // namespace vesk::check
