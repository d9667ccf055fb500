// Helpers of the checker's unit tests: texts parsed as a named file, walks
// over every node, and an allocator that can be told to fail.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "check/findings.h"
#include "front/parse_source.h"
#include "front/source_node.h"
#include "grammar/language.h"
#include "platform/allocator.h"

namespace vesk::test {

// A C-heap allocator that counts its live blocks and fails the request
// numbered `fail_at` (1 = the first) and every later one; 0: never.
struct FailingHeap {
  uint64_t requests = 0;
  uint64_t fail_at = 0;
  int64_t live = 0;

  AllocatorRef ref() { return AllocatorRef{this, &kHooks}; }

  static void* alloc(void* context, uint64_t length, uint8_t, uintptr_t) {
    auto* heap = static_cast<FailingHeap*>(context);
    ++heap->requests;
    if (heap->fail_at != 0 && heap->requests >= heap->fail_at) return nullptr;
    ++heap->live;
    return std::malloc(length == 0 ? 1 : length);
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* context, void* block, uint64_t, uint8_t, uintptr_t) {
    if (block == nullptr) return;
    --static_cast<FailingHeap*>(context)->live;
    std::free(block);
  }
  static constexpr AllocatorHooks kHooks = {alloc, resize, remap, free};
};

// A text parsed as the file `name` (a ".vesk" name parses verbatim, as the
// dialect's text; no rewriting happens here).
struct ParsedFile {
  std::string name;
  std::string text;
  FailingHeap heap;
  TSParser* parser = nullptr;
  ParsedSource parsed;

  ParsedFile(std::string file_name, std::string source) : name(std::move(file_name)), text(std::move(source)) {
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    bool verbatim = name.size() >= 5 && name.compare(name.size() - 5, 5, ".vesk") == 0;
    parsed = parse_zuze_source(heap.ref(), parser, text, verbatim);
  }
  ~ParsedFile() {
    release_parsed_source(heap.ref(), parsed, text);
    ts_parser_delete(parser);
  }
  ParsedFile(const ParsedFile&) = delete;
  ParsedFile& operator=(const ParsedFile&) = delete;

  SourceNode root() const { return SourceNode{ts_tree_root_node(parsed.tree), parsed.text}; }
};

// Every node below and including `root`, anonymous tokens too, in pre-order,
// read with one tree cursor.
inline std::vector<SourceNode> all_nodes_in_order(const SourceNode& root) {
  std::vector<SourceNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  for (;;) {
    out.push_back(SourceNode{ts_tree_cursor_current_node(&cursor), root.source});
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return out;
      }
    }
  }
}

// A finding as the tests compare it.
struct SeenFinding {
  std::string rule;
  Severity severity;
  uint32_t line;
  uint32_t column;
  std::string message;
  bool operator==(const SeenFinding&) const = default;
};

inline std::vector<SeenFinding> seen(const FindingsList& list) {
  std::vector<SeenFinding> out;
  for (uint64_t i = 0; i < list.count; ++i) {
    const Finding& f = list.items[i];
    out.push_back({std::string(f.rule), f.severity, f.line, f.column, std::string(f.message)});
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const SeenFinding& f) {
  return os << f.rule << " " << severity_name(f.severity) << " " << f.line << ":" << f.column << " " << f.message;
}

}  // namespace vesk::test
