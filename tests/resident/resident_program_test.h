// What the resident unit tests share: a fixture that gives each test a
// resident program of its own (a machine, a parser, a scratch folder for the
// files it admits) and puts the process-wide resident state back afterwards,
// and an allocator that fails from a chosen request on.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/allocator.h"
#include "resident/resident.h"
#include "resident/resident_internal.h"
#include "vm/vm.h"

namespace vesk {

class ResidentProgramTest : public ::testing::Test {
 protected:
  // `folder` names the scratch folder (the process id is added); `checks`
  // turns the self-checks on for the test.
  ResidentProgramTest(std::string folder, bool checks) : folder_name_(std::move(folder)), checks_(checks) {}

  void SetUp() override {
    install_vantra_front_end();
    folder_ = std::filesystem::temp_directory_path() / (folder_name_ + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    parser_ = ts_parser_new();
    ts_parser_set_language(parser_, tree_sitter_zuze());
    init_vm_state(vm_, runtime_allocator(), 0);
    resident_state().vm = &vm_;
    resident_state().parser = parser_;
    set_resident_check_for_testing(checks_);
  }
  void TearDown() override {
    set_resident_check_for_testing(false);
    destroy_vm_state(vm_);
    end_resident_program();
    ResidentState& s = resident_state();
    s.admitted_count = s.refused_count = s.stopped_count = s.code_count = s.released_count = 0;
    s.unreleasable_reason = std::string_view();
    s.replaced_any = 0;
    s.instruction_count = s.constant_count = s.function_count = 0;
    s.compaction_count = 0;
    s.compaction_threshold = kCompactionFloor;
    ts_parser_delete(parser_);
    std::filesystem::remove_all(folder_);
  }
  // Writes a file into the scratch folder; its path.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path folder_;
  TSParser* parser_ = nullptr;
  VmState vm_;

 private:
  std::string folder_name_;
  bool checks_;
};

// An allocator that fails every request from the `fail_at`th on (counted
// from when it was armed) and passes the rest to `inner`.
struct FailingAllocator {
  AllocatorRef inner;
  uint64_t count = 0;
  uint64_t fail_at = 0;
  static void* alloc(void* c, uint64_t n, uint8_t a, uintptr_t) {
    auto* self = static_cast<FailingAllocator*>(c);
    if (++self->count >= self->fail_at) return nullptr;
    return self->inner.alloc(n, a);
  }
  static bool resize(void* c, void* p, uint64_t n, uint8_t a, uint64_t m, uintptr_t) {
    return static_cast<FailingAllocator*>(c)->inner.resize(p, n, m, a);
  }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* c, void* p, uint64_t n, uint8_t a, uintptr_t) {
    static_cast<FailingAllocator*>(c)->inner.free(p, n, a);
  }
};
inline constexpr AllocatorHooks kFailingHooks = {FailingAllocator::alloc, FailingAllocator::resize,
                                                 FailingAllocator::remap, FailingAllocator::free};

}  // namespace vesk
