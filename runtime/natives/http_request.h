// Reading one HTTP/1.1 request from a connection, and the pieces of it that
// the HTTP listener natives hand to the program.
//
// The head must end within 64 MiB and a body may announce at most 64 MiB.
// Each read waits at most 10 seconds and the whole request at most 30: a
// client that sends too slowly, or nothing, never holds the listener longer.
// A request that never reaches the program is answered here when an answer
// helps the client: 413 for a head or body over the limit, 400 for a
// Content-Length that cannot be read or a body shorter than it announced,
// 421 for a Host header that does not name this listener, 501 for a
// Transfer-Encoding (no transfer coding is decoded here, so the body could not
// be read as sent).
//
// Every reply, the program's included, is sent within a deadline as long as a
// whole request may take: a client that does not read it is dropped then.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/byte_buffer.h"

namespace vesk {

inline constexpr uint64_t kHttpHeadLimit = 67108864;      // bytes of a head, "\r\n\r\n" not found within
inline constexpr uint64_t kHttpBodyLimit = 67108864;      // largest Content-Length
inline constexpr uint64_t kHttpReadSize = 16384;          // bytes asked of one read
inline constexpr int64_t kHttpReadTimeoutMs = 10000;      // one read
inline constexpr int64_t kHttpRequestDeadlineMs = 30000;  // the whole request

// The fixed replies.
inline constexpr std::string_view kHttpReply500 =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpReply413 =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpReply400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpReply421 =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpReply501 =
    "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A part of the request buffer.
struct Slice64 {
  uint64_t start = 0;
  uint64_t length = 0;
};

// The parts of a request that was read whole.
struct HttpRequestParts {
  uint64_t head_end = 0;  // position of the head's "\r\n\r\n"
  Slice64 method, path, query, body;
  bool root_path = false;  // the request line had no target: the path is "/"
};

// The value of header `name` in a head (the request line first, then header
// lines split at "\r\n"): the first line whose name, with spaces trimmed,
// equals `name` ignoring ASCII case; the value with spaces and tabs trimmed.
std::optional<std::string_view> parse_http_head(std::string_view head, std::string_view name);

// Splits the request line of `buffer` (up to its first "\r\n") into method,
// path and query (no space: the whole line is the method, the path "/").
void split_request_line(std::string_view buffer, HttpRequestParts& parts);

// Whether a Host value names the loopback listener at `port`:
// "127.0.0.1:<port>" or "localhost:<port>" (ASCII case ignored); the port may
// be left out only when it is 80.
bool host_names_listener(std::string_view host, uint16_t port);

// What became of one connection.
enum class RequestOutcome {
  Ready,    // the request is in the buffer and `parts`
  Dropped,  // nothing for the program (the connection was answered or is silent); close it
};

// Reads one request from `connection` into `buffer` (emptied first).
// Answers 413/400/421/501 itself as the file comment says.
RequestOutcome read_http_request(int connection, uint16_t port, ByteBuffer& buffer, HttpRequestParts& parts);

// For tests: shorter limits of one read and of a whole request or reply (the
// page server's too); (0, 0) restores the usual ones.
void set_http_time_limits_for_tests(int64_t read_ms, int64_t request_ms);
// The deadline (a `monotonic_ms` time) of a request or reply that starts now.
int64_t http_deadline_from_now();
// One read of at most `capacity` bytes that waits at most one read's limit and
// never past `deadline`: the count read, 0 when the peer closed, -1 on failure
// (a time-out included).
int64_t http_receive(int connection, char* into, uint64_t capacity, int64_t deadline);

}  // namespace vesk
