// The page server builtins: a minimal server on 127.0.0.1 for one user at a
// browser. Every request is answered with the program's HTML page until the
// user submits a form; the form's fields are decoded and returned.
//
// Separate from the HTTP listener natives; both may listen at once. A POST
// is taken as the form only when its Origin header, if present, names this
// server, so another site cannot submit forms to it; such a POST gets 403.
// A POST with a Transfer-Encoding gets 501: its body is not decoded, and read
// as it came it would give wrong fields.
// Each read waits at most 10 seconds and a whole request at most 30, and each
// reply is sent within 30 seconds (the client is dropped then), so a client
// that is silent, slow or does not read cannot hold it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value.h"

namespace vesk {

inline constexpr uint64_t kPageRequestBuffer = 262144;  // bytes of the request buffer
inline constexpr uint64_t kPageDecodeBuffer = 262144;   // bytes of decoded names and values
inline constexpr uint32_t kPageFormFields = 512;        // fields kept of one form

inline constexpr std::string_view kPageReply303 =
    "HTTP/1.1 303 See Other\r\nLocation: /\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kPageReply403 =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kPageReply501 =
    "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// `web_serve`: starts listening at the port (clamped to 0..65535; 0 lets the
// system choose). Returns 1 when listening (also when it already was), 0 when
// it could not listen, and the chosen port when asked for port 0.
int64_t web_serve(int64_t port);

// `web_wait`: answers requests with the page until a form arrives; returns a
// new list (count 0) of [name, value] text pairs, empty when nothing was
// submitted or the server is not listening.
Value web_wait(std::string_view page);

// `web_bye`: answers one more request with the page, then stops listening.
void web_bye(std::string_view page);

// `web_done`: stops listening.
void web_done();

// One decoded form field, as offsets into the decode buffer.
struct FormField {
  uint64_t name_start, name_end, value_start, value_end;
};

// Splits and decodes a form body into `decoded` (at most kPageDecodeBuffer
// bytes) and `fields` (at most kPageFormFields); returns the field count.
uint32_t decode_form(std::string_view body, char* decoded, FormField* fields);

// The port the server listens on, 0 when not listening (for tests).
uint16_t page_server_port();

}  // namespace vesk
