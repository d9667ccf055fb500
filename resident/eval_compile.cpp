// The eval compiler: one eval text into instructions that run in the calling
// function's register window.
//
// The text is wrapped as the body of a function ("func __eval()"), so that
// the grammar reads it as statements; a text that does not parse gets Ziri's
// syntax report. Its statements compile as one internal function "@@eval"
// whose first locals are the caller's locals, with the running program's
// names, globals and classes; the code ends with a return of the empty text.
#include <cstring>

#include "compiler/core.h"
#include "compiler/eval/eval.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/strict/strict.h"
#include "front/front_end_hooks.h"
#include "front/load_program.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/allocator.h"
#include "platform/arena.h"
#include "resident/eval.h"
#include "resident/eval_internal.h"

namespace vesk {

namespace {

// The compiler's share of eval's state.
struct EvalCompilerState {
  // The running program's names and globals, interned once with the same
  // ids; every compile's builder starts from them and cannot add to them.
  Arena lasting{};
  uint8_t has_lasting = 0;
  List<Text> names;
  TextMap name_ids;
  List<Text> global_names;
  // Memory of the latest compile (its builder, tree data, source).
  Arena compile{};
  uint8_t has_compile = 0;
  ProgramBuilder* builder = nullptr;
  TSParser* parser = nullptr;
};

EvalCompilerState& compiler_state() {
  static EvalCompilerState state;
  return state;
}

constexpr std::string_view kWrapperHead = "func __eval()\n";
constexpr std::string_view kDefinitionCause = "eval: a function or class defined inside eval";
constexpr std::string_view kSyntaxCause = "eval-syntax";

// A `return` without a value whose code waits for the next statement: when
// that statement is a lone expression starting on the row where the return
// ended, it is the returned value.
struct BareReturnState {
  uint32_t row = 0;
  uint8_t set = 0;
};

// "return" of the empty text: loadk of "" and halt, in the first free register.
Err emit_empty_return(ProgramBuilder& b, const EvalUnitView& view) {
  uint32_t r = b.current_function->local_registers;
  if (r < b.register_floor) r = b.register_floor;
  (void)view;
  if (r >= kRegisterWindow) return Err::Unsupported;
  if (b.next_temp < r + 1) b.next_temp = uint8_t(r + 1);
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, "\"\"", &k));
  VESK_TRY(emit_instruction(b, op::loadk, uint8_t(r), 0, 0, int32_t(k)));
  return emit_instruction(b, op::halt, uint8_t(r), 0, 0, 0);
}

Err refuse_definition(ProgramBuilder& b, const SourceNode& node) {
  b.first_refusal.cause = kDefinitionCause;
  b.first_refusal.excerpt = node_type_name(node);
  return Err::Unsupported;
}

// One top-level statement of the text.
Err compile_eval_statement(ProgramBuilder& b, const EvalUnitView& view, const SourceNode& node,
                           BareReturnState& pending) {
  std::string_view kind = node_type_name(node);
  if (kind == "function_definition" || kind == "method_definition" || kind == "class_definition") {
    return refuse_definition(b, node);
  }
  if (pending.set) {
    pending.set = 0;
    if (kind == "expression_statement" && named_count(node) == 1 && start_row(node) == pending.row) {
      return compile_statement_checked(b, node, named(node, 0), true);
    }
    VESK_TRY(emit_empty_return(b, view));
  }
  if (kind == "return_statement" && named_count(node) == 0) {
    pending = BareReturnState{end_row(node), 1};
    return Err::Ok;
  }
  return compile_statement_checked(b, node, node, false);
}

Err compile_statements(ProgramBuilder& b, const EvalUnitView& view, const SourceNode& root) {
  BareReturnState pending;
  bool wrapper_seen = false;
  for (SourceNode n : named_children(root)) {
    if (is_kind(n, NodeKind::Comment)) continue;
    // Only the wrapper is a definition of eval's own; a function that the
    // text defines is refused like a class.
    if (is_kind(n, NodeKind::FunctionDefinition) && wrapper_seen) return refuse_definition(b, n);
    if (is_kind(n, NodeKind::FunctionDefinition)) {
      wrapper_seen = true;
      // The wrapper: its body statements, not its name and parameters.
      for (SourceNode s : named_children(n)) {
        if (is_kind(s, NodeKind::Comment) || is_kind(s, NodeKind::Identifier) || is_kind(s, NodeKind::ParamList)) continue;
        VESK_TRY(compile_eval_statement(b, view, s, pending));
      }
      continue;
    }
    VESK_TRY(compile_eval_statement(b, view, n, pending));
  }
  if (pending.set) VESK_TRY(emit_empty_return(b, view));
  return emit_empty_return(b, view);
}

// The eval text as the body of a function, so that the grammar reads it as
// statements with its first line on row 1.
bool wrap_eval_text(AllocatorRef arena, std::string_view text, std::string_view* wrapped) {
  char* source = static_cast<char*>(arena.alloc(kWrapperHead.size() + text.size() + 1, 0));
  if (source == nullptr) return false;
  std::memcpy(source, kWrapperHead.data(), kWrapperHead.size());
  if (!text.empty()) std::memcpy(source + kWrapperHead.size(), text.data(), text.size());
  source[kWrapperHead.size() + text.size()] = '\n';
  *wrapped = std::string_view(source, kWrapperHead.size() + text.size() + 1);
  return true;
}

Err compile_eval_text(EvalCompileResult* out, std::string_view text, const EvalContext& context,
                      const CallerLocal* locals, uint64_t local_count) {
  EvalUnit& unit = eval_unit();
  EvalCompilerState& state = compiler_state();
  unit.cause = {};
  unit.excerpt = {};
  if (!state.has_compile) begin_eval_compile();
  AllocatorRef arena = arena_allocator(state.compile);

  const bool vantra = main_is_vantra.load() != 0;
  if (state.parser == nullptr) {
    state.parser = ts_parser_new();
    if (state.parser == nullptr) return Err::OutOfMemory;
    ts_parser_set_language(state.parser, tree_sitter_zuze());
  }
  // The text must parse as written before any of the dialect's rewriting:
  // block syntax the grammar cannot read gets the syntax report, in a Vantra
  // program too.
  std::string_view wrapped;
  if (!wrap_eval_text(arena, text, &wrapped)) return Err::OutOfMemory;
  ParsedSource parsed = parse_zuze_source(arena, state.parser, wrapped, vantra);
  if (!parsed.parsed) return Err::Unsupported;
  SourceNode root{ts_tree_root_node(parsed.tree), parsed.text};
  struct TreeGuard {
    TSTree* tree;
    ~TreeGuard() { ts_tree_delete(tree); }
  } tree_guard{parsed.tree};

  if (ts_node_has_error(root.node)) {
    std::vector<EvalSyntaxError> errors;
    EvalUnclosedLiteral unclosed;
    diagnose_eval_syntax(root, eval_text_line_count(text), errors, unclosed, std::string_view());
    unit.report = format_eval_syntax_report(std::move(errors), unclosed);
    unit.cause = kSyntaxCause;
    return Err::Unsupported;
  }
  const FrontEndHooks& hooks = front_end_hooks();
  bool rewritten = false;
  if (vantra) {
    // Vantra eval text gets its block syntax rewritten on its own (the
    // wrapper is no Vantra definition) and is parsed again; the marks of
    // what it rewrote stay with this thread for the compile below.
    set_eval_dialect_marks(DialectMarks{});
    BlockRewrite rewrite;
    if (hooks.rewrite_blocks(arena, text, "eval", &rewrite) != ErrorCode::Ok) return Err::OutOfMemory;
    if (rewrite.rewritten) {
      rewritten = true;
      if (!wrap_eval_text(arena, rewrite.text, &wrapped)) return Err::OutOfMemory;
      ParsedSource again = parse_zuze_source(arena, state.parser, wrapped, vantra);
      if (!again.parsed) return Err::Unsupported;
      ts_tree_delete(parsed.tree);
      parsed = again;
      tree_guard.tree = parsed.tree;
      root = SourceNode{ts_tree_root_node(parsed.tree), parsed.text};
      if (ts_node_has_error(root.node)) {
        std::vector<EvalSyntaxError> errors;
        EvalUnclosedLiteral unclosed;
        diagnose_eval_syntax(root, eval_text_line_count(text), errors, unclosed, std::string_view());
        unit.report = format_eval_syntax_report(std::move(errors), unclosed);
        unit.cause = kSyntaxCause;
        return Err::Unsupported;
      }
    }
  }
  // The lift passes, as for a file.
  if (hooks.lower_dialect_file(arena, state.parser, &parsed, parsed.text, "eval", PositionTable{}, rewritten) !=
      ErrorCode::Ok) {
    return Err::OutOfMemory;
  }
  tree_guard.tree = parsed.tree;
  root = SourceNode{ts_tree_root_node(parsed.tree), parsed.text};
  set_eval_text_layout(parsed.text, parsed.positions, parsed.position_count, 1);

  state.builder = new ProgramBuilder();
  ProgramBuilder& b = *state.builder;
  b.allocator = arena;
  b.names = state.names;
  b.name_ids = state.name_ids;
  b.global_names_seen = state.global_names;
  b.names_frozen = 1;
  b.constant_base = context.constant_base;
  b.eval_marker = 1;
  EvalUnitView view;
  view.program.context = context.program;
  view.program.class_has_attribute = context.class_has_attribute;
  view.program.class_has_method = context.class_has_method;
  view.program.has_function = context.has_function;
  view.program.class_initialiser = context.class_initialiser;
  view.class_names = &unit.class_names;
  view.shared_registers = context.frame_size;
  view.has_this = context.has_owner;
  view.this_class = context.owner;
  view.top_level = context.top_level;
  b.eval_unit = &view;

  FunctionRecord record;
  record.name = "@@eval";
  record.definition = root;
  if (context.has_owner) record.class_index = Optional<uint16_t>::of(context.owner);
  record.is_top_level = context.top_level;
  record.kinds_from_calls = 1;
  for (uint64_t i = 0; i < local_count; ++i) {
    const CallerLocal& l = locals[i];
    LocalRecord local;
    local.name = l.name;
    local.reg = l.reg;
    local.kind = l.boxed ? kKindMixed : kKindNumber;
    local.kind_fixed = 1;
    if (!record.locals.push(arena, local)) return Err::OutOfMemory;
  }
  record.local_registers = context.frame_size;
  if (!b.functions.push(arena, record)) return Err::OutOfMemory;
  b.current_function = &b.functions[0];
  b.current_function_index = 0;
  b.next_temp = context.frame_size;
  b.temp_high_water = context.frame_size;
  b.register_floor = 0;

  Err e = compile_statements(b, view, root);
  b.eval_unit = nullptr;
  if (e != Err::Ok) {
    unit.cause = b.first_refusal.cause;
    unit.excerpt = b.first_refusal.excerpt;
    if (unit.cause.empty()) unit.cause = b.latest_refusal.cause;
    if (unit.excerpt.empty()) unit.excerpt = b.latest_refusal.excerpt;
    return e;
  }
  out->code = b.code.items;
  out->code_count = b.code.count;
  out->constants = b.constants.items;
  out->constant_count = b.constants.count;
  out->register_count = b.temp_high_water;
  return Err::Ok;
}

}  // namespace

bool eval_intern_program(const std::string_view* names, uint64_t name_count, const std::string_view* globals,
                         uint64_t global_count) {
  EvalCompilerState& state = compiler_state();
  state.lasting = make_arena(runtime_allocator());
  state.has_lasting = 1;
  ProgramBuilder b;
  b.allocator = arena_allocator(state.lasting);
  for (uint64_t i = 0; i < name_count; ++i) {
    uint16_t id = 0;
    if (intern_name(b, names[i], &id) != Err::Ok || id != i) return false;
  }
  for (uint64_t i = 0; i < global_count; ++i) {
    if (!b.global_names_seen.push(b.allocator, globals[i])) return false;
  }
  state.names = b.names;
  state.name_ids = b.name_ids;
  state.global_names = b.global_names_seen;
  return true;
}

void eval_forget_compiler_state() {
  EvalCompilerState& state = compiler_state();
  delete state.builder;
  state.builder = nullptr;
  if (state.has_compile) arena_deinit(state.compile);
  state.has_compile = 0;
  if (state.parser != nullptr) ts_parser_delete(state.parser);
  state.parser = nullptr;
  if (state.has_lasting) arena_deinit(state.lasting);
  state.has_lasting = 0;
  state.names = List<Text>{};
  state.name_ids = TextMap{};
  state.global_names = List<Text>{};
}

AllocatorRef begin_eval_compile() {
  EvalCompilerState& state = compiler_state();
  // Everything of the previous compile goes; the names stay.
  delete state.builder;
  state.builder = nullptr;
  if (state.has_compile) {
    arena_reset(state.compile, UINT64_MAX);
  } else {
    state.compile = make_arena(runtime_allocator());
    state.has_compile = 1;
  }
  return arena_allocator(state.compile);
}

uint16_t compile_eval(EvalCompileResult* out, std::string_view text, const EvalContext& context,
                      const CallerLocal* locals, uint64_t local_count) {
  return uint16_t(compile_eval_text(out, text, context, locals, local_count));
}

}  // namespace vesk
