// `vesk fmt`: the formatter runs before anything is loaded.
#include "driver/commands.h"
#include "fmt/fmt_command.h"

namespace vesk {

ErrorCode fmt_road(CommandContext& context) {
  // The words after `fmt`; the driver prints the general usage when there is none.
  uint32_t first = 2;
  uint32_t count = context.count > first ? context.count - first : 0;
  context.exit_status = fmt_command(context.args + first, count);
  return ErrorCode::Ok;
}

}  // namespace vesk
