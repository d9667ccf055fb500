// The spread of the UNUSABLE flag over callers, after the second compile.
#include "compiler/link/usable.h"

#include <cstring>

namespace vesk {

void propagate_unusable(ProgramBuilder& b) {
  uint64_t name_count = b.names.count == 0 ? 1 : b.names.count;
  auto* poisoned_names = static_cast<uint8_t*>(b.allocator.alloc(name_count, 0));
  if (poisoned_names == nullptr) return;
  uint64_t through_methods = 0;
  // Every pass marks at least one more function or ends the spread, so the
  // loop runs at most once per function (and once more).
  for (bool changed = true; changed;) {
    changed = false;
    std::memset(poisoned_names, 0, name_count);
    for (const FunctionRecord& f : b.functions) {
      if (f.is_method() && f.unusable && f.name_id < name_count) poisoned_names[f.name_id] = 1;
    }
    for (const CallPatch& p : b.call_patches) {
      if (b.functions[p.callee].unusable && !b.functions[p.caller].unusable) {
        b.functions[p.caller].unusable = 1;
        changed = true;
      }
    }
    for (FunctionRecord& f : b.functions) {
      if (f.unusable) continue;
      for (uint32_t c : f.direct_callees) {
        if (c < b.functions.count && b.functions[c].unusable) {
          f.unusable = 1;
          changed = true;
          break;
        }
      }
    }
    for (FunctionRecord& f : b.functions) {
      if (f.unusable) continue;
      for (uint16_t n : f.dispatch_names) {
        if (n < b.names.count && poisoned_names[n]) {
          f.unusable = 1;
          ++through_methods;
          changed = true;
          break;
        }
      }
    }
  }
  b.dispatch_poisoned = through_methods;
}

}  // namespace vesk
