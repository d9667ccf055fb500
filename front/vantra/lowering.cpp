// The lowering driver (placeholder: keeps the first parse).
#include "front/vantra/vantra.h"

namespace vesk {

LiftStatistics lift_statistics() { return LiftStatistics{}; }

ErrorCode lower_dialect_file(AllocatorRef, TSParser*, ParsedSource*, std::string_view, std::string_view,
                             PositionTable, bool) {
  return ErrorCode::Ok;
}

void install_vantra_front_end() {
  FrontEndHooks& hooks = front_end_hooks();
  hooks.rewrite_blocks = rewrite_blocks;
  hooks.lower_dialect_file = lower_dialect_file;
}

}  // namespace vesk
