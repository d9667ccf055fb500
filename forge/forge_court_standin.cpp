/*
 * Answers each request with Ok and the given text, without looking into it.
 */
#include "forge/forge_court_standin.h"

namespace vesk {

ErrorCode judge_literals(AllocatorRef, std::string_view, std::string_view text, std::string_view, bool,
                         JudgeOutcome* out) {
  *out = JudgeOutcome{};
  out->text = text;
  return ErrorCode::Ok;
}

}  // namespace vesk
