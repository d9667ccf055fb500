// Joining texts into one text of the builder's memory.
#include "compiler/text_join.h"

#include <cstring>

namespace vesk {

Text join_texts(AllocatorRef a, std::initializer_list<Text> parts) {
  uint64_t total = 0;
  for (Text p : parts) total += p.size();
  char* out = static_cast<char*>(a.alloc(total == 0 ? 1 : total, 0));
  if (out == nullptr) return Text();
  uint64_t k = 0;
  for (Text p : parts) {
    if (!p.empty()) std::memcpy(out + k, p.data(), p.size());
    k += p.size();
  }
  return Text(out, total);
}

}  // namespace vesk
