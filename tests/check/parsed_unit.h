// Test helpers of the checker: texts parsed as a unit's files, and a heap
// that can be told to fail.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "check/name_set.h"
#include "front/load_program.h"
#include "front/parse_source.h"
#include "grammar/language.h"
#include "platform/allocator.h"

namespace vesk::check::test {

// A heap over the C heap that frees everything when it goes, counts its
// allocations, and fails the allocation `fail_at` (0-based) and every one
// after it when `fail_at` is not negative.
class FailingHeap {
 public:
  FailingHeap() = default;
  FailingHeap(const FailingHeap&) = delete;
  FailingHeap& operator=(const FailingHeap&) = delete;
  ~FailingHeap() {
    for (void* p : blocks_) std::free(p);
  }
  AllocatorRef ref() { return AllocatorRef{this, &kHooks}; }
  long long allocations = 0;
  long long fail_at = -1;

 private:
  static void* alloc(void* context, uint64_t length, uint8_t log2_align, uintptr_t) {
    auto* h = static_cast<FailingHeap*>(context);
    if (h->fail_at >= 0 && h->allocations >= h->fail_at) return nullptr;
    ++h->allocations;
    uint64_t align = uint64_t(1) << (log2_align < 4 ? 4 : log2_align);
    void* p = std::aligned_alloc(align, (length + align - 1) / align * align + align);
    if (p != nullptr) h->blocks_.push_back(p);
    return p;
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void*, void*, uint64_t, uint8_t, uintptr_t) {}
  static constexpr AllocatorHooks kHooks = {alloc, resize, remap, free};
  std::vector<void*> blocks_;
};

// One file of a unit: its name (a path ending in ".vesk" is parsed as
// written, others as Ziri text) and its text.
struct SourceFile {
  std::string name;
  std::string text;
};

// The files parsed, in the order given, as the loader hands them on.
class ParsedUnit {
 public:
  ParsedUnit(std::initializer_list<SourceFile> files) : ParsedUnit(std::vector<SourceFile>(files)) {}
  explicit ParsedUnit(std::vector<SourceFile> files) : files_(std::move(files)) {
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
    for (const SourceFile& f : files_) {
      bool verbatim = f.name.size() >= 5 && f.name.compare(f.name.size() - 5, 5, ".vesk") == 0;
      parsed_.push_back(parse_zuze_source(heap_.ref(), parser_, f.text, verbatim));
      const ParsedSource& p = parsed_.back();
      loaded_.push_back(LoadedFile{SourceNode{p.parsed ? ts_tree_root_node(p.tree) : TSNode{}, p.text}});
      paths_.push_back(f.name);
    }
  }
  ~ParsedUnit() {
    for (size_t i = 0; i < parsed_.size(); ++i) release_parsed_source(heap_.ref(), parsed_[i], files_[i].text);
    ts_parser_delete(parser_);
  }
  ParsedUnit(const ParsedUnit&) = delete;
  ParsedUnit& operator=(const ParsedUnit&) = delete;

  const LoadedFile* files() const { return loaded_.data(); }
  uint64_t count() const { return loaded_.size(); }
  const std::string_view* paths() const { return paths_.data(); }
  SourceNode root(size_t i = 0) const { return loaded_[i].root; }

 private:
  std::vector<SourceFile> files_;
  FailingHeap heap_;
  TSParser* parser_ = nullptr;
  std::vector<ParsedSource> parsed_;
  std::vector<LoadedFile> loaded_;
  std::vector<std::string_view> paths_;
};

// A set's names, sorted and joined with ","; table rows compare them.
inline std::string names_of(const NameSet& set) {
  std::vector<std::string> names;
  for (uint64_t i = 0; i < set.slot_count; ++i) {
    if (set.slots[i].key != nullptr) names.emplace_back(set.slots[i].key, set.slots[i].length);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

}  // namespace vesk::check::test
