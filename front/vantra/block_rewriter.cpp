// The block rewriter (placeholder: leaves every text as written).
#include "front/vantra/vantra.h"

namespace vesk {

ErrorCode rewrite_blocks(AllocatorRef, std::string_view text, std::string_view, BlockRewrite* out) {
  *out = BlockRewrite{text, {}, false};
  return ErrorCode::Ok;
}

uint32_t scan_word_list(std::string_view, uint32_t, uint32_t end) { return end; }

}  // namespace vesk
