// The HTTP listener natives: a program serves HTTP/1.1 requests on
// 127.0.0.1, one at a time, through eight built-in natives.
//
// One listener per process. `vnt_http_next` accepts a connection and reads a
// whole request (http_request.h); the accessors copy its parts into one
// shared result buffer; `vnt_http_reply` answers and closes the connection,
// dropping a client that does not take the reply within the deadline (it
// then gives 0) so that the next client is served.
// A request left unanswered is answered 500 by the next `vnt_http_next`.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/natives/vnt_abi.h"

namespace vesk {

uint32_t vnt_http_listen(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_next(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_method(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_path(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_query(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_header(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_body(NativeValue* args, uint32_t count, NativeValue* result);
uint32_t vnt_http_reply(NativeValue* args, uint32_t count, NativeValue* result);

// The reason phrase of a reply's status ("Status" for codes without one).
std::string_view http_reason_phrase(int status);

// The port the listener is bound to, 0 when not listening (for tests).
uint16_t http_listener_port();

}  // namespace vesk
