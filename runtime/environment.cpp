// Settings, hooks, run-time memory and the error record of the run time.
#include "runtime/environment.h"

#include <cstring>

#include "platform/panic.h"
#include "platform/stderr_lock.h"
#include "platform/stdout_buffer.h"
#include "runtime/runtime_error.h"

namespace vesk {

namespace {

void default_write_trace(std::string_view line) {
  // Program output still in the buffer goes out first, so the trace line appears after what was
  // printed before it. With no buffer made yet there is nothing to flush.
  if (stdout_buffer_created()) flush_stdout();
  write_stderr(line);
}

}  // namespace

RuntimeSettings& runtime_settings() {
  static RuntimeSettings settings;
  return settings;
}

RuntimeHooks& runtime_hooks() {
  // Built on first use with the trace writer already set; the other hooks stay as the struct
  // declares them until someone installs them through the returned reference.
  static RuntimeHooks hooks = [] {
    RuntimeHooks h;
    h.write_trace = default_write_trace;
    return h;
  }();
  return hooks;
}

void runtime_panic(const char* message) {
  auto hook = runtime_hooks().panic;
  if (hook != nullptr) hook(message);
  // Reached when no hook is set, and also when a hook returns, so callers can rely on this
  // function not coming back. The address passed on is that of the code that called runtime_panic.
  panic_hook(message, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void* runtime_alloc(uint64_t size, uint8_t log2_align) {
  void* block = runtime_allocator().alloc(size, log2_align);
  if (block == nullptr) runtime_panic("oom");
  return block;
}

void runtime_free(void* block, uint64_t size, uint8_t log2_align) {
  runtime_allocator().free(block, size, log2_align);
}

void* runtime_realloc(void* block, uint64_t size, uint64_t new_size, uint8_t log2_align) {
  AllocatorRef a = runtime_allocator();
  // The allocator's own remap is tried first. Only when it gives null is a new block taken, filled
  // and the old one freed, so callers must use the returned pointer in either case.
  if (void* moved = a.remap(block, size, new_size, log2_align)) return moved;
  void* fresh = runtime_alloc(new_size, log2_align);
  std::memcpy(fresh, block, size < new_size ? size : new_size);
  a.free(block, size, log2_align);
  return fresh;
}

// ---- RuntimeError ----------------------------------------------------------

std::string_view error_code_text(RuntimeErrorCode code) {
  static constexpr std::string_view texts[] = {
#define VESK_ERROR_TEXT(name, text) text,
      VESK_RUNTIME_ERROR_CODES(VESK_ERROR_TEXT)
#undef VESK_ERROR_TEXT
  };
  // The code's number is the index, so the texts must stay in the same order as the enum's values.
  return texts[static_cast<size_t>(code)];
}

// The message is kept by pointer and not copied, so it must outlive the error; clear does not free
// it.
RuntimeError RuntimeError::fixed(RuntimeErrorCode code, const char* message) {
  RuntimeError e;
  e.code_ = code;
  e.text_ = message;
  e.length_ = static_cast<uint32_t>(std::strlen(message));
  return e;
}

RuntimeError RuntimeError::built(RuntimeErrorCode code, std::initializer_list<std::string_view> parts) {
  uint64_t total = 0;
  for (std::string_view p : parts) total += p.size();
  // Capped so that the length fits its 32-bit field and the closing zero byte still has room;
  // parts past the cap are cut off.
  if (total > UINT32_MAX - 1) total = UINT32_MAX - 1;
  char* text = static_cast<char*>(runtime_alloc(total + 1, kAlignBytes));
  uint64_t at = 0;
  for (std::string_view p : parts) {
    uint64_t n = p.size() < total - at ? p.size() : total - at;
    std::memcpy(text + at, p.data(), n);
    at += n;
  }
  text[total] = 0;
  RuntimeError e;
  e.code_ = code;
  e.text_ = text;
  e.length_ = static_cast<uint32_t>(total);
  e.owned_ = true;
  return e;
}

void RuntimeError::clear() {
  // The size must equal the one built asked for, which is the length plus the zero byte. The
  // resets below make a second clear harmless.
  if (owned_) runtime_free(const_cast<char*>(text_), uint64_t(length_) + 1, kAlignBytes);
  code_ = RuntimeErrorCode::None;
  text_ = "";
  length_ = 0;
  owned_ = false;
}

}  // namespace vesk
