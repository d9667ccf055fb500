// The handlers of `dump`: the text outline (common path) and the JSON
// document (`dump --json`, before anything is loaded).
#pragma once

#include "driver/commands.h"

namespace vesk {

// `dump --json <file>`: reads the one file (at most 256 MiB), parses it and
// writes the "vesk-dump/1" document on standard output. An unreadable or
// unparsable file gives a note on standard error and exit status 1.
ErrorCode dump_json_command(CommandContext& context);

// `dump <file>`: "NOTE: tree contains errors" on standard error when the main
// file's tree has errors, then its outline on the report writer; status 0.
ErrorCode dump_command(CommandContext& context);

}  // namespace vesk
