// Programs assembled by hand for tests of the virtual machine: code with its
// per-instruction tables, a pool of static constants, an allocator that
// counts the blocks still live, and the step that points a VmState at them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/allocator.h"
#include "runtime/value.h"
#include "vm/opcodes.h"
#include "vm/vm.h"
#include "vm/vm_state.h"

namespace vesk::testing {

// An allocator over malloc that counts live blocks, so a test can show that
// a run gave every block back.
struct CountingHeap {
  int64_t live = 0;

  AllocatorRef allocator() { return AllocatorRef{this, &kHooks}; }

 private:
  static void* alloc(void* heap, uint64_t length, uint8_t, uintptr_t) {
    ++static_cast<CountingHeap*>(heap)->live;
    return std::malloc(length);
  }
  static bool resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
  static void* remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
  static void free(void* heap, void* block, uint64_t, uint8_t, uintptr_t) {
    --static_cast<CountingHeap*>(heap)->live;
    std::free(block);
  }
  static constexpr AllocatorHooks kHooks = {alloc, resize, remap, free};
};

// Code under construction with the tables the machine reads beside it.
// Function 0 is "@@main" at instruction 0 with a frame of 200 registers.
struct HandProgram {
  std::vector<Instruction> code;
  std::vector<uint32_t> lines;
  std::vector<uint16_t> files;
  std::vector<uint32_t> fn_of;
  std::vector<std::string_view> fn_names{"@@main"};
  std::vector<uint32_t> fn_entry{0};
  std::vector<uint8_t> fn_frame{200};
  std::vector<uint8_t> fn_method{0};
  std::vector<uint8_t> fn_nparams{0xFF};  // 0xFF: any number of arguments
  std::vector<std::string_view> file_names{"main.zuze"};
  std::vector<std::string_view> names;
  std::vector<int32_t> name_fn;  // per name: the function it calls, or -1
  uint32_t fn = 0;               // the function new instructions belong to
  uint32_t line = 0;             // 0: an instruction's line is its number from 1
  uint16_t file = 0;

  uint32_t emit(Opcode op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, int32_t d = 0) {
    code.push_back(make_instruction(op, a, b, c, d));
    lines.push_back(line != 0 ? line : static_cast<uint32_t>(code.size()));
    files.push_back(file);
    fn_of.push_back(fn);
    return static_cast<uint32_t>(code.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(code.size()); }

  // Starts a function at the next instruction; returns its index.
  uint32_t function(std::string_view name, uint8_t frame, uint8_t params = 0xFF) {
    fn_names.push_back(name);
    fn_entry.push_back(here());
    fn_frame.push_back(frame);
    fn_method.push_back(0);
    fn_nparams.push_back(params);
    fn = static_cast<uint32_t>(fn_names.size() - 1);
    return fn;
  }

  // Adds a name (calling `function`, or none); returns its id.
  int32_t name(std::string_view n, int32_t function = -1) {
    while (name_fn.size() < names.size()) name_fn.push_back(-1);
    names.push_back(n);
    name_fn.push_back(function);
    return static_cast<int32_t>(names.size() - 1);
  }

  // A try into `reg` around one instruction that may fail; the code goes on
  // after it either way.
  void guarded(uint8_t reg, Opcode op, uint8_t a, uint8_t b, uint8_t c, int32_t d) {
    emit(Opcode::ptry, reg, 0, 0, static_cast<int32_t>(here() + 3));
    emit(op, a, b, c, d);
    emit(Opcode::jmp, 0, 0, 0, static_cast<int32_t>(here() + 1));
  }
};

// Constants for the pool: static texts (never counted, never freed) and
// numbers. Entries keep their addresses while more are added.
struct KonstTable {
  std::vector<Value> items;
  std::deque<std::string> bytes;
  std::deque<TextHeader> headers;

  int32_t text(std::string_view s) {
    std::string& kept = bytes.emplace_back(s);
    TextHeader& header = headers.emplace_back(TextHeader{reinterpret_cast<uint8_t*>(kept.data()),
                                                         static_cast<uint32_t>(s.size()), kStaticTextCount, 0, 0});
    return number(make_text(&header));
  }
  int32_t number(Value v) {
    items.push_back(v);
    return static_cast<int32_t>(items.size() - 1);
  }
  // Makes these the running program's constant pool.
  void publish() {
    konst_pool().items = items.data();
    konst_pool().count = items.size();
  }
};

// Points `vm` (made by init_vm_state) at the program's code and tables.
inline void install_program(VmState& vm, HandProgram& p) {
  vm.code = p.code.data();
  vm.code_length = p.code.size();
  vm.line_of = {p.lines.data(), p.lines.size()};
  vm.file_of = {p.files.data(), p.files.size()};
  vm.fn_of = {p.fn_of.data(), p.fn_of.size()};
  vm.fn_names = {p.fn_names.data(), p.fn_names.size()};
  vm.fn_entry = {p.fn_entry.data(), p.fn_entry.size()};
  vm.fn_frame = {p.fn_frame.data(), p.fn_frame.size()};
  vm.fn_method = {p.fn_method.data(), p.fn_method.size()};
  vm.fn_nparams = {p.fn_nparams.data(), p.fn_nparams.size()};
  vm.file_names = {p.file_names.data(), p.file_names.size()};
  vm.names = {p.names.data(), p.names.size()};
  vm.name_fn = {p.name_fn.data(), p.name_fn.size()};
  vm.top_fn = 0;
}

}  // namespace vesk::testing
