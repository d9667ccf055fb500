// The per-file rule driver: the passes that run over one file's tree, in
// their order, and the duplicate definitions a unit's loads bring together.
//
// The check command builds the closed-world index once, hands what the rules
// need of it to every file as one `CheckerContext`, and calls `check_unit`
// for each file in scope, in load order. `check_unit` runs, in this order:
// the local-kind pre-pass, the lint walk, the "typehints" test of the text,
// the file's plain-function signatures, the duplicate-definition findings,
// the file's classes, its first class line, its anchors, the text length,
// the type walk, the release of what it made, and finally the conversion of
// the columns of its findings to the text as written (a Vantra file is
// rewritten before it is parsed).
//
// The lint walk and the type walk are reached through `run_lint_pass` and
// `run_type_pass` (check/file_passes.cpp), which take everything
// `check_unit` has gathered for them in one `FilePasses` record.
#pragma once

#include <cstdint>
#include <string_view>

#include "check/class_signatures.h"
#include "check/closed_index.h"
#include "check/findings.h"
#include "check/local_names.h"
#include "check/name_set.h"
#include "check/refusals.h"
#include "check/signatures.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "front/load_program.h"
#include "front/source_node.h"
#include "platform/allocator.h"

namespace vesk::check {

// One function name defined twice by the files a unit loads: the name as
// first written, the files of its first two definitions in load order and
// their 0-based lines.
struct DuplicateDefinition {
  std::string_view name;
  std::string_view first_path;
  std::string_view second_path;
  uint32_t first_line = 0;
  uint32_t second_line = 0;
};

// What the check command hands to `check_unit`, the same for every file.
// The name sets and the signature table are the closed index's, present
// exactly when their flag allows (see `make_checker_context`).
struct CheckerContext {
  const NameSet* assigned_globals = nullptr;     // while variables_closed
  const NameSet* defined_functions = nullptr;    // while names_closed
  const NameSet* defined_classes = nullptr;      // while names_closed
  const NameSet* defined_packages = nullptr;     // while names_closed
  const SignatureTable* signatures = nullptr;    // with --closed
  const NameSet* duplicate_functions = nullptr;  // with --closed
  const DuplicateDefinition* duplicate_definitions = nullptr;
  uint64_t duplicate_definition_count = 0;
  bool closed_option = false;       // --closed was given
  bool mentions_typehints = false;  // some file of the unit holds "typehints"
  bool names_closed = false;        // undefined-function, unknown-class and unknown-package may run
  bool variables_closed = false;    // uninitialized-variable may run
};

// The context of a unit from its closed index, with no duplicate
// definitions; the index must outlive the context.
CheckerContext make_checker_context(const ClosedIndex& index);

// The names given for the lint rules, in command-line order, as written.
struct CheckNameLists {
  const std::string_view* listeners = nullptr;  // --listeners=
  uint64_t listener_count = 0;
  const std::string_view* validators = nullptr;  // --validators=
  uint64_t validator_count = 0;
};

// The unit's plain functions (the definitions `collect_signatures` gives of
// each parsed file) whose name, ASCII case folded, is defined more than once
// in the unit's files: one entry per name, in the order the second
// definitions appear, naming the first two definitions in load order.
// `paths` runs parallel to `files`; a file without a tree, or whose tree
// holds an error or missing node, gives nothing (as for the signature
// table). The paths are views into `paths`, the names copies from `a`.
// Fails only with `OutOfMemory`.
Err collect_duplicate_definitions(AllocatorRef a, const LoadedFile* files, uint64_t count,
                                  const std::string_view* paths, List<DuplicateDefinition>& out);

// Raises "vesk/type-duplicate-func" for one entry in the file whose root is
// `root`: an error and then a note, both at the start of the root's first
// load statement (the root's own start when there is none).
Err raise_duplicate_definition(AllocatorRef a, FindingsList& findings, std::string_view path,
                               const SourceNode& root, const DuplicateDefinition& entry);

// What `check_unit` has made for one file, handed to the two walks. The
// lint walk runs third: it reads only the allocator, the findings, the path,
// the three sets and the names; the rest is filled before the type walk.
struct FilePasses {
  AllocatorRef allocator;  // the command's
  AllocatorRef scratch;    // the file's scratch arena: the type walk's allocator
  FindingsList* findings = nullptr;
  std::string_view path;
  LocalNameSets* sets = nullptr;
  const CheckNameLists* names = nullptr;
  const CheckerContext* context = nullptr;
  bool file_mentions_typehints = false;      // the file's parsed text holds "typehints"
  const List<SignatureRecord>* signatures = nullptr;  // the file's plain functions
  const NameSet* signature_map = nullptr;    // lowered name -> index into `signatures`; the first of a name
  const List<ClassSignature>* classes = nullptr;      // the file's classes
  const NameSet* class_map = nullptr;        // lowered name -> index into `classes`; the first of a name
  uint32_t first_class_row = 0xFFFFFFFF;     // start row of the root's first class; none: 0xFFFFFFFF
  const AnchorMap* anchors = nullptr;
  uint64_t text_length = 0;                  // the root's text range, 0 when it lies outside the text
};

// The lint walk over `root`, and the type walk over `root` with its method
// flag clear, no current class and the in-class-method flag false. Fail only
// with `OutOfMemory`.
Err run_lint_pass(const SourceNode& root, const FilePasses& file);
Err run_type_pass(const SourceNode& root, const FilePasses& file);

// The steps of `check_unit` that gather what the type walk reads.
// Whether the parsed text holds "typehints" (exact bytes, anywhere:
// comments and strings count).
bool text_mentions_typehints(std::string_view text);
// Puts each record's lowered name into `map` with its index; of two records
// of one name the first stays. Fails only with `OutOfMemory`.
Err map_signatures(AllocatorRef a, const List<SignatureRecord>& records, NameSet& map);
Err map_classes(AllocatorRef a, const List<ClassSignature>& classes, NameSet& map);
// The smallest start row among the root's named class definitions;
// 0xFFFFFFFF when there is none.
uint32_t first_class_row(const SourceNode& root);
// The length of the root's text range; 0 when it does not lie in the text.
uint64_t root_text_length(const SourceNode& root);

// Runs every rule pass over one file (`root` carries the parsed text;
// `path` as the loader named the file; `map` the file's insertions, empty
// for a file parsed as written). Every finding carries `path`. Fails only
// with `OutOfMemory`: the passes after the failing one do not run, the
// columns stay unconverted, and the findings already appended stay. A
// caller hands that failure on; no pass is left out for want of memory
// without the caller knowing.
Err check_unit(AllocatorRef a, const SourceNode& root, std::string_view path, FindingsList& findings,
               const CheckerContext& context, const CheckNameLists& names, const InsertionMap& map);

}  // namespace vesk::check
