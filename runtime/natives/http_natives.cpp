/*
 * Serves HTTP to the program one request at a time over a single listening socket. Listening opens
 * the socket, next waits until a request has been read whole and marks it pending, the getters
 * read parts of it, and reply answers it and closes its connection. All of this runs on shared
 * globals without a lock, so the calls belong on one thread. The natives return 1 for arguments
 * they refuse and 0 otherwise; outcomes such as a timeout or a failed send are told through the
 * result value.
 */
#include "runtime/natives/http_natives.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/byte_buffer.h"
#include "platform/socket.h"
#include "runtime/natives/http_request.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives_registry.h"

namespace vesk {

namespace {

struct HttpListener {
  int listen_fd = -1;
  bool listening = false;
  uint16_t port = 0;
  int connection = -1;  // the pending request's connection
  bool pending = false;
};

HttpListener g_listener;
ByteBuffer g_request;       // the pending request's bytes
// Holds offsets into the request bytes, so it has meaning only together with g_request and while a
// request is pending.
HttpRequestParts g_parts;   // and its parts
// A text result points into this buffer and lasts only until the next native that returns a text.
ByteBuffer g_text_result;   // every text result is copied here

constexpr int kListenBacklog = 128;
constexpr double kLongestWaitMs = 86400000;
constexpr uint64_t kLongestReplyType = 200;

// Closes the pending request's connection; `given_up`: its client did not
// take the whole reply, so what is still queued for it is discarded.
void close_request_connection(bool given_up = false) {
  // The pending flag guards the descriptor, so calling this with no request open closes nothing.
  if (g_listener.pending) (given_up ? reset_socket : close_socket)(g_listener.connection);
  g_listener.connection = -1;
  g_listener.pending = false;
}

// Copies the bytes into the text result buffer and points the result at it;
// the empty text when the buffer cannot grow.
void text_result(NativeValue* result, std::string_view bytes) {
  // The allocator is set on first use and kept, and clearing the buffer lets later results reuse
  // it.
  if (g_text_result.allocator.hooks == nullptr) g_text_result.allocator = http_natives_allocator();
  byte_buffer_clear(g_text_result);
  if (bytes.size() > UINT32_MAX || !byte_buffer_append(g_text_result, bytes)) {
    *result = NativeValue{};
    result->kind = kNativeText;
    return;
  }
  set_text_result(result, g_text_result.view());
}

std::string_view request_part(const Slice64& slice) {
  // Without this test the offsets of an already answered request would still read its old bytes.
  if (!g_listener.pending) return {};
  return g_request.view().substr(slice.start, slice.length);
}

}  // namespace

uint16_t http_listener_port() { return g_listener.listening ? g_listener.port : 0; }

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any other code gets this neutral word, so a status such as 418 still forms a whole status
    // line.
    default: return "Status";
  }
}

uint32_t vnt_http_listen(NativeValue* args, uint32_t count, NativeValue* result) {
  double port = 0;
  // NaN fails the range test as well. A fraction is dropped later by the cast: 8080.9 listens on
  // 8080.
  if (count != 1 || !native_number(args[0], &port) || !(port >= 1 && port < 65536)) return 1;
  // A second call succeeds without opening anything and keeps the first port, whichever port it
  // asks for.
  if (g_listener.listening) {
    set_integer_result(result, 1);
    return 0;
  }
  int fd = listen_loopback(static_cast<uint16_t>(port), kListenBacklog);
  if (fd < 0) {
    set_integer_result(result, 0);
    return 0;
  }
  g_listener.listen_fd = fd;
  g_listener.listening = true;
  g_listener.port = socket_port(fd);
  set_integer_result(result, 1);
  return 0;
}

uint32_t vnt_http_next(NativeValue* args, uint32_t count, NativeValue* result) {
  // -1 stands for no argument and skips the timed wait, so the call stays in accept until a client
  // comes.
  int64_t timeout = -1;
  if (count >= 2) return 1;
  if (count == 1) {
    double x = 0;
    if (!native_number(args[0], &x)) return 1;
    // Zero, negative numbers and NaN become 0, a mere poll; 250.7 becomes 250, and anything above
    // a day is cut to a day.
    timeout = !(x > 0) ? 0 : x > kLongestWaitMs ? static_cast<int64_t>(kLongestWaitMs) : static_cast<int64_t>(x);
  }
  // A request the program never answered gets a 500 reply before its connection is dropped, so its
  // client is not left waiting. This comes first because the buffer and parts are about to be
  // overwritten.
  if (g_listener.pending) {
    bool sent = send_all(g_listener.connection, kHttpReply500.data(), kHttpReply500.size(), http_deadline_from_now());
    close_request_connection(!sent);
  }
  if (!g_listener.listening) {
    set_integer_result(result, 0);
    return 0;
  }
  if (g_request.allocator.hooks == nullptr) g_request.allocator = http_natives_allocator();
  for (;;) {
    if (timeout >= 0 && wait_readable(g_listener.listen_fd, timeout) != WaitOutcome::Ready) {
      // -1 tells the program that no client came in time, apart from 0, which means not listening
      // or a failed accept.
      set_integer_result(result, -1);
      return 0;
    }
    int connection = -1;
    AcceptOutcome accepted = accept_connection(g_listener.listen_fd, &connection);
    if (accepted == AcceptOutcome::Retry) continue;
    if (accepted == AcceptOutcome::Failed) {
      set_integer_result(result, 0);
      return 0;
    }
    // A connection that brings no usable request is closed and the wait goes on; the program never
    // sees it.
    if (read_http_request(connection, g_listener.port, g_request, g_parts) != RequestOutcome::Ready) {
      close_socket(connection);
      continue;
    }
    g_listener.connection = connection;
    g_listener.pending = true;
    set_integer_result(result, 1);
    return 0;
  }
}

uint32_t vnt_http_method(NativeValue*, uint32_t, NativeValue* result) {
  text_result(result, request_part(g_parts.method));
  return 0;
}

uint32_t vnt_http_path(NativeValue*, uint32_t, NativeValue* result) {
  // The flag marks a path to be given as "/" instead of being cut from the request bytes.
  text_result(result, g_listener.pending && g_parts.root_path ? std::string_view("/") : request_part(g_parts.path));
  return 0;
}

uint32_t vnt_http_query(NativeValue*, uint32_t, NativeValue* result) {
  text_result(result, request_part(g_parts.query));
  return 0;
}

uint32_t vnt_http_body(NativeValue*, uint32_t, NativeValue* result) {
  text_result(result, request_part(g_parts.body));
  return 0;
}

uint32_t vnt_http_header(NativeValue* args, uint32_t count, NativeValue* result) {
  if (count != 1 || args[0].kind != kNativeText) return 1;
  std::string_view value;
  if (g_listener.pending) {
    std::string_view head = g_request.view().substr(0, g_parts.head_end);
    // A header that is absent and one that is present but empty both come back as the empty text.
    value = parse_http_head(head, native_text(args[0])).value_or(std::string_view());
  }
  text_result(result, value);
  return 0;
}

uint32_t vnt_http_reply(NativeValue* args, uint32_t count, NativeValue* result) {
  double status_number = 0;
  if (count != 3 || !native_number(args[0], &status_number) || args[1].kind != kNativeText ||
      args[2].kind != kNativeText) {
    return 1;
  }
  if (!g_listener.pending) {
    set_integer_result(result, 0);
    return 0;
  }
  std::string_view type = native_text(args[1]);
  std::string_view body = native_text(args[2]);
  const char* fault = nullptr;
  // A type of exactly 200 bytes still passes.
  if (type.size() > kLongestReplyType) {
    fault = "is longer than 200 bytes";
  } else if (type.find_first_of("\r\n") != std::string_view::npos) {
    fault = "holds a line break (CR or LF), which would end the header and begin another";
  }
  if (fault != nullptr) {
    std::string message = "Error (HEADER_VALUE) : a reply's type ";
    message += fault;
    message += " -- give the type alone, such as \"text/plain; charset=utf-8\"; the reply is not sent";
    text_result(result, message);
    // The request stays pending, so the program can reply again with a corrected type; if it does
    // not, the next call to vnt_http_next answers with 500.
    return 1;
  }
  // Numbers outside 100 to 999 turn into 500, and a fraction is dropped: 404.7 is sent as 404.
  int status = (status_number >= 100 && status_number < 1000) ? static_cast<int>(status_number) : 500;
  ByteBuffer reply;
  reply.allocator = http_natives_allocator();
  // The chain stops at the first append that fails, and nothing is then sent. Status 404 with the
  // body "gone" begins "HTTP/1.1 404 Not Found" and states a length of 4, counted in bytes.
  bool built = byte_buffer_append(reply, "HTTP/1.1 ") && byte_buffer_append_u64(reply, static_cast<uint64_t>(status)) &&
               byte_buffer_append(reply, " ") && byte_buffer_append(reply, http_reason_phrase(status)) &&
               byte_buffer_append(reply, "\r\nContent-Type: ") && byte_buffer_append(reply, type) &&
               byte_buffer_append(reply, "\r\nContent-Length: ") && byte_buffer_append_u64(reply, body.size()) &&
               byte_buffer_append(reply, "\r\nConnection: close\r\n\r\n") && byte_buffer_append(reply, body);
  // Bounded by a deadline: a client that stops reading must not hold the
  // only thread, and every later client, for ever.
  bool sent = built && send_all(g_listener.connection, reply.data, reply.length, http_deadline_from_now());
  byte_buffer_release(reply);
  // The request is finished even when building or sending failed, so a second reply to it gives 0.
  close_request_connection(!sent);
  set_integer_result(result, sent ? 1 : 0);
  return 0;
}

}  // namespace vesk
