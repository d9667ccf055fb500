// Facts about the running process.
#pragma once

#include <string_view>

namespace vesk {

// The folder of the running executable (its real path up to the last "/"),
// or "." when it cannot be found. Computed once and kept for the process.
std::string_view exe_folder();

}  // namespace vesk
