/*
 * Tests the HTTP natives, first the parsing helpers on plain strings and then a real listener on a
 * loopback port. In the listener tests a client thread sends requests while the test thread plays
 * the program: vnt_http_next waits for a request, the getters read it and vnt_http_reply answers
 * it and ends the connection. One request is pending at a time, and it stays so until it is
 * answered or the next one is taken. The tests share one listener, so each must answer its last
 * request and put the time limits back to 0, 0.
 */
#include "runtime/natives/http_natives.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/natives/http_request.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives_registry.h"
#include "platform/page_allocator.h"
#include "tests/natives/http_client.h"

namespace vesk {
namespace {

using testing::http_exchange;
using testing::exchange_in_turn;

// A number travels as the raw bits of a double in the payload, so it is copied bytewise and not
// converted.
NativeValue num(double x) {
  NativeValue v{0, kNativeFloat, 0};
  std::memcpy(&v.payload, &x, 8);
  return v;
}
// The record borrows the string's bytes and does not copy them, so the string must live until the
// call returns. That is why the tests keep their texts in named locals.
NativeValue txt(const std::string& s) {
  return NativeValue{reinterpret_cast<uint64_t>(s.data()), kNativeText, static_cast<uint32_t>(s.size())};
}
std::string text_of(const NativeValue& v) { return std::string(native_text(v)); }

// Calls a native; the result record (and status) of the call.
struct Call {
  uint32_t status;
  NativeValue result;
};
// The result starts zeroed, so a native that writes nothing leaves payload 0. Status 0 is success
// and 1 is a refused call, in which case the result may hold an error text.
Call call(NativeFunction f, std::vector<NativeValue> args) {
  NativeValue result{};
  uint32_t status = f(args.data(), static_cast<uint32_t>(args.size()), &result);
  return {status, result};
}
// Reads the payload as signed, which turns the "nothing arrived" result into -1. It does not look
// at the kind, so use it just where the native returns an integer.
int64_t int_of(const Call& c) { return static_cast<int64_t>(c.result.payload); }

// The listener answers 421 to a request whose Host does not name it with its port, so requests
// meant to get through carry this line.
std::string host_line(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// The listener lives for the whole process: one for every test here.
class HttpListenerTest : public ::testing::Test {
 protected:
  // The allocator has to be set before the first native runs. Listening returns the integer 1 on
  // success.
  static void SetUpTestSuite() {
    http_natives_allocator() = page_allocator();
    port_ = testing::free_port();
    Call listened = call(vnt_http_listen, {num(port_)});
    ASSERT_EQ(listened.status, 0u);
    ASSERT_EQ(int_of(listened), 1);
  }
  static uint16_t port_;
};
uint16_t HttpListenerTest::port_ = 0;

// Names match without regard to case, blanks around name and value are dropped, and the first of
// two equal names wins, so X-A gives 1 and not 2. A header with nothing after its colon is found
// with an empty value, which differs from not found. The name "x" shows that a prefix is no match.
TEST(HttpHead, HeaderLookup) {
  std::string head =
      "GET / HTTP/1.1\r\n  Content-Type :\t text/plain  \r\nno colon here\r\nX-A: 1\r\nx-a: 2\r\nEmpty:";
  struct Case {
    const char* name;
    const char* value;  // null: not found
  } cases[] = {{"content-type", "text/plain"}, {"X-A", "1"}, {"empty", ""}, {"no colon here", nullptr},
               {"GET / HTTP/1.1", nullptr},     {"x", nullptr}};
  for (const Case& c : cases) {
    auto found = parse_http_head(head, c.name);
    if (c.value == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(*found, c.value);
    }
  }
  // The first line is skipped even when it looks like a header.
  EXPECT_FALSE(parse_http_head("Host: a", "host").has_value());  // only a request line
}

// The parts are offsets and lengths into the line, split at single spaces. Two spaces after POST
// therefore give an empty path, and a leading space gives an empty method and the path "GET".
// root_path is set when the line ends after the method, which differs from a path that is present
// but empty.
TEST(HttpHead, RequestLines) {
  struct Case {
    const char* line;
    const char *method, *path, *query;
    bool root;
  } cases[] = {
      {"GET /a/b?x=1&y=2 HTTP/1.1\r\n", "GET", "/a/b", "x=1&y=2", false},
      {"GET\r\n", "GET", "", "", true},
      {"POST  HTTP/1.1\r\n", "POST", "", "", false},
      {"PUT /q? HTTP/1.1", "PUT", "/q", "", false},
      {" GET / HTTP/1.1\r\n", "", "GET", "", false},
  };
  for (const Case& c : cases) {
    HttpRequestParts parts;
    split_request_line(c.line, parts);
    std::string_view all = c.line;
    EXPECT_EQ(all.substr(parts.method.start, parts.method.length), c.method) << c.line;
    EXPECT_EQ(all.substr(parts.path.start, parts.path.length), c.path) << c.line;
    EXPECT_EQ(all.substr(parts.query.start, parts.query.length), c.query) << c.line;
    EXPECT_EQ(parts.root_path, c.root) << c.line;
  }
}

// The host is compared without regard to case and must be followed by exactly the listener's port.
// Without a port it stands for 80, so plain "localhost" passes for a listener on 80 and fails for
// one on 8080. Trailing characters, a bare colon and a longer host name fail too.
TEST(HttpHead, HostMustNameTheListener) {
  struct Case {
    const char* host;
    uint16_t port;
    bool ok;
  } cases[] = {{"127.0.0.1:8080", 8080, true}, {"LOCALHOST:8080", 8080, true}, {"localhost:8081", 8080, false},
               {"localhost", 8080, false},     {"localhost", 80, true},        {"evil.example:8080", 8080, false},
               {"127.0.0.1:8080x", 8080, false}, {"127.0.0.1:", 8080, false},  {"localhost.evil:8080", 8080, false}};
  for (const Case& c : cases) EXPECT_EQ(host_names_listener(c.host, c.port), c.ok) << c.host;
}

TEST(HttpReply, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(200), "OK");
  EXPECT_EQ(http_reason_phrase(422), "Unprocessable Content");
  // A code without a phrase of its own gets the word "Status", so the status line still has all
  // three parts.
  EXPECT_EQ(http_reason_phrase(418), "Status");
}

// A wrong argument count, a wrong kind or a port outside the range gives status 1. 0.5 falls below
// the lowest port and 65536 is one above the highest.
TEST_F(HttpListenerTest, ArgumentChecks) {
  std::string t = "x";
  EXPECT_EQ(call(vnt_http_listen, {}).status, 1u);
  EXPECT_EQ(call(vnt_http_listen, {txt(t)}).status, 1u);
  EXPECT_EQ(call(vnt_http_listen, {num(0.5)}).status, 1u);
  EXPECT_EQ(call(vnt_http_listen, {num(65536)}).status, 1u);
  EXPECT_EQ(call(vnt_http_next, {num(0), num(0)}).status, 1u);
  EXPECT_EQ(call(vnt_http_next, {txt(t)}).status, 1u);
  EXPECT_EQ(call(vnt_http_header, {num(1)}).status, 1u);
  EXPECT_EQ(call(vnt_http_reply, {num(200), txt(t)}).status, 1u);
  EXPECT_EQ(call(vnt_http_reply, {txt(t), txt(t), txt(t)}).status, 1u);
  // A second listen keeps the first port.
  Call again = call(vnt_http_listen, {num(port_ == 65535 ? 65534 : port_ + 1)});
  EXPECT_EQ(int_of(again), 1);
  EXPECT_EQ(http_listener_port(), port_);
}

// With no request pending the getters give empty texts and a reply returns 0 with status 0: having
// nobody to answer is no error. A negative wait is treated like 0 and returns at once.
TEST_F(HttpListenerTest, NothingPending) {
  EXPECT_EQ(int_of(call(vnt_http_next, {num(0)})), -1);
  EXPECT_EQ(int_of(call(vnt_http_next, {num(-5)})), -1);
  EXPECT_EQ(text_of(call(vnt_http_method, {}).result), "");
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "");
  std::string name = "host";
  EXPECT_EQ(text_of(call(vnt_http_header, {txt(name)}).result), "");
  std::string type = "text/plain", body = "b";
  Call reply = call(vnt_http_reply, {num(200), txt(type), txt(body)});
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(int_of(reply), 0);
}

TEST_F(HttpListenerTest, ServesARequest) {
  // The client must run on its own thread, as it reads until the server closes, and that happens
  // after the reply below. Calling get() before replying would stall the test.
  auto answers = exchange_in_turn(port_, {"GET /a/b?x=1&y=2 HTTP/1.1\r\n" + host_line(port_) +
                                          "  Content-Type :\t text/plain  \r\nContent-Length: 5\r\n\r\nhello world"});
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  EXPECT_EQ(text_of(call(vnt_http_method, {}).result), "GET");
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/a/b");
  EXPECT_EQ(text_of(call(vnt_http_query, {}).result), "x=1&y=2");
  // Content-Length is 5, so the body is cut to "hello" and the rest of "hello world" is ignored.
  EXPECT_EQ(text_of(call(vnt_http_body, {}).result), "hello");
  std::string name = "content-type";
  EXPECT_EQ(text_of(call(vnt_http_header, {txt(name)}).result), "text/plain");
  std::string type = "text/plain; charset=utf-8", body = "ok\n";
  // A fractional status is truncated, not rounded: 201.9 is sent as 201.
  Call reply = call(vnt_http_reply, {num(201.9), txt(type), txt(body)});
  EXPECT_EQ(int_of(reply), 1);
  EXPECT_EQ(answers.get()[0],
            "HTTP/1.1 201 Created\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
            "Connection: close\r\n\r\nok\n");
}

// A status outside the three-digit range, such as 99, 1000 or NaN, is sent as 500. The request
// line is just "GET", which the parser marks as a root path, so the program sees "/" and not an
// empty text.
TEST_F(HttpListenerTest, StatusLinesAndBareRequestLine) {
  struct Case {
    double status;
    const char* line;
  } cases[] = {{99, "HTTP/1.1 500 Internal Server Error\r\n"},
               {1000, "HTTP/1.1 500 Internal Server Error\r\n"},
               {0.0 / 0.0, "HTTP/1.1 500 Internal Server Error\r\n"},
               {418, "HTTP/1.1 418 Status\r\n"},
               {404, "HTTP/1.1 404 Not Found\r\n"}};
  for (const Case& c : cases) {
    auto answers = exchange_in_turn(port_, {"GET\r\n" + host_line(port_) + "\r\n"});
    ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
    EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/");
    std::string type, body;
    EXPECT_EQ(int_of(call(vnt_http_reply, {num(c.status), txt(type), txt(body)})), 1);
    std::string answer = answers.get()[0];
    // The + 2 keeps the line's own CR LF in the comparison.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2), c.line);
    EXPECT_NE(answer.find("\r\nContent-Type: \r\n"), std::string::npos);
  }
}

TEST_F(HttpListenerTest, ReplyTypeRefusedAndRequestKept) {
  auto answers = exchange_in_turn(port_, {"GET /t HTTP/1.1\r\n" + host_line(port_) + "\r\n"});
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  // 200 letters and a line feed make 201 bytes, which breaks both rules at once. The message
  // expected below is the one about length, so the length is checked first.
  std::string long_type(200, 'a');
  long_type += "\n";
  std::string broken = "text/html\r\nSet-Cookie: a=b", body = "x";
  Call too_long = call(vnt_http_reply, {num(200), txt(long_type), txt(body)});
  EXPECT_EQ(too_long.status, 1u);
  EXPECT_EQ(text_of(too_long.result),
            "Error (HEADER_VALUE) : a reply's type is longer than 200 bytes -- give the type alone, such as "
            "\"text/plain; charset=utf-8\"; the reply is not sent");
  Call line_break = call(vnt_http_reply, {num(200), txt(broken), txt(body)});
  EXPECT_EQ(line_break.status, 1u);
  EXPECT_EQ(text_of(line_break.result),
            "Error (HEADER_VALUE) : a reply's type holds a line break (CR or LF), which would end the header and "
            "begin another -- give the type alone, such as \"text/plain; charset=utf-8\"; the reply is not sent");
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/t");  // still pending
  std::string type = "text/plain";
  // The two refusals sent nothing and left the request pending, so a correct reply can still
  // answer it.
  EXPECT_EQ(int_of(call(vnt_http_reply, {num(200), txt(type), txt(body)})), 1);
  EXPECT_EQ(answers.get()[0].substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpListenerTest, UnansweredRequestGets500) {
  auto first = exchange_in_turn(port_, {"GET /1 HTTP/1.1\r\n" + host_line(port_) + "\r\n"});
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  // Sent after the first request was taken, so the order of the two is certain.
  auto second = exchange_in_turn(port_, {"GET /2 HTTP/1.1\r\n" + host_line(port_) + "\r\n"});
  // Taking the next request while /1 is unanswered sends /1 the fixed 500 reply and closes it.
  // Without that its client would wait until its own timeout.
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  EXPECT_EQ(first.get()[0], std::string(kHttpReply500));
  EXPECT_EQ(kHttpReply500.size(), 76u);
  EXPECT_EQ(kHttpReply413.size(), 72u);
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/2");
  std::string type, body;
  // Answers /2 so that no request stays pending for the tests that follow.
  call(vnt_http_reply, {num(204), txt(type), txt(body)});
  second.get();
}

TEST_F(HttpListenerTest, BadRequestsNeverReachTheProgram) {
  set_http_time_limits_for_tests(300, 2000);
  std::string host = host_line(port_);
  // Sent one at a time, each after the previous connection has closed. They cover a length that is
  // no number, a body shorter than its length, lengths over the limit (67108865 is 64 MiB plus
  // one), a missing or foreign Host, requests that are cut short, empty or lack a method, and
  // transfer encodings. The last one is valid.
  std::vector<std::string> requests = {
      "POST / HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n",
      "POST / HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc",
      "POST / HTTP/1.1\r\n" + host + "Content-Length: 67108865\r\n\r\n",
      "POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "GET / HTTP/1.1\r\n" + host,  // closes before the head ends
      "",                           // sends nothing
      " GET / HTTP/1.1\r\n" + host + "\r\n",  // no method
      "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\n" + host + "transfer-encoding : gzip, chunked\r\nContent-Length: 5\r\n\r\nhello",
      "GET /good HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
  };
  auto answers = exchange_in_turn(port_, requests);
  // A single call goes through all the bad requests and returns for /good, as they are answered or
  // dropped inside the native without waking the program.
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/good");
  std::string type = "text/plain", body = "fine";
  EXPECT_EQ(int_of(call(vnt_http_reply, {num(200), txt(type), txt(body)})), 1);
  std::vector<std::string> got = answers.get();
  set_http_time_limits_for_tests(0, 0);
  // In the order of `requests`: 400 for bad lengths, 413 for bodies too large, 421 for the wrong
  // host, and 501 for a transfer encoding, even next to a Content-Length. The three empty entries
  // are connections closed without an answer. The good request is checked separately through
  // got.back().
  std::vector<std::string> expected = {std::string(kHttpReply400), std::string(kHttpReply400),
                                       std::string(kHttpReply413), std::string(kHttpReply413),
                                       std::string(kHttpReply421), std::string(kHttpReply421),
                                       std::string(kHttpReply421), "", "", "",
                                       std::string(kHttpReply501), std::string(kHttpReply501)};
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(got[i], expected[i]) << requests[i];
  EXPECT_EQ(got.back().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpListenerTest, SilentClientIsDroppedWithinTheDeadline) {
  set_http_time_limits_for_tests(200, 500);
  // Sends a byte at a time, slower than the whole request may take.
  auto slow = std::async(std::launch::async, [] {
    int fd = connect_loopback(port_);
    std::string request = "GET /slow HTTP/1.1\r\n";
    for (char c : request) {
      if (!send_all(fd, &c, 1)) break;
      usleep(100000);
    }
    close_socket(fd);
  });
  auto later = std::async(std::launch::async, [] {
    usleep(100000);  // after the slow client is in the queue
    return http_exchange(port_, "GET /after HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  });
  // The slow client comes first in the queue, yet this call must drop it and go on to /after
  // instead of returning empty-handed.
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  set_http_time_limits_for_tests(0, 0);
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/after");
  std::string type, body;
  call(vnt_http_reply, {num(200), txt(type), txt(body)});
  later.get();
  slow.wait();
}

TEST_F(HttpListenerTest, ClientThatDoesNotReadIsDroppedAndTheNextServed) {
  set_http_time_limits_for_tests(300, 1000);
  int stalled = testing::send_and_never_read(port_, "GET /big HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  ASSERT_GE(stalled, 0);
  auto later = exchange_in_turn(port_, {"GET /after HTTP/1.1\r\n" + host_line(port_) + "\r\n"});
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/big");
  // 16 MiB is more than the system will queue for a client that never reads, so the send has to
  // stall and run into the deadline.
  std::string type = "application/octet-stream", big(16 << 20, 'x');
  int64_t start = monotonic_ms();
  Call reply = call(vnt_http_reply, {num(200), txt(type), txt(big)});
  int64_t took = monotonic_ms() - start;
  EXPECT_EQ(reply.status, 0u);
  // A client that stops reading gives 0 with status 0, the same result as having no request, so
  // the program is not stopped by it.
  EXPECT_EQ(int_of(reply), 0);  // not sent
  EXPECT_LT(took, 10000);       // the deadline is a second
  // The next client is served.
  ASSERT_EQ(int_of(call(vnt_http_next, {num(20000)})), 1);
  EXPECT_EQ(text_of(call(vnt_http_path, {}).result), "/after");
  std::string body = "next";
  EXPECT_EQ(int_of(call(vnt_http_reply, {num(200), txt(type), txt(body)})), 1);
  std::string answer = later.get()[0];
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 4), "next");
  set_http_time_limits_for_tests(0, 0);
  // The stalled client's connection was ended with part of the reply.
  EXPECT_LT(testing::drain(stalled, 5000), big.size());
  close_socket(stalled);
}

}  // namespace
}  // namespace vesk
