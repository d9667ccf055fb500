// Test helpers for the loader's unit tests: a heap allocator that frees every
// block it gave out when it goes away (and can be told to run out), and a
// scratch folder that is removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "platform/allocator.h"

namespace vesk::testing {

class HeapAllocator {
 public:
  HeapAllocator() = default;
  HeapAllocator(const HeapAllocator&) = delete;
  HeapAllocator& operator=(const HeapAllocator&) = delete;
  ~HeapAllocator() {
    for (auto& [block, length] : live_) std::free(block);
  }

  AllocatorRef ref() { return AllocatorRef{this, &kHooks}; }
  // Allocations fail once `n` more have succeeded.
  void fail_after(int n) { budget_ = n; }
  size_t live_blocks() const { return live_.size(); }

 private:
  static void* alloc(void* context, uint64_t length, uint8_t, uintptr_t) {
    auto* self = static_cast<HeapAllocator*>(context);
    if (self->budget_ == 0) return nullptr;
    if (self->budget_ > 0) --self->budget_;
    void* block = std::malloc(length ? length : 1);
    if (block) self->live_[block] = length;
    return block;
  }
  static bool resize(void*, void*, uint64_t length, uint8_t, uint64_t new_length, uintptr_t) {
    return new_length <= length;
  }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* context, void* block, uint64_t, uint8_t, uintptr_t) {
    auto* self = static_cast<HeapAllocator*>(context);
    self->live_.erase(block);
    std::free(block);
  }
  static constexpr AllocatorHooks kHooks{alloc, resize, remap, free};

  std::unordered_map<void*, uint64_t> live_;
  int budget_ = -1;
};

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-loader-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::filesystem::canonical(made) : std::filesystem::path();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `text` to `relative` under the folder, making folders on the way.
  std::string write(const std::string& relative, const std::string& text) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
    return target.string();
  }

 private:
  std::filesystem::path path_;
};

// Runs a block with the current folder changed, putting it back afterwards.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

}  // namespace vesk::testing
