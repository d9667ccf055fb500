// A plain HTTP client for the tests: sends bytes to 127.0.0.1 and reads the
// whole answer until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace vesk::testing {

// Sends `request` (then ends its side when `end_sending`), returns all it
// receives. "<no connection>" when it cannot connect.
inline std::string http_exchange(uint16_t port, const std::string& request, bool end_sending = true) {
  int fd = connect_loopback(port);
  if (fd < 0) return "<no connection>";
  send_all(fd, request.data(), request.size());
  if (end_sending) shutdown(fd, SHUT_WR);
  std::string answer;
  char chunk[4096];
  for (;;) {
    int64_t n = receive_some(fd, chunk, sizeof chunk, 20000);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  close_socket(fd);
  return answer;
}

// Runs the exchanges one after another on a thread; the answers in order.
inline std::future<std::vector<std::string>> exchange_in_turn(uint16_t port, std::vector<std::string> requests) {
  return std::async(std::launch::async, [port, requests] {
    std::vector<std::string> answers;
    for (const std::string& r : requests) answers.push_back(http_exchange(port, r));
    return answers;
  });
}

// Connects with a receive buffer as small as the system allows and sends
// `request`, then never reads: a large reply cannot fit in what the system
// queues for it, so the server's send stalls. The socket, or -1.
inline int send_and_never_read(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int smallest = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_all(fd, request.data(), request.size())) {
    close_socket(fd);
    return -1;
  }
  return fd;
}

// Reads what has arrived on `fd` until the peer closes or resets it, or
// nothing comes for `quiet_ms`; the byte count.
inline uint64_t drain(int fd, int64_t quiet_ms) {
  uint64_t total = 0;
  char chunk[65536];
  for (;;) {
    int64_t n = receive_some(fd, chunk, sizeof chunk, quiet_ms);
    if (n <= 0) return total;
    total += static_cast<uint64_t>(n);
  }
}

// A port that was free a moment ago.
inline uint16_t free_port() {
  int fd = listen_loopback(0, 1);
  uint16_t port = socket_port(fd);
  close_socket(fd);
  return port;
}

}  // namespace vesk::testing
