/*
 * Runs a one-user web page server whose single static state holds the listening socket, the
 * request bytes and the decoded form. web_serve opens the socket, web_wait takes one connection at
 * a time and answers with the page until an acceptable POST comes, and web_bye or web_done closes
 * it. A submitted body goes through decode_form, which writes the decoded bytes into one buffer
 * and records offsets, and web_wait turns those offsets into name and value texts. The next wait
 * reuses the same buffers, so the offsets hold for one form only.
 */
#include "runtime/natives/page_server.h"

#include <charconv>

#include "platform/socket.h"
#include "runtime/natives/http_request.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

constexpr int kListenBacklog = 128;
// Must not exceed kPageRequestBuffer, since web_bye reads this much into the shared request
// buffer.
constexpr uint64_t kByeReadSize = 8192;

struct WebPageServer {
  int listen_fd = -1;
  bool listening = false;
  uint16_t port = 0;
  char request[kPageRequestBuffer];
  char decoded[kPageDecodeBuffer];
  FormField fields[kPageFormFields];
  uint32_t field_count = 0;
};

// The one instance is static because its two buffers alone take 512 KiB, too much to put on a
// stack casually.
WebPageServer& server() {
  static WebPageServer s;
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one piece at `*at` in `decoded`, stopping at the buffer's end.
void decode_piece(std::string_view piece, char* decoded, uint64_t* at) {
  // The position carries on from the previous piece. Once the buffer is full nothing more is
  // written, so later fields come out cut short or empty but their offsets stay in range.
  for (size_t i = 0; i < piece.size() && *at < kPageDecodeBuffer; i++) {
    char c = piece[i];
    // An incomplete or non-hex escape falls through and is kept as written: "%4" stays "%4", while
    // "%41" becomes "A".
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < piece.size() && hex_digit(piece[i + 1]) >= 0 && hex_digit(piece[i + 2]) >= 0) {
      c = static_cast<char>(hex_digit(piece[i + 1]) * 16 + hex_digit(piece[i + 2]));
      i += 2;
    }
    decoded[(*at)++] = c;
  }
}

// Sends the reply (and the page after it, when there is one) within the
// reply deadline, then closes the connection; a client that did not take it
// all is dropped at once.
void reply_and_close(int connection, std::string_view reply, std::string_view page = {}) {
  // Both sends share this one deadline, so a large page gets no extra time after the head.
  int64_t deadline = http_deadline_from_now();
  bool sent = send_all(connection, reply.data(), reply.size(), deadline) &&
              send_all(connection, page.data(), page.size(), deadline);
  (sent ? close_socket : reset_socket)(connection);
}

// Answers with the page and closes the connection.
void send_page(int connection, std::string_view page) {
  // 160 bytes are enough: 73 for the start, at most 20 digits for the length and 23 for the tail
  // make 116.
  char head[160];
  std::string_view start = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  size_t n = start.copy(head, start.size());
  auto [end, error] = std::to_chars(head + n, head + sizeof head, page.size());
  (void)error;
  n = static_cast<size_t>(end - head);
  std::string_view tail = "\r\nConnection: close\r\n\r\n";
  n += tail.copy(head + n, tail.size());
  reply_and_close(connection, std::string_view(head, n), page);
}

// The Content-Length of a head read by the page server's own rule: the first
// line of at least 16 bytes beginning "content-length:"; -1 when none.
int64_t head_content_length(std::string_view head) {
  for (;;) {
    size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    // The prefix is 15 bytes, so a line of 16 has at least one byte after the colon; a shorter one
    // is passed over.
    if (line.size() >= 16 && starts_ignoring_case(line, "content-length:")) {
      std::string_view value = line.substr(15);
      size_t from = value.find_first_not_of(' ');
      size_t to = value.find_last_not_of(' ');
      uint64_t length = 0;
      if (from != std::string_view::npos) {
        value = value.substr(from, to - from + 1);
        // The whole trimmed value must be digits. " 27" gives 27, but "27x" or a number too large
        // for 64 bits gives 0, which is different from the -1 for a missing header.
        auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error != std::errc() || stop != value.data() + value.size()) length = 0;
      }
      // The cap keeps the caller's sum of head size and length from overflowing; the buffer could
      // not hold more anyway.
      return length > kPageRequestBuffer ? static_cast<int64_t>(kPageRequestBuffer) : static_cast<int64_t>(length);
    }
    if (end == std::string_view::npos) return -1;
    head = head.substr(end + 2);
  }
}

// Whether an Origin header, when the head has one, names this server.
bool origin_allowed(std::string_view head, uint16_t port) {
  std::optional<std::string_view> origin = parse_http_head(head, "origin");
  if (!origin) return true;
  std::string_view scheme = "http://";
  if (!starts_ignoring_case(*origin, scheme)) return false;
  return host_names_listener(origin->substr(scheme.size()), port);
}

// Serves connections until a form arrives; false when none can (not
// listening, or an accept failed).
bool web_wait_form(std::string_view page) {
  WebPageServer& s = server();
  // Cleared before the first return, so a failed wait never leaves the previous form's fields
  // counted.
  s.field_count = 0;
  if (!s.listening) return false;
  for (;;) {
    int connection = -1;
    AcceptOutcome accepted = accept_connection(s.listen_fd, &connection);
    if (accepted == AcceptOutcome::Retry) continue;
    if (accepted == AcceptOutcome::Failed) return false;
    // One deadline covers all reads of this request, including those for the rest of the body.
    int64_t deadline = http_deadline_from_now();
    int64_t got = http_receive(connection, s.request, kPageRequestBuffer, deadline);
    if (got <= 0) {
      close_socket(connection);
      continue;
    }
    std::string_view received(s.request, static_cast<size_t>(got));
    size_t h = received.find("\r\n\r\n");
    // Anything that is not a POST with a complete head in this first read gets the page, and the
    // wait goes on.
    if (got < 4 || received.substr(0, 4) != "POST" || h == std::string_view::npos) {
      send_page(connection, page);
      continue;
    }
    std::string_view head = received.substr(0, h);
    if (!origin_allowed(head, s.port)) {
      reply_and_close(connection, kPageReply403);
      continue;
    }
    if (parse_http_head(head, "transfer-encoding")) {
      reply_and_close(connection, kPageReply501);
      continue;
    }
    auto total = static_cast<uint64_t>(got);
    int64_t length = head_content_length(head);
    if (length >= 0) {
      // Reads until the announced body is complete or the buffer is full. With h = 100 and a
      // length of 50 it stops at 154 bytes: head, the four bytes of the blank line, and body.
      while (total <= kPageRequestBuffer - 1 && total < h + 4 + static_cast<uint64_t>(length)) {
        int64_t n = http_receive(connection, s.request + total, kPageRequestBuffer - total, deadline);
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
      }
    }
    // The subtraction cannot wrap, because the separator at h was found within the bytes already
    // received.
    std::string_view body(s.request + h + 4, total - (h + 4));
    s.field_count = decode_form(body, s.decoded, s.fields);
    reply_and_close(connection, kPageReply303);
    return true;
  }
}

// Does nothing when not listening, so web_done may be called repeatedly or before web_serve.
void close_server() {
  WebPageServer& s = server();
  if (!s.listening) return;
  close_socket(s.listen_fd);
  s.listen_fd = -1;
  s.listening = false;
  s.port = 0;
}

}  // namespace

// Names and values are packed one after another. "a=1&b=%41+c" decodes to "a1bA c" with the first
// field at 0..1 and 1..2 and the second at 2..3 and 3..6; each end offset is exclusive.
uint32_t decode_form(std::string_view body, char* decoded, FormField* fields) {
  uint32_t count = 0;
  uint64_t at = 0;
  while (!body.empty() && count < kPageFormFields) {
    size_t amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Empty pieces, as in "a=1&&b=2", use up no field slot.
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // A piece without "=" becomes a name with an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    FormField& field = fields[count++];
    field.name_start = at;
    decode_piece(name, decoded, &at);
    field.name_end = at;
    field.value_start = at;
    decode_piece(value, decoded, &at);
    field.value_end = at;
  }
  return count;
}

uint16_t page_server_port() { return server().listening ? server().port : 0; }

int64_t web_serve(int64_t port) {
  WebPageServer& s = server();
  if (port < 0) port = 0;
  if (port > 65535) port = 65535;
  // An open server is kept as it is, whatever port is asked for, so asking for 0 here returns 1
  // and not the port.
  if (s.listening) return 1;
  int fd = listen_loopback(static_cast<uint16_t>(port), kListenBacklog);
  if (fd < 0) return 0;
  s.listen_fd = fd;
  s.listening = true;
  // Asked of the socket because port 0 lets the system choose; the Origin check needs the real
  // number.
  s.port = socket_port(fd);
  return port == 0 ? s.port : 1;
}

Value web_wait(std::string_view page) {
  WebPageServer& s = server();
  ListHeader* list = new_list_object(4);
  // The list is made before the wait, so a failed wait still returns a valid empty list.
  if (!web_wait_form(page)) return make_list(list);
  for (uint32_t i = 0; i < s.field_count; i++) {
    const FormField& f = s.fields[i];
    ListHeader* pair = new_list_object(2);
    TextHeader* name = new_text(s.decoded + f.name_start, f.name_end - f.name_start);
    TextHeader* value = new_text(s.decoded + f.value_start, f.value_end - f.value_start);
    (void)list_append(pair, make_text(name), true);
    (void)list_append(pair, make_text(value), true);
    (void)list_append(list, make_list(pair), true);
  }
  return make_list(list);
}

void web_bye(std::string_view page) {
  WebPageServer& s = server();
  if (!s.listening) return;
  int connection = -1;
  AcceptOutcome accepted;
  do accepted = accept_connection(s.listen_fd, &connection);
  while (accepted == AcceptOutcome::Retry);
  if (accepted == AcceptOutcome::Accepted) {
    (void)http_receive(connection, s.request, kByeReadSize, http_deadline_from_now());
    // The page goes out whatever the read returned, as the request's contents are not looked at.
    send_page(connection, page);
  }
  // Reached also when the accept failed, so the server is closed in either case.
  close_server();
}

void web_done() { close_server(); }

}  // namespace vesk
