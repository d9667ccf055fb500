// What the site reports share: the partial compile they read the program's
// tables from, and the explicit-stack helpers of their tree walks.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/list.h"
#include "compiler/program_records.h"
#include "front/load_program.h"
#include "front/source_node.h"
#include "platform/arena.h"
#include "platform/errors.h"

namespace vesk {

// A program under construction in an arena of its own over the caller's
// allocator, compiled as far as a report needs.
struct SiteCompile {
  Arena arena;
  ProgramBuilder builder;
};

// Clears the thread's record of the last refusal, makes the builder over a
// fresh arena and runs the front end of every file in load order and the
// class pass; with `bodies`, then compiles every function body once
// (refused statements are no failure). Fails with the first step's error;
// call end_site_compile in any case.
ErrorCode start_site_compile(SiteCompile& compile, AllocatorRef caller, const LoadedFile* files, uint32_t count,
                             bool bodies);

// Releases what the compile holds (re-read trees, the arena). After a
// failure (`error` not Ok) the compile's first refusal is kept, copied into
// `caller`'s memory, for the compile-failure message.
void end_site_compile(SiteCompile& compile, AllocatorRef caller, ErrorCode error);

// Whether `text` lies inside the source text of one of the loaded files.
bool lies_in_loaded_source(const LoadedFile* files, uint32_t count, std::string_view text);

// Pushes the named children of `node` from index `from` on onto `stack`
// (as `make(child)`) so that they pop in source order: read forward with a
// tree cursor, then the pushed run is reversed. Fails only with OutOfMemory.
template <typename T, typename Make>
ErrorCode push_named_children_from(List<T>& stack, AllocatorRef allocator, const SourceNode& node, uint32_t from,
                                   Make&& make) {
  const uint64_t first = stack.count;
  uint32_t index = 0;
  for (SourceNode child : named_children(node)) {
    if (index++ < from) continue;
    if (!stack.push(allocator, make(child))) return ErrorCode::OutOfMemory;
  }
  for (uint64_t i = first, j = stack.count; i + 1 < j; ++i, --j) {
    T held = stack.items[i];
    stack.items[i] = stack.items[j - 1];
    stack.items[j - 1] = held;
  }
  return ErrorCode::Ok;
}

// Copies `list` into an array of exactly its length from `allocator`
// (nullptr for an empty list). Fails only with OutOfMemory.
template <typename T>
ErrorCode copy_out_list(const List<T>& list, AllocatorRef allocator, T** items) {
  *items = nullptr;
  if (list.count == 0) return ErrorCode::Ok;
  auto* copy = static_cast<T*>(allocator.alloc(list.count * sizeof(T), 3));
  if (copy == nullptr) return ErrorCode::OutOfMemory;
  for (uint64_t i = 0; i < list.count; ++i) copy[i] = list.items[i];
  *items = copy;
  return ErrorCode::Ok;
}

}  // namespace vesk
