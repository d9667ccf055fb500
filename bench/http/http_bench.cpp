// Load test of the HTTP listener natives on loopback: one client thread sends
// N requests one after another (each on a new connection, as every reply
// closes its connection); the main thread serves them through the natives
// exactly as a program would (next, path, header, body, reply). Prints the
// requests per second. Bounded: every wait has a time-out.
//
//   bench_http [requests]      (default 5000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "platform/socket.h"
#include "runtime/natives/http_natives.h"
#include "runtime/natives/native_values.h"
#include "runtime/natives_registry.h"

using namespace vesk;

namespace {

NativeValue number(double x) {
  NativeValue v{0, kNativeFloat, 0};
  std::memcpy(&v.payload, &x, 8);
  return v;
}

NativeValue text(const std::string& s) {
  return NativeValue{reinterpret_cast<uint64_t>(s.data()), kNativeText, static_cast<uint32_t>(s.size())};
}

// Sends `count` requests in turn; the number answered 200.
int run_client(uint16_t port, int count) {
  std::string request = "POST /echo?n=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
  int answered = 0;
  char reply[1024];
  for (int i = 0; i < count; i++) {
    int fd = connect_loopback(port);
    if (fd < 0) break;
    send_all(fd, request.data(), request.size());
    std::string got;
    for (;;) {
      int64_t n = receive_some(fd, reply, sizeof reply, 10000);
      if (n <= 0) break;
      got.append(reply, static_cast<size_t>(n));
    }
    close_socket(fd);
    answered += got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
  }
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (count <= 0) count = 1;
  http_natives_allocator() = runtime_allocator();

  int probe = listen_loopback(0, 1);
  uint16_t port = socket_port(probe);
  close_socket(probe);
  NativeValue args[3];
  NativeValue result{};
  args[0] = number(port);
  if (vnt_http_listen(args, 1, &result) != 0 || result.payload != 1) {
    std::fprintf(stderr, "bench_http: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }

  int64_t start = monotonic_ms();
  auto client = std::async(std::launch::async, run_client, port, count);
  std::string type = "text/plain", header = "content-type";
  int served = 0;
  for (; served < count; served++) {
    args[0] = number(10000);
    if (vnt_http_next(args, 1, &result) != 0 || static_cast<int64_t>(result.payload) != 1) break;
    vnt_http_path(nullptr, 0, &result);
    args[0] = text(header);
    vnt_http_header(args, 1, &result);
    vnt_http_body(nullptr, 0, &result);
    std::string body(native_text(result));
    args[0] = number(200);
    args[1] = text(type);
    args[2] = text(body);
    vnt_http_reply(args, 3, &result);
  }
  int answered = client.get();
  int64_t elapsed = monotonic_ms() - start;
  if (elapsed <= 0) elapsed = 1;
  std::printf("http: %d requests served, %d answered 200, %lld ms, %.0f requests/s\n", served, answered,
              static_cast<long long>(elapsed), served * 1000.0 / static_cast<double>(elapsed));
  return answered == count ? 0 : 1;
}
