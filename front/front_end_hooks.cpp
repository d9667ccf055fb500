#include "front/front_end_hooks.h"

#include <atomic>

#include "compiler/compile_stats.h"

namespace vesk {

namespace {

ErrorCode keep_blocks(AllocatorRef, std::string_view text, std::string_view, BlockRewrite* out) {
  *out = BlockRewrite{text, {}, false};
  return ErrorCode::Ok;
}

ErrorCode keep_parsed(AllocatorRef, TSParser*, ParsedSource*, std::string_view, std::string_view, PositionTable,
                      bool) {
  return ErrorCode::Ok;
}

ErrorCode keep_declaration(AllocatorRef, std::string_view, std::string_view text, ForgeOutcome* out) {
  *out = ForgeOutcome{};
  out->text = text;
  return ErrorCode::Ok;
}

ErrorCode keep_literals(AllocatorRef, std::string_view, std::string_view text, std::string_view, bool,
                        CourtOutcome* out) {
  *out = CourtOutcome{};
  // The loader replaces its own text with this field even when nothing was refused, so leaving it
  // empty would parse an empty file.
  out->text = text;
  return ErrorCode::Ok;
}

void drop_note(std::string_view, const FileNote&) {}

ErrorCode keep_of_annotations(AllocatorRef, std::string_view text, std::string_view, bool, OfReading* out) {
  *out = OfReading{};
  out->text = text;
  return ErrorCode::Ok;
}

void add_read_time(uint64_t nanoseconds) { compile_stats().read_nanoseconds += nanoseconds; }

void add_parse_time(uint64_t nanoseconds) { compile_stats().parse_nanoseconds += nanoseconds; }

// Entries follow the field order of `FrontEndHooks`; the two time slots share a signature, so
// swapping them would still compile.
constexpr FrontEndHooks kPassThrough{keep_blocks, keep_parsed,   keep_declaration,   keep_literals,
                                     drop_note,   add_read_time, add_parse_time,     keep_of_annotations};

}  // namespace

namespace {
std::atomic<uint64_t> g_last_load_number{0};
thread_local uint64_t t_load_number = 0;
}  // namespace

uint64_t begin_load_number() {
  // `fetch_add` gives the old value: the first load gets 0 + 1 = 1, keeping 0 for "none yet".
  t_load_number = g_last_load_number.fetch_add(1) + 1;
  return t_load_number;
}

uint64_t current_load_number() { return t_load_number; }

FrontEndHooks& front_end_hooks() {
  static FrontEndHooks hooks = kPassThrough;
  return hooks;
}

void reset_front_end_hooks() { front_end_hooks() = kPassThrough; }

}  // namespace vesk
