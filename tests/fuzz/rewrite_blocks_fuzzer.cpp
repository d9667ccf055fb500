// libFuzzer entry: run the Vantra block rewriter on any bytes, as a file and
// as eval text. Bad input must never crash or read outside the text, and a
// rewrite must keep its promises: the new text is the input plus the bytes
// its position table lists, the table's entries lie inside the input in
// ascending order, every other change keeps its length, and no line moves.
// Everything the rewriter allocated is given back or handed to the caller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "front/vantra/vantra.h"

namespace {

int64_t g_live = 0;

const vesk::AllocatorHooks kCountingHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* {
      ++g_live;
      return std::malloc(length ? length : 1);
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) {
      --g_live;
      std::free(block);
    },
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "rewrite_blocks: %s\n", what);
  std::abort();
}

uint64_t line_feeds(std::string_view text) {
  uint64_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// The bytes a same-length replacement may leave: "}", "?", "or", ",",
// "class" and spaces.
bool is_replacement_byte(char c) {
  return c == ' ' || c == '}' || c == '?' || c == 'o' || c == 'r' || c == ',' || c == 'c' || c == 'l' ||
         c == 'a' || c == 's';
}

void check(std::string_view input, std::string_view path) {
  vesk::AllocatorRef heap{nullptr, &kCountingHooks};
  vesk::BlockRewrite r;
  if (vesk::rewrite_blocks(heap, input, path, &r) != vesk::ErrorCode::Ok) fail("error without running out of memory");
  if (!r.rewritten) {
    if (!r.text.empty() || r.positions.count != 0) fail("a text left as written came with a result");
    if (g_live != 0) fail("memory kept after a text left as written");
    return;
  }
  uint64_t inserted = 0;
  for (uint64_t i = 0; i < r.positions.count; ++i) {
    const vesk::PositionEntry& e = r.positions.items[i];
    if (e.position > input.size()) fail("an insertion outside the input");
    if (i > 0 && e.position <= r.positions.items[i - 1].position) fail("insertions out of order");
    inserted += e.length;
  }
  if (r.text.size() != input.size() + inserted) fail("new length is not the input's plus the insertions");
  if (line_feeds(r.text) != line_feeds(input)) fail("a line moved");
  // Without the insertions, the new text differs from the input only by
  // same-length replacements.
  uint64_t from = 0;
  uint64_t at = 0;
  for (uint64_t i = 0; i <= r.positions.count; ++i) {
    uint64_t stop = i < r.positions.count ? r.positions.items[i].position : input.size();
    for (; from < stop; ++from, ++at) {
      if (r.text[at] != input[from] && !is_replacement_byte(r.text[at])) fail("a byte changed into something else");
    }
    if (i < r.positions.count) {
      if (r.text.substr(at, 2) != " {") fail("an insertion is not \" {\"");
      at += r.positions.items[i].length;
    }
  }
  heap.free(const_cast<char*>(r.text.data()), r.text.size(), 0);
  if (r.positions.count) {
    heap.free(const_cast<vesk::PositionEntry*>(r.positions.items), r.positions.count * sizeof(vesk::PositionEntry),
              2);
  }
  if (g_live != 0) fail("memory kept beyond the result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, "fuzz.vesk");
  check(text, "eval");
  return 0;
}
