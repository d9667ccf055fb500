// libFuzzer entry: parse any bytes as Ziri (or Vantra) text, then dump the
// tree both ways and walk it with the tree helpers. Bad input must never
// crash, hang or read outside the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "front/front.h"
#include "reports/dump.h"

namespace {

vesk::ErrorCode discard(vesk::Writer& writer, const char*, uint64_t) {
  writer.end = 0;
  return vesk::ErrorCode::Ok;
}

const vesk::WriterHooks kDiscardHooks = {discard};

const vesk::AllocatorHooks kHeapHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* { return std::malloc(length ? length : 1); },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); },
};

// Visits every node with the helpers every walker uses.
void walk(const vesk::SourceNode& root) {
  TSTreeCursor cursor = ts_tree_cursor_new(root.node);
  for (;;) {
    vesk::SourceNode node{ts_tree_cursor_current_node(&cursor), root.source};
    (void)vesk::node_type_name(node);
    (void)vesk::node_text(node);
    (void)vesk::first_token_child_type(node);
    (void)vesk::block_ends_with_end(node);
    (void)vesk::source_node_named_child(node, 0);
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_zuze());
    return made;
  }();
  // The first byte chooses Vantra (verbatim) or Ziri (keywords lowered).
  bool verbatim = size > 0 && (data[0] & 1);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::AllocatorRef heap{nullptr, &kHeapHooks};
  vesk::ParsedSource parsed = vesk::parse_zuze_source(heap, parser, text, verbatim);
  if (!parsed.parsed) return 0;

  char buffer[4096];
  vesk::Writer out;
  out.hooks = &kDiscardHooks;
  out.buffer = buffer;
  out.capacity = sizeof buffer;
  TSNode root = ts_tree_root_node(parsed.tree);
  vesk::write_dump_document(out, "fuzz.zuze", text, parsed.tree);
  vesk::print_tree_outline({root, text}, 0, out, text);
  walk({root, parsed.text});
  vesk::release_parsed_source(heap, parsed, text);
  return 0;
}
