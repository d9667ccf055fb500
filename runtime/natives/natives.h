// Natives: compiled functions outside the program, called by name.
//
// Two kinds exist: the eleven built-in natives registered at start-up (the
// HTTP listener and the system-command natives) and those of native
// libraries loaded with `LoadLib`. Both take and give `NativeValue`s
// (vnt_abi.h), the binary interface a library is written against. The
// trade-off: one flat C interface with a 16-byte value record and a table of
// 15 host functions, so libraries need no header of the host beyond
// vnt_abi.h, at the price of copying texts at the boundary.
//
//   runtime/natives/vnt_abi.h          NativeValue, NativeApi, NativeFunction (plain C)
//   runtime/natives_registry.h         the NativesRegistry and name lookup
//   runtime/natives/native_api.h       the host table, value conversions, LoadLib
//   runtime/natives/native_call.h      calling a native by the ncall instruction, its trace lines
//   runtime/natives/handle_table.h     handles in place of a library's pointers
//   runtime/natives/system_commands.h  `system`, invocations, systemcmd/systemrun/shutdown
//   runtime/natives/http_natives.h     the HTTP listener natives (http_request.h: reading requests)
//   runtime/natives/page_server.h      web_serve, web_wait, web_bye, web_done
#pragma once

#include "runtime/natives/handle_table.h"
#include "runtime/natives/http_natives.h"
#include "runtime/natives/native_api.h"
#include "runtime/natives/native_call.h"
#include "runtime/natives/page_server.h"
#include "runtime/natives/system_commands.h"
#include "runtime/natives/vnt_abi.h"
#include "runtime/natives_registry.h"
