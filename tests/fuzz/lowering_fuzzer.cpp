// libFuzzer entry: any bytes, read as a Ziri file and as a Vantra file, go
// through the whole lowering (block rewrite, within/using, catch and not
// lifts with their re-parses). Bad input must never crash or hang, the
// position table must stay ascending, and taking every inserted stretch out
// of the lowered text must give back the text as read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "front/front.h"
#include "front/vantra/vantra.h"

namespace {

// Blocks handed out during one input, freed together at its end (the passes
// leave their texts and tables to the caller's arena).
struct Blocks {
  void* items[4096];
  int count = 0;
  bool overflow = false;
};
Blocks blocks;

const vesk::AllocatorHooks kKeptHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* {
      if (blocks.count == 4096) {
        blocks.overflow = true;
        return nullptr;
      }
      void* p = std::malloc(length ? length : 1);
      if (p) blocks.items[blocks.count++] = p;
      return p;
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) {
      for (int i = blocks.count; i-- > 0;) {
        if (blocks.items[i] == block) {
          std::free(block);
          blocks.items[i] = blocks.items[--blocks.count];
          return;
        }
      }
    },
};

void free_blocks() {
  for (int i = 0; i < blocks.count; ++i) std::free(blocks.items[i]);
  blocks.count = 0;
}

void lower_as(TSParser* parser, std::string_view text, std::string_view path) {
  vesk::AllocatorRef kept{nullptr, &kKeptHooks};
  vesk::ParsedSource parsed = vesk::parse_zuze_source(kept, parser, text, path.ends_with(".vesk"));
  if (!parsed.parsed) return;
  // The text the first parse read (a Ziri copy has its keywords lowered).
  std::string_view read = parsed.text;
  if (vesk::lower_dialect_file(kept, parser, &parsed, parsed.text, path, vesk::PositionTable{}, false) !=
      vesk::ErrorCode::Ok) {
    if (parsed.tree) ts_tree_delete(parsed.tree);
    return;
  }
  const vesk::PositionEntry* table = parsed.positions;
  const uint64_t count = parsed.position_count;
  // Every entry maps inside the text as read and its stretch lies inside
  // the lowered text, in order.
  uint64_t sum = 0;
  uint64_t from = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0 && table[i].position < table[i - 1].position) std::abort();
    if (table[i].length == 0 || table[i].position > read.size()) std::abort();
    const uint64_t start = table[i].position + sum;
    if (start < from || start + table[i].length > parsed.text.size()) std::abort();
    from = start + table[i].length;
    sum += table[i].length;
  }
  // A Ziri file is only lifted: the stretches are all that was added, and
  // taking them out gives back the text as read. (The block rewriter of a
  // Vantra file may change more than it inserts.)
  if (!path.ends_with(".vesk")) {
    if (parsed.text.size() != read.size() + sum) std::abort();
    uint64_t at = 0;  // in the lowered text
    uint64_t same = 0;
    uint64_t before = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t start = table[i].position + before;
      if (std::memcmp(parsed.text.data() + at, read.data() + same, start - at) != 0) std::abort();
      same += start - at;
      at = start + table[i].length;
      before += table[i].length;
    }
    if (std::memcmp(parsed.text.data() + at, read.data() + same, parsed.text.size() - at) != 0) std::abort();
  }
  ts_tree_delete(parsed.tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_zuze());
    return made;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lower_as(parser, text, "fuzz.zuze");
  free_blocks();
  lower_as(parser, text, "fuzz.vesk");
  free_blocks();
  return 0;
}
