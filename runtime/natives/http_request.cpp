/*
 * Turns the bytes arriving on one connection into a complete request in the caller's buffer,
 * described by offsets into it. read_http_request drives the work: it reads until the blank line
 * that ends the head, checks the Host, Transfer-Encoding and Content-Length headers in that order,
 * reads the announced body and then splits the request line. One deadline taken at the start
 * bounds all these reads through http_receive. The two time limits are process-wide variables that
 * tests can shorten.
 */
#include "runtime/natives/http_request.h"

#include <charconv>
#include <cstring>

#include "platform/socket.h"

namespace vesk {

namespace {

int64_t g_read_timeout_ms = kHttpReadTimeoutMs;
int64_t g_request_deadline_ms = kHttpRequestDeadlineMs;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool same_ignoring_case(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (lower(x[i]) != lower(y[i])) return false;
  return true;
}

// A string of blanks alone gives an empty view, so a header without a value still differs from a
// missing one, which parse_http_head reports as nullopt.
std::string_view trim(std::string_view s, std::string_view blanks) {
  size_t from = s.find_first_not_of(blanks);
  if (from == std::string_view::npos) return {};
  size_t to = s.find_last_not_of(blanks);
  return s.substr(from, to - from + 1);
}

// Reads more into the buffer within the request's deadline: bytes read, 0 when
// the peer closed, -1 on failure (a time-out included) or no memory.
int64_t read_more(int connection, ByteBuffer& buffer, int64_t deadline) {
  // Room for a full read is reserved past the bytes held, while length grows only by the count
  // that arrived.
  if (!byte_buffer_reserve(buffer, buffer.length + kHttpReadSize)) return -1;
  int64_t n = http_receive(connection, buffer.data + buffer.length, kHttpReadSize, deadline);
  if (n > 0) buffer.length += static_cast<uint64_t>(n);
  return n;
}

// The position of "\r\n\r\n" at or after `from`, or -1.
int64_t find_head_end(const ByteBuffer& buffer, uint64_t from) {
  std::string_view all = buffer.view();
  size_t at = all.find("\r\n\r\n", from);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

// Sends under a fresh deadline, not what is left of the request's, and reports Dropped whether or
// not the send succeeded.
RequestOutcome answer(int connection, std::string_view reply) {
  send_all(connection, reply.data(), reply.size(), http_deadline_from_now());
  return RequestOutcome::Dropped;
}

}  // namespace

void set_http_time_limits_for_tests(int64_t read_ms, int64_t request_ms) {
  g_read_timeout_ms = read_ms > 0 ? read_ms : kHttpReadTimeoutMs;
  g_request_deadline_ms = request_ms > 0 ? request_ms : kHttpRequestDeadlineMs;
}

int64_t http_deadline_from_now() { return monotonic_ms() + g_request_deadline_ms; }

int64_t http_receive(int connection, char* into, uint64_t capacity, int64_t deadline) {
  // With 4000 ms left and a read limit of 10000, the wait is 4000; once the deadline has passed,
  // the read fails without touching the socket.
  int64_t left = deadline - monotonic_ms();
  if (left <= 0) return -1;
  return receive_some(connection, into, capacity, left < g_read_timeout_ms ? left : g_read_timeout_ms);
}

std::optional<std::string_view> parse_http_head(std::string_view head, std::string_view name) {
  size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = head.substr(line_end + 2);
  for (;;) {
    // The last header line has no "\r\n" after it, because the head is cut before its "\r\n\r\n":
    // end is then npos, substr takes all that remains, and the loop stops after this line.
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && same_ignoring_case(trim(line.substr(0, colon), " "), name)) {
      return trim(line.substr(colon + 1), " \t");
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end + 2);
  }
}

// The slices count from the start of the buffer. "GET /a?b=1 HTTP/1.1" gives method {0, 3}, path
// {4, 2} and query {7, 3}, the "?" belonging to neither.
void split_request_line(std::string_view buffer, HttpRequestParts& parts) {
  std::string_view line = buffer.substr(0, buffer.find("\r\n"));
  size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    parts.method = {0, line.size()};
    parts.path = {0, 0};
    parts.query = {0, 0};
    // No byte of the buffer holds the "/" in this case, so a flag stands for it instead of a
    // slice.
    parts.root_path = true;
    return;
  }
  parts.method = {0, space};
  size_t target_start = space + 1;
  size_t target_end = line.find(' ', target_start);
  if (target_end == std::string_view::npos) target_end = line.size();
  std::string_view target = line.substr(target_start, target_end - target_start);
  size_t question = target.find('?');
  if (question == std::string_view::npos) {
    parts.path = {target_start, target.size()};
    parts.query = {target_start + target.size(), 0};
  } else {
    parts.path = {target_start, question};
    parts.query = {target_start + question + 1, target.size() - question - 1};
  }
}

bool host_names_listener(std::string_view host, uint16_t port) {
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (host.size() < name.size() || !same_ignoring_case(host.substr(0, name.size()), name)) continue;
    std::string_view rest = host.substr(name.size());
    if (rest.empty()) return port == 80;
    if (rest[0] != ':') continue;
    std::string_view digits = rest.substr(1);
    // Wider than a port on purpose of the comparison below: 65616 stays 65616 and does not wrap to
    // 80. Digits must fill the rest of the value, so "localhost:80a" is refused.
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value == port) return true;
  }
  return false;
}

RequestOutcome read_http_request(int connection, uint16_t port, ByteBuffer& buffer, HttpRequestParts& parts) {
  byte_buffer_clear(buffer);
  parts = HttpRequestParts{};
  int64_t deadline = http_deadline_from_now();
  uint64_t searched = 0;  // the search for the head's end resumes here
  int64_t head_end = -1;
  while (head_end < 0) {
    if (buffer.length > kHttpHeadLimit) return answer(connection, kHttpReply413);
    if (read_more(connection, buffer, deadline) <= 0) return RequestOutcome::Dropped;
    head_end = find_head_end(buffer, searched);
    // The terminator may be split between two reads, so the next search starts three bytes before
    // the end, the most of it that can already be there.
    searched = buffer.length >= 3 ? buffer.length - 3 : 0;
  }
  auto h = static_cast<uint64_t>(head_end);
  std::string_view head = buffer.view().substr(0, h);

  std::optional<std::string_view> host = parse_http_head(head, "host");
  if (!host || !host_names_listener(*host, port)) return answer(connection, kHttpReply421);
  // The body of a transfer-coded request cannot be read here; taking it as
  // empty would lose it without a word.
  if (parse_http_head(head, "transfer-encoding")) return answer(connection, kHttpReply501);

  uint64_t length = 0;
  if (std::optional<std::string_view> text = parse_http_head(head, "content-length")) {
    // Parsing must consume the whole value: "12a" stops at the "a" and "-1" yields no number, so
    // both get 400. A number too big for 64 bits is a body over the limit, hence 413.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (error == std::errc::result_out_of_range) return answer(connection, kHttpReply413);
    if (error != std::errc() || end != text->data() + text->size() || text->empty()) {
      return answer(connection, kHttpReply400);
    }
    if (length > kHttpBodyLimit) return answer(connection, kHttpReply413);
  }
  // The 4 is the length of "\r\n\r\n". The sum cannot overflow, since length was held to
  // kHttpBodyLimit above. Part of the body, or all of it, may have come with the head.
  while (buffer.length < h + 4 + length) {
    int64_t n = read_more(connection, buffer, deadline);
    if (n == 0) return answer(connection, kHttpReply400);  // the body is shorter than announced
    if (n < 0) return RequestOutcome::Dropped;
  }
  split_request_line(buffer.view(), parts);
  // A request line that is empty or starts with a space has no method; the connection is dropped
  // without a reply.
  if (parts.method.length == 0) return RequestOutcome::Dropped;
  parts.head_end = h;
  parts.body = {h + 4, length};
  return RequestOutcome::Ready;
}

}  // namespace vesk
