// A growable byte buffer on the run-time heap, for texts built a part at a time
// (display forms, messages). Running out of memory stops the process ("oom").
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

class TextBuilder {
 public:
  TextBuilder() = default;
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  ~TextBuilder();

  void append(std::string_view bytes);
  void push(char c) { append(std::string_view(&c, 1)); }
  std::string_view view() const { return std::string_view(data_, size_); }
  uint64_t size() const { return size_; }
  void clear() { size_ = 0; }
  // A new text (count 0) holding the bytes built so far.
  TextHeader* to_text() const;

 private:
  char* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace vesk
