// The process-wide state of eval, shared by the hook and the eval compiler.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/allocator.h"
#include "runtime/value.h"

namespace vesk {

// One local of the calling function, as the frame tables give it.
struct CallerLocal {
  std::string_view name;
  uint8_t reg = 0;
  uint8_t boxed = 0;
};

struct VmState;

// What the hook tells the compiler about one eval() call: the caller, and
// the questions eval code may ask of the running program (answered from the
// machine's tables, context = the VmState).
struct EvalContext {
  void* program = nullptr;
  bool (*class_has_attribute)(void* context, uint16_t class_index, std::string_view name) = nullptr;
  bool (*class_has_method)(void* context, uint16_t class_index, std::string_view name) = nullptr;
  bool (*has_function)(void* context, std::string_view name) = nullptr;
  bool (*class_initialiser)(void* context, uint16_t class_index, uint32_t* entry, uint8_t* frame,
                            uint32_t* function) = nullptr;
  uint32_t constant_base = 0;
  uint16_t owner = 0xFFFF;
  uint8_t has_owner = 0;
  uint8_t frame_size = 0;
  uint8_t top_level = 0;
};

// One compiled text: instruction words numbered from 0, its constants and the
// highest register it uses. Valid until the next compile.
struct EvalCompileResult {
  const uint64_t* code = nullptr;
  uint64_t code_count = 0;
  const Value* constants = nullptr;
  uint64_t constant_count = 0;
  uint8_t register_count = 0;
};

// Hashes cache keys held as std::string and as views alike.
struct EvalKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Eval's process-wide state (main thread only). The compiler's share (the
// interned names, the builder, the parser) lives with the eval compiler.
struct EvalUnit {
  uint8_t tried = 0;
  uint8_t ready = 0;
  uint8_t trace = 0;
  uint8_t no_cache = 0;
  // Lower-cased class name -> class index (the first class of a name).
  std::unordered_map<std::string, uint16_t> class_names;
  // Compiled texts that stay in the program: key -> entry | count << 32.
  // Looked up with a key built in the compile arena, without a copy.
  std::unordered_map<std::string, uint64_t, EvalKeyHash, std::equal_to<>> cache;
  uint64_t cached_total = 0;
  // The cause and excerpt of the latest failed compile, and its syntax report.
  std::string_view cause;
  std::string_view excerpt;
  std::string report;
};

EvalUnit& eval_unit();

// Starts the work of one eval() call: the previous compile (its builder and
// tree data) goes, and the compile arena is emptied, keeping its newest
// buffer. Returns that arena; what the hook builds there (the cache key, the
// caller's locals) stays valid through the compile that follows.
AllocatorRef begin_eval_compile();

// Compiles one eval text (see resident/eval_compile.cpp) in the arena that
// `begin_eval_compile` emptied; `locals` (count `local_count`) are the
// caller's. On failure the unit's cause and excerpt tell why; the cause
// "eval-syntax" means the unit's report holds the syntax report.
// 0 on success, else the compiler's error code.
uint16_t compile_eval(EvalCompileResult* out, std::string_view text, const EvalContext& context,
                      const CallerLocal* locals, uint64_t local_count);

// Interns the running program's names (same ids) and globals for eval's
// compiles; false when that fails.
bool eval_intern_program(const std::string_view* names, uint64_t name_count, const std::string_view* globals,
                         uint64_t global_count);

// Frees the compiler's share of eval's state.
void eval_forget_compiler_state();

// The queries of EvalContext over a VmState.
void fill_program_queries(EvalContext& context, VmState& vm);

}  // namespace vesk
