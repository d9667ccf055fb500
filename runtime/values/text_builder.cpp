/*
 * Keeps the bytes in one heap block that doubles when full, so many small appends cause few
 * reallocations, and copies them out as a text.
 */
#include "runtime/values/text_builder.h"

#include <cstring>

#include "runtime/environment.h"
#include "runtime/values/heap.h"

namespace vesk {

TextBuilder::~TextBuilder() {
  if (data_ != nullptr) runtime_free(data_, capacity_, kAlignBytes);
}

void TextBuilder::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // From an empty buffer, 200 bytes step through 64 and 128 to 256.
    uint64_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    while (capacity < size_ + bytes.size()) capacity *= 2;
    data_ = static_cast<char*>(data_ == nullptr ? runtime_alloc(capacity, kAlignBytes)
                                                : runtime_realloc(data_, capacity_, capacity, kAlignBytes));
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

TextHeader* TextBuilder::to_text() const { return new_text(data_, size_); }

}  // namespace vesk
