// Stand-in for the court's entry (forge/court.h), until the court joins the
// forge folder: the same declaration, a pass-through behind it. Remove this
// file and forge_court_standin.cpp when forge/court.h arrives.
#pragma once

#include <string_view>

#include "front/front_end_hooks.h"

namespace vesk {

ErrorCode judge_literals(AllocatorRef allocator, std::string_view path, std::string_view text,
                         std::string_view folder, bool is_main, JudgeOutcome* out);

}  // namespace vesk
