// The records of a program under construction and of a compiled program.
//
// The compiler fills one `ProgramBuilder` per compile: instructions with
// their source lines and files, the function table, the class table, the
// interned names, the constant pool, the call sites left for the link step,
// the refusals, and the state of the body being compiled. The link step turns
// it into a `CompiledProgram`, the read-only result that the run road, the
// reports and the image writer take. Everything here is allocated from the
// builder's `allocator` (the compile-time arena) and lives as long as it.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/class_table_types.h"
#include "compiler/list.h"
#include "compiler/object_state.h"
#include "compiler/status.h"
#include "compiler/text_map.h"
#include "front/source_node.h"
#include "runtime/value.h"

namespace vesk {

using Text = std::string_view;

// An optional number: the value and a present flag.
template <typename T>
struct Optional {
  T value = 0;
  uint8_t present = 0;
  static Optional of(T v) { return Optional{v, 1}; }
};

// The header a text constant points to; the run time's text header has the
// same layout (bytes, length, reference count, capacity, error-record link).
struct ConstTextHeader {
  const char* bytes = nullptr;
  uint32_t length = 0;
  uint32_t refcount = 0;
  uint32_t capacity = 0;
  uint32_t error_link = 0;
};
static_assert(sizeof(ConstTextHeader) == 24, "text header is 24 bytes");

// The reference count of a constant text that reference counting never frees.
inline constexpr uint32_t kStaticTextRefcount = 0x40000000;

// The register window of one function.
inline constexpr uint32_t kRegisterWindow = 200;
// A function whose locals take this many registers counts as full for
// temporaries (register sharing could help it).
inline constexpr uint32_t kWindowFullLocals = 160;
// Registers the measuring compile of register sharing hands out to locals.
inline constexpr uint32_t kMeasuringRegisters = 140;
// How many statements and expressions may be open around one being compiled.
inline constexpr uint32_t kMaxNesting = 200;
// How deep below a statement the analyses that answer from below (the kind
// of an expression, the class of an object) look: past it they give the
// answer that holds for anything. Deeper than any expression that compiles
// (kMaxNesting), and shallow enough for the C stack.
inline constexpr uint32_t kMaxAnalysisDepth = 2 * kMaxNesting;
// How deep below a statement of a body the walks before the compile (kind
// scan and marking) look. Every level of a statement or expression the
// compiler counts takes at most a few levels of the tree, so what lies
// deeper belongs to a statement the compile refuses whole (kMaxNesting);
// stopping there keeps their work linear in the size of the body.
inline constexpr uint32_t kMaxWalkDepth = 8 * kMaxNesting;
// "none" for an absent function index in the tables of a compiled program.
inline constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// Kinds of values (three bits): what a local, a parameter or a function's
// result may hold. A merge never lowers a kind.
enum : uint8_t { kKindUnknown = 0, kKindNumber = 1, kKindList = 2, kKindText = 3, kKindMixed = 4, kKindThis = 4 };

// One named register of a function.
struct LocalRecord {
  Text name;
  uint32_t reserved = 0;
  uint8_t reg = 0;
  uint8_t kind = 0;          // low three bits: a kind code
  uint8_t kind_fixed = 0;
  uint8_t class_known = 0;
  uint8_t element_kind = 0;
  uint16_t class_index = 0;   // with class_known: the class of every object assigned
  uint8_t class_conflict = 0; // two classes, or a value of no known class: never trusted again
};

// A set of 256 registers, one bit each.
struct RegisterSet {
  uint64_t words[4] = {0, 0, 0, 0};
  void set(uint32_t r) { words[r >> 6] |= uint64_t(1) << (r & 63); }
  void clear(uint32_t r) { words[r >> 6] &= ~(uint64_t(1) << (r & 63)); }
  bool has(uint32_t r) const { return (words[r >> 6] >> (r & 63)) & 1; }
  bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
  void reset() { words[0] = words[1] = words[2] = words[3] = 0; }
};

// The registers that pass to a new local at one statement (its key: start
// byte << 32 | end byte), in a function compiled with register sharing.
struct ShareReset {
  uint64_t key = 0;
  List<uint8_t> registers;
};

// One statement list walked while a function's register use is measured:
// per step, its first statement's key and the span of its statements.
struct ShareStatementRecord {
  List<uint64_t> keys;
  List<uint64_t> spans;  // start byte << 32 | end byte
  uint64_t depth = 0;    // loop depth relative to the start of the measurement
};

// One compiled function: a named function, a method, the top level "@@main",
// a class's attribute initialiser "@@attrs" or a lowered anonymous function.
struct FunctionRecord {
  List<LocalRecord> locals;        // named registers, parameters first
  SourceNode definition;           // the defining node (its source identifies the file)
  List<Text> param_names;          // a method and "@@attrs" have "this" first
  List<SourceNode> statements;     // the statements compiled as the body
  uint64_t register_mask = 0;      // bit r: register r may hold a counted value
  List<uint8_t> param_kinds;       // one kind per parameter (4 for "this")
  List<uint32_t> direct_callees;   // functions called by resolved name
  List<uint16_t> dispatch_names;   // methods called by name on an object
  List<uint16_t> checked_names;    // functions called through a run-time name check (`nchk`)
  Text name;
  Optional<uint32_t> enclosing_function;  // a lambda's owner
  uint32_t body_from_child = 0;    // named child where the body starts; kNoIndex: `statements` alone
  uint32_t call_stub = 0;          // the link step's call-and-halt stub
  uint32_t lambda_position = 0;
  uint8_t is_lambda = 0;
  uint32_t mask_id = 0;            // the record's own index when made
  uint32_t entry = 0;              // first instruction
  Optional<uint32_t> replaced_by;
  Optional<uint16_t> class_index;  // present: a method of that class (`is_method`)
  uint16_t name_id = 0;
  uint16_t local_registers = 0;    // registers held by locals; temporaries start above
  uint8_t failed_own_body = 0;
  uint8_t kinds_from_calls = 0;   // called by name: a call naming it was seen (its parameter kinds come from the calls)
  uint8_t reached_by_value = 0;   // may be called with arguments no call by name shows (function values, `call`, texts)
  uint8_t return_kind = 0;
  uint8_t frame_size = 0;          // highest register used + 1
  uint8_t unusable = 0;            // a statement of the function was refused
  uint8_t body_compiled = 0;
  uint8_t calls_eval = 0;
  uint8_t is_top_level = 0;
  uint8_t declared_maybe = 0;
  uint8_t window_full = 0;
  uint8_t share_tried = 0;
  uint32_t dynamic_calls = 0;      // `call` forms and eval calls compiled in the body
  List<Text> captured_names;       // an anonymous function's outer names, in capture order
  List<ShareReset>* share_plan = nullptr;  // sorted by key; null when nothing is shared
  // A function read from a kept library has no definition node: where it
  // was defined stands here instead (file index, -1 unknown; the line of its
  // name from 1, 0 unknown; the row of its definition from 0).
  int32_t kept_file = -1;
  uint32_t kept_name_line = 0;
  uint32_t kept_row = 0;

  bool is_method() const { return class_index.present != 0; }
};

// A `return` whose anonymous function the grammar read as a definition of
// its own (`return func x { ... }`): the definition, the `return`'s start
// byte and, once lowered, the function whose statements hold the `return`.
struct LambdaSite {
  Text source;                 // the file's text
  SourceNode definition;       // the misread "function_definition"
  uint32_t return_start = 0;
  uint32_t owner = kNoIndex;
};

// The text that belongs to a bare `return` followed by its anonymous
// function: the address of the `return`'s first byte and the end byte of
// the function's closing brace.
struct ReturnedLambda {
  uint64_t key = 0;
  uint32_t end = 0;
};

// One attribute slot of a class.
struct AttributeEntry {
  Text name;
  uint32_t slot = 0;
  uint32_t carried = 0;
};

// One class.
struct ClassRecord {
  Text name;
  SourceNode definition;
  Text parent_name;                       // as written; empty when none
  List<AttributeEntry> attributes;        // after layout: the parent's first
  List<uint32_t> methods;                 // function indices in registration order
  Optional<uint32_t> attrs_function;      // the class's "@@attrs"
  uint32_t own_attributes_from = 0;
  uint32_t layout_epoch = 0;
  uint32_t inherit_epoch = 0;
  uint32_t inherited_initialisers = 0;
  Optional<uint32_t> parent_attrs_function;
  Optional<uint16_t> parent;
  uint16_t index = 0;
  uint8_t flags = 0;
  uint8_t is_record = 0;
  uint8_t laying_out = 0;
  uint8_t inheriting = 0;
  // An index of the attribute names (ASCII case ignored) of
  // attributes[0 .. names_indexed) of the list whose items are `names_of`:
  // open addressing over `name_slots` (`name_slot_count` of them, a power of
  // two; each 0 or 1 + the position of the first attribute of a name).
  // Filled on demand by `find_attribute_position`, started again when the
  // list is another.
  uint32_t* name_slots = nullptr;
  uint64_t name_slot_count = 0;
  const AttributeEntry* names_of = nullptr;
  uint64_t names_indexed = 0;
};

// A class of an admission that replaces one the running program holds: the
// program's record is reused, and what it held before is kept here so that
// the admission rules can compare the two.
struct ReplacedClassEntry {
  List<Text> old_attributes;     // names in layout order
  List<uint32_t> old_methods;    // function indices
  uint32_t old_attrs_function = 0;
  uint8_t old_has_attrs = 0;     // the class ran code at `new`
  uint16_t class_index = 0;
  uint16_t old_parent = 0;
  uint8_t old_has_parent = 0;
};

// The value an attribute that a replaced class gains starts with in the
// objects made before the replacement, known without running code.
// Kind 0: the integer `value`; kind 1: constant pool index in the low 32
// bits of `value`; kind 2: a list of `count` starts at `value`.
struct ConstantStart {
  uint64_t value = 0;
  uint64_t count = 0;
  uint8_t kind = 0;
};

// One gained attribute: its start, its slot and its class.
struct AttributeStart {
  ConstantStart start;
  uint32_t slot = 0;
  uint16_t class_index = 0;
};

// A call whose callee's entry the link step fills in.
struct CallPatch {
  uint32_t instruction = 0;
  uint32_t callee = 0;
  uint32_t caller = 0;
};

// One refused site, kept while refusals are collected.
struct RefusalRecord {
  Text cause;
  Text excerpt;      // at most 50 bytes of the refused node
  Text function;
  Text source;       // the file's text (its identity)
  uint32_t line = 0;
  uint32_t start = 0;
};

// One row of the ranking of refusal causes: a group of roots with the same
// label and how many unusable functions that group alone accounts for.
struct LabelRank {
  Text label;
  Text first_root;    // name of the group's first root
  Text excerpt;       // that root's refusal excerpt
  uint32_t roots = 0; // roots in the group
  uint32_t freed = 0; // functions the group alone makes unusable
  uint32_t line = 0;  // line of that root's refusal
};

// One row of the ranking of roots: a function refused in its own body and
// how many functions it alone makes unusable.
struct RootRank {
  Text name;
  Text cause;
  Text excerpt;
  uint32_t freed = 0;
  uint32_t line = 0;
};

static_assert(sizeof(LabelRank) == 64, "a cause row is 64 bytes");
static_assert(sizeof(RootRank) == 56, "a root row is 56 bytes");

// One statement whose code was replaced by a stop.
struct RefusalNote {
  Text cause;
  Text excerpt;
  const char* source = nullptr;
  uint32_t line = 0;
  uint32_t message = 0;  // constant index of the stop's message
  uint8_t located = 0;   // the message names the excerpt and the file
};

// The most recent refusal (what the stop's message shows) and the first of
// the compile (what a failed compile reports).
struct RefusalSlot {
  Text cause;
  Text excerpt;
  Text source;
  Text function;
  uint32_t line = 0;
};

// An open loop: where `loop` jumps and which jumps `exit` leaves to patch.
struct LoopContext {
  List<uint32_t> exit_jumps;
  List<uint32_t> continue_jumps;
  uint32_t continue_target = 0;  // when known at the start (while loops)
  uint8_t continue_known = 0;
  uint32_t handler_depth = 0;    // try handlers open when the loop began
  uint32_t block_count = 0;      // protected blocks open when the loop began
};

// What a within or using block puts back or disposes of however it is left.
struct WithinUsingDescriptor {
  SourceNode name;      // the global (within) or the bound name (using)
  uint32_t global = 0;  // within: the global's index
  uint8_t kind = 0;     // 0 within, 1 using
  uint8_t reg = 0;      // within: the hidden local holding the saved value
};

// An open region whose early exits (return, exit, loop) must first run its
// clean-up: a try with a finally clause, a within or using block.
struct ProtectedBlock {
  SourceNode finally_clause;
  WithinUsingDescriptor descriptor;
  uint8_t has_descriptor = 0;
  uint32_t handler_depth = 0;       // handlers open before the region's own ptry
  uint32_t catch_stack_length = 0;  // catch registers open when it began
  uint32_t loop_count = 0;          // loops open when it began
  uint32_t loop_variable_count = 0; // active loop variables when it began
};

// Exit jumps of an if statement whose line marks (jmpl + lnhi pairs) wait
// for the statement that follows it.
struct PendingJumpSlot {
  uint32_t first = 0;   // the if statement's first instruction
  uint32_t target = 0;  // just past the if statement
  uint32_t depth = 0;   // statement depth of the statements after it
  uint32_t line = 0;    // line written into the lnhi words (0 until known)
  uint8_t armed = 0;
};

struct RereadState;  // compiler/reread.cpp

// A refusal that a rule of the function's head noted before the body's
// first statement; the first statement compiled under the strict rules
// reports it (location: the offending text; source: empty for the
// statement's own file text).
struct PendingRefusal {
  Text cause;
  Text location;
  Text source;
  uint32_t line = 0;  // the refusal's line (from 1) when `location` does not lie in `source`
};

// The first layout refusal of the compile's strict files, carried into the
// top-level function. `root` is the refused file's root: the stop stands
// for it when no statement of the top level carries the refusal.
struct PendingFileRefusal {
  Text source;
  Text cause;
  Text location;
  uint32_t line = 0;  // the refusal's line (from 1) when `location` does not lie in `source`
  uint8_t pending = 0;
  SourceNode root;
};

// The top-level statements of a file that a load statement nested inside
// another statement places (its file's index and its statements in order).
struct NestedLoad {
  uint32_t file = 0;
  List<SourceNode> statements;
};

struct ProgramBuilder {
  // Code and positions.
  List<CallPatch> call_patches;
  List<uint64_t> code;  // instruction words (see emit.h)
  List<uint32_t> instruction_lines;
  List<uint16_t> instruction_files;
  uint32_t current_line = 0;
  // The expression line mark of the statement being compiled: once the
  // expression spanning [start, end) has compiled, the current line becomes
  // `line` (the line of the next token after the statement).
  struct ExpressionLineMark {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t line = 0;
    uint8_t armed = 0;
  } line_mark;
  uint16_t current_file = 0;

  // Program tables.
  List<FunctionRecord> functions;
  // Lower-cased name -> the first record of that name that is not a method,
  // filled on demand up to `functions_indexed` (first_non_method_named).
  mutable TextMap function_name_index;
  // Lower-cased name -> the first record (not a method, nor an anonymous
  // function) spelled otherwise than the record in function_name_index.
  mutable TextMap function_spelling_index;
  mutable uint64_t functions_indexed = 0;
  Text app_name;
  TextMap name_ids;             // lower-cased name -> id (keys owned)
  TextMap text_constants;       // text -> constant position
  List<ClassRecord> classes;
  List<Text> names;             // id -> first spelling
  List<Value> constants;        // the constant pool
  List<Text> global_names_seen; // a global's slot is its position
  // The first position of each lower-cased global name, covering the first
  // `globals_indexed` names of `global_names_seen` (find_global_name brings
  // it up to date; keys owned).
  TextMap global_index;
  uint64_t globals_indexed = 0;
  uint32_t constant_base = 0;   // eval units add their base; 0 otherwise

  // Anonymous functions.
  List<LambdaSite> lambda_sites;           // returned anonymous functions, in file order
  List<ReturnedLambda> returned_lambdas;   // bare returns that own the text after them
  uint8_t text_calls_seen = 0;             // some statement holds `call` or eval

  // Refusals.
  RefusalSlot first_refusal;
  RefusalSlot latest_refusal;
  // The line found for the last refusal, so that the next one in the same
  // text counts its line feeds from there rather than from the start.
  struct LineMemo {
    const char* source = nullptr;
    uint32_t offset = 0;
    uint32_t line = 1;
  } refusal_line_memo;
  List<RefusalRecord> refusal_records;
  List<RefusalNote> refusal_notes;
  // While refusals are collected: one record per `new` of a class the unit
  // does not define (compiled to a stop that raises R11 when it runs), with
  // the `new` expression as its excerpt. The same `new` also leaves a record
  // among `refusal_records` (with the class name) unless `foreign_news_apart`
  // is set, as the report compile sets it.
  List<RefusalRecord> foreign_news;
  List<LabelRank> label_ranking;  // filled by the usable analysis
  List<RootRank> root_ranking;
  Text pending_cause;           // a rule cause noted while a statement compiles
  Text pending_cause_span;
  uint32_t pending_cause_line = 0;  // the cause's line when its span lies outside the statement's text
  const char* zuze_call_mark = nullptr;  // start of a call whose Ziri value becomes a boolean

  // Body compilation state.
  FunctionRecord* current_function = nullptr;
  uint32_t current_function_index = 0;
  Text current_package;         // the package the code being compiled belongs to (empty: none)
  List<RegisterSet> written_register_sets;  // open protected blocks
  List<LoopContext> loops;
  uint64_t loop_depth = 0;
  // Try statements, their handlers and protected regions around the code
  // being compiled (see protected_blocks.h).
  List<ProtectedBlock> protected_blocks;  // innermost last
  List<uint8_t> catch_registers;          // error register of each catch body, innermost last
  uint32_t try_depth = 0;
  uint32_t handler_depth = 0;             // ptry not yet closed by pend here
  uint64_t eval_marker = 0;
  const struct EvalUnitView* eval_unit = nullptr;  // set while eval text compiles (eval_unit.h)
  RegisterSet assigned_registers;
  RegisterSet unassigned_reads;
  uint8_t unreachable = 0;
  uint32_t nesting = 0;         // statements and expressions open around the current one
  List<Text> active_loop_variables;  // variables of the loops open around the statement
  List<Text> ended_loop_variables;   // of the current function: read after their loop is refused
  uint8_t register_floor = 0;
  ObjectCompileState objects;   // brace blocks, `new` targets, method lookups

  // Line marks of if statements: the slot armed at the end of an if, the
  // slot waiting for the next statement start, the depth of the statement
  // being compiled, and the if-chain flag (the line-mark decision of the
  // if statement around a branch block).
  PendingJumpSlot fresh_jump_slot;
  PendingJumpSlot held_jump_slot;
  uint32_t statement_depth = 0;
  uint8_t if_chain = 0;

  // Top-level order by loads: statements placed at nested load statements,
  // and the identities (text, start byte) of those statements, which the
  // top-level function skips where they stand.
  List<NestedLoad> nested_loads;
  List<SourceNode> moved_statements;

  // Memory.
  AllocatorRef allocator;

  // Watermarks (0 outside admissions and kept libraries).
  uint64_t first_function = 0;
  uint64_t classes_before = 0;
  uint64_t first_instruction = 0;
  uint64_t first_call_patch = 0;
  Optional<uint32_t> library_top_level;
  Optional<uint32_t> top_level_function;
  // The class names that `new` found no class for (a kept library's are
  // what a program on top of it must not define).
  List<Text> unknown_classes_newed;
  // While a kept library compiles: the global names its code looked for and
  // did not find (a program on top of it must not make them globals), and
  // the number of globals it made.
  struct LibraryMisses {
    uint8_t recording = 0;
    uint8_t incomplete = 0;  // a name could not be kept
    List<Text> names;
    uint64_t global_count = 0;
  } library_misses;
  // The source texts of the files a kept library compiled in this builder
  // (by identity): a later compile on top of it does not compile them again.
  List<const char*> library_sources;

  // Counters and pass state.
  uint64_t dispatch_poisoned = 0;
  uint64_t own_failures = 0;
  uint32_t statements_refused = 0;
  uint32_t pass_epoch = 0;
  uint32_t statements_compiled = 0;
  uint32_t unusable_count = 0;

  // Byte flags.
  uint8_t usable_analysis = 0;
  uint8_t strict = 0;
  uint8_t more_statements_follow = 0;
  uint8_t temp_high_water = 0;
  uint8_t collect_refusals = 0;
  uint8_t next_temp = 0;
  uint8_t keep_going = 0;
  uint8_t init_prologue = 0;
  uint8_t admission_compile = 0;
  uint8_t names_frozen = 0;
  uint8_t analysis_trace = 0;
  uint8_t foreign_news_apart = 0;

  // Register sharing (see compiler/register_sharing.h).
  List<ShareStatementRecord>* share_records = nullptr;  // set only while a body is measured
  uint64_t share_loop_base = 0;
  uint32_t functions_shared = 0;
  uint32_t registers_saved = 0;

  // Kind analysis (see compiler/kinds.h).
  List<uint32_t> admission_marked;  // running-program functions an admission called by name
  uint32_t classify_rounds = 0;     // scans of the local-kind analysis that found a change
  uint8_t dynamic_calls = 0;        // some function may be reached by a name computed at run time
  uint8_t kinds_optimistic = 0;     // set while the scan may still learn kinds: unknown operands wait

  // Strict rules and re-read text (compiler/strict_rules.h, compiler/reread.h).
  RereadState* reread = nullptr;
  PendingRefusal pending_refusal;
  PendingFileRefusal pending_file_refusal;
  Text statement_text;          // file text of the statement compiled under the strict rules
  List<Text> maybe_names;       // names declared `maybe`
  TextMap maybe_functions;      // lower-cased name -> 1: a function yields a maybe, 2: a method does
  uint32_t brace_block_depth = 0;
  List<uint16_t> native_call_names;  // name ids that compiled code calls as natives
  uint64_t native_sites = 0;         // NATIVE call sites compiled (a method's fallback call is not one)

  // Replacement (admissions that replace what the program holds): a class
  // defined again reuses the program's record and is listed here; the
  // starting values of the attributes it gains follow the rules' checks.
  uint8_t replace_classes = 0;
  List<ReplacedClassEntry> replaced_classes;
  List<AttributeStart> attribute_starts;
};

// The result of a whole compile. Arrays are borrowed from the builder's
// allocator. When `error` is not 0 only `error` is meaningful.
struct ClassTables;
struct AccessorTables;

struct CompiledProgram {
  const FunctionRecord* functions = nullptr;
  uint64_t function_count = 0;
  const uint64_t* code = nullptr;
  uint64_t code_count = 0;
  const uint32_t* instruction_lines = nullptr;
  const uint16_t* instruction_files = nullptr;
  const uint32_t* fn_of = nullptr;  // per instruction: its function, kNoIndex outside every function
  uint64_t fn_of_count = 0;
  const Text* names = nullptr;
  uint64_t name_count = 0;
  const Text* global_names = nullptr;
  uint64_t global_count = 0;
  const Value* constants = nullptr;
  uint64_t constant_count = 0;
  const ClassRecord* classes = nullptr;
  uint64_t class_count = 0;
  const uint32_t* class_attrs_functions = nullptr;
  ClassTables class_tables;
  AccessorTables accessor_tables;
  const uint16_t* fn_owner = nullptr;  // per function: its class, 0xFFFF for none
  const RefusalNote* refusal_notes = nullptr;
  uint64_t refusal_note_count = 0;
  const RootRank* root_ranking = nullptr;    // the usable analysis' rankings; empty without it
  uint64_t root_rank_count = 0;
  const LabelRank* label_ranking = nullptr;
  uint64_t label_rank_count = 0;
  uint64_t own_failures = 0;
  uint64_t dispatch_poisoned = 0;
  uint64_t first_function = 0;
  uint64_t first_instruction = 0;
  uint64_t stubs_from = 0;
  uint32_t top_level_function = kNoIndex;
  uint32_t start_code_entry = 0;
  uint8_t has_start_code = 0;
  Err error = Err::Ok;
};

}  // namespace vesk
