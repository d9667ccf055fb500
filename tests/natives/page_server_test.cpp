/*
 * Tests the form decoder by itself and the page server over real loopback connections. web_wait
 * blocks until a form arrives, so the clients run on other threads: a test starts its exchanges,
 * calls web_wait on its own thread, then joins the future and compares the replies. The listening
 * port is state shared by the web_ calls, so a test that opens it also closes it, with web_done or
 * web_bye.
 */
#include "runtime/natives/page_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/natives/http_request.h"
#include "runtime/values/heap.h"
#include "tests/natives/http_client.h"
#include "tests/runtime/test_allocator.h"

namespace vesk {
namespace {

using testing::http_exchange;
using testing::exchange_in_turn;

// The fields of a web_wait result as "name=value" lines; frees the list.
std::vector<std::string> fields_of(Value list) {
  Value slot{};
  // Storing the list makes the slot its owner, so releasing the slot at the end frees the pairs
  // too; the strings have been copied by then.
  store_value(&slot, list);
  std::vector<std::string> fields;
  for (uint32_t i = 0; i < as_list(slot)->count; i++) {
    ListHeader* pair = as_list(as_list(slot)->items[i]);
    fields.push_back(std::string(text_view(as_text(pair->items[0]))) + "=" +
                     std::string(text_view(as_text(pair->items[1]))));
  }
  release_value(&slot);
  return fields;
}

std::string page_reply(const std::string& page) {
  // Replies are compared byte for byte, so the header order and the final blank line matter.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::string post(uint16_t port, const std::string& body, const std::string& extra = "") {
  // Extra header lines are pasted in as they are, so a caller must end each with CR LF.
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(PageForm, Decoding) {
  static char decoded[kPageDecodeBuffer];
  static FormField fields[kPageFormFields];
  // The empty piece between the two ampersands is skipped, which leaves five fields. "+" becomes a
  // space and %41 becomes A, while the malformed %zz and the cut-off %4 stay as written.
  uint32_t n = decode_form("a=1&b=x+y&c=%41%zz&&d&e=%4", decoded, fields);
  ASSERT_EQ(n, 5u);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < n; i++) {
    got.push_back(std::string(decoded + fields[i].name_start, fields[i].name_end - fields[i].name_start) + "|" +
                  std::string(decoded + fields[i].value_start, fields[i].value_end - fields[i].value_start));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a|1", "b|x y", "c|A%zz", "d|", "e|%4"}));

  std::string many;
  for (int i = 0; i < 600; i++) many += "f" + std::to_string(i) + "=v&";
  // Of the 600 fields the first 512 are kept; the rest are ignored without an error.
  EXPECT_EQ(decode_form(many, decoded, fields), 512u);

  // Past the decode buffer, later fields keep what fits (nothing).
  std::string huge = "big=" + std::string(kPageDecodeBuffer, 'x') + "&after=1";
  ASSERT_EQ(decode_form(huge, decoded, fields), 2u);
  // The value alone is as long as the buffer and the name "big" has taken room before it, so the
  // value is cut at the buffer's end.
  EXPECT_EQ(fields[0].value_end, kPageDecodeBuffer);
  EXPECT_EQ(fields[1].name_start, fields[1].value_end);
}

TEST(PageServer, ServesPagesUntilAForm) {
  testing::TestAllocator allocator;
  allocator.install();
  // Port 0 lets the system choose a free port, and the answer is that port. Asking for a
  // particular port answers 1, as the calls below show.
  int64_t port64 = web_serve(0);
  ASSERT_GT(port64, 1);
  auto port = static_cast<uint16_t>(port64);
  EXPECT_EQ(page_server_port(), port);
  // The other port is port + 1, except at 65535, where adding one would leave the valid range.
  EXPECT_EQ(web_serve(port == 65535 ? 1 : port + 1), 1);  // already listening: keeps its port
  EXPECT_EQ(page_server_port(), port);

  std::string page = "<form method=post><input name=a></form>";
  std::string origin = "Origin: http://localhost:" + std::to_string(port) + "\r\n";
  // In turn: a GET for whatever path gets the page, and so does a lower-case "post", as methods
  // are case-sensitive. A foreign origin gets 403 and a chunked body 501. None of these ends the
  // wait; the last request, from the server's own origin, does.
  auto answers = exchange_in_turn(
      port, {"GET /favicon.ico HTTP/1.1\r\n\r\n", "post / HTTP/1.1\r\n\r\na=1",
             post(port, "a=evil", "Origin: http://evil.example\r\n"),
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na=bad\r\n0\r\n\r\n",
             post(port, "a=1&b=x+y", origin)});
  EXPECT_EQ(fields_of(web_wait(page)), (std::vector<std::string>{"a=1", "b=x y"}));
  std::vector<std::string> got = answers.get();
  EXPECT_EQ(got[0], page_reply(page));
  EXPECT_EQ(got[1], page_reply(page));
  EXPECT_EQ(got[2], std::string(kPageReply403));
  EXPECT_EQ(got[3], std::string(kPageReply501));
  EXPECT_EQ(got[4], std::string(kPageReply303));
  EXPECT_EQ(kPageReply303.size(), 77u);

  // A form whose body comes after the head, in later reads.
  auto split = std::async(std::launch::async, [port] {
    int fd = connect_loopback(port);
    std::string head = "POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\n";
    send_all(fd, head.data(), head.size());
    // The pause makes the head arrive by itself, so the server has to go on reading until it has
    // the 7 bytes that Content-Length announced.
    usleep(100000);
    send_all(fd, "k=v&w=z", 7);
    char reply[200];
    int64_t n = receive_some(fd, reply, sizeof reply, 20000);
    close_socket(fd);
    return std::string(reply, n > 0 ? static_cast<size_t>(n) : 0);
  });
  EXPECT_EQ(fields_of(web_wait(page)), (std::vector<std::string>{"k=v", "w=z"}));
  EXPECT_EQ(split.get(), std::string(kPageReply303));

  // web_bye answers one last request, then stops.
  auto last = exchange_in_turn(port, {"GET / HTTP/1.1\r\n\r\n"});
  web_bye("bye");
  EXPECT_EQ(last.get()[0], page_reply("bye"));
  EXPECT_EQ(page_server_port(), 0);
  EXPECT_TRUE(fields_of(web_wait(page)).empty());  // not listening: at once
  web_done();
  web_bye("nothing");  // not listening: nothing happens
  // Both the lists read here and the server's own blocks must be gone by now.
  EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(PageServer, DoneStopsAndClampsPorts) {
  testing::TestAllocator allocator;
  allocator.install();
  ASSERT_EQ(web_serve(0) > 1, true);
  web_done();
  EXPECT_EQ(page_server_port(), 0);
  EXPECT_TRUE(fields_of(web_wait("p")).empty());
  int64_t high = web_serve(70000);  // clamped to 65535 (which may be taken)
  // Port 65535 may be in use by another program, so the port is checked just when listening
  // succeeded.
  if (high == 1) {
    EXPECT_EQ(page_server_port(), 65535);
  }
  web_done();
}

TEST(PageServer, EmptyFormAndSilentClient) {
  testing::TestAllocator allocator;
  allocator.install();
  // The first limit is for reading a request, the second for sending a reply, both in
  // milliseconds. They outlast the test, so it sets them back to 0 at its end.
  set_http_time_limits_for_tests(200, 1000);
  auto port = static_cast<uint16_t>(web_serve(0));
  auto answers = std::async(std::launch::async, [port] {
    int silent = connect_loopback(port);  // sends nothing: dropped after the read time-out
    std::string a = http_exchange(port, post(port, ""));
    close_socket(silent);
    return a;
  });
  // A form with no fields still ends the wait: the list is empty, but the client gets the 303 of
  // an accepted form.
  EXPECT_TRUE(fields_of(web_wait("p")).empty());
  EXPECT_EQ(answers.get(), std::string(kPageReply303));
  web_done();
  set_http_time_limits_for_tests(0, 0);
}

TEST(PageServer, ClientThatDoesNotReadIsDropped) {
  testing::TestAllocator allocator;
  allocator.install();
  set_http_time_limits_for_tests(300, 1000);
  auto port = static_cast<uint16_t>(web_serve(0));
  int stalled = testing::send_and_never_read(port, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_GE(stalled, 0);
  auto form = exchange_in_turn(port, {post(port, "a=1")});
  // 16 MiB is meant to exceed what the socket buffers take, so sending to the stalled client
  // blocks until the reply deadline passes.
  std::string page(16 << 20, 'p');
  int64_t start = monotonic_ms();
  EXPECT_EQ(fields_of(web_wait(page)), (std::vector<std::string>{"a=1"}));
  EXPECT_LT(monotonic_ms() - start, 10000);  // the reply deadline is a second
  EXPECT_EQ(form.get()[0], std::string(kPageReply303));
  // The stalled client finds less than the page in its buffers, which shows the reply was broken
  // off and not completed late.
  EXPECT_LT(testing::drain(stalled, 5000), page.size());
  close_socket(stalled);
  web_done();
  set_http_time_limits_for_tests(0, 0);
}

}  // namespace
}  // namespace vesk
