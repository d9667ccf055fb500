/*
 * Makes, accepts, reads, writes and closes IPv4 loopback TCP descriptors, handed around as plain
 * ints that the caller must close. A server goes from listen_loopback through wait_readable to
 * accept_connection, then uses receive_some and send_all on the accepted descriptor. Timed waits
 * go through wait_for, which measures with monotonic_ms, so setting the wall clock does not shift
 * them. receive_some takes a duration, while send_all takes a point in time on that clock.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace vesk {

namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Narrows to the int that poll takes: 3000000000 becomes INT_MAX instead of wrapping to a negative
// number, which poll would read as no limit.
int poll_timeout(int64_t timeout_ms) {
  if (timeout_ms < 0) return -1;
  return timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
}

bool would_block(int error) {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

// Waits until the socket is ready for `events`; `timeout_ms` < 0 waits
// without limit.
WaitOutcome wait_for(int fd, short events, int64_t timeout_ms) {
  int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    pollfd entry{fd, events, 0};
    int64_t left = deadline < 0 ? -1 : deadline - monotonic_ms();
    // An interrupted poll can resume after the deadline; a left of -5 would reach poll as an
    // endless wait, so it becomes 0, one last check.
    if (deadline >= 0 && left < 0) left = 0;
    int n = poll(&entry, 1, poll_timeout(left));
    // A hang-up or socket error also counts as Ready, so the caller's next recv or send reports
    // it; only a descriptor that is not open fails here.
    if (n > 0) return (entry.revents & POLLNVAL) ? WaitOutcome::Failed : WaitOutcome::Ready;
    if (n == 0) return WaitOutcome::TimedOut;
    if (errno != EINTR) return WaitOutcome::Failed;
  }
}

}  // namespace

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int listen_loopback(uint16_t port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Has to precede bind to have effect: it lets the port be bound again while old connections on
  // it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t socket_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // Asks the kernel, so a socket bound with port 0 yields the port it was really given.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

WaitOutcome wait_readable(int fd, int64_t timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }

AcceptOutcome accept_connection(int listen_fd, int* connection) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    *connection = fd;
    return AcceptOutcome::Accepted;
  }
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNRESET:
    case ECONNABORTED:
    case EINTR:
      return AcceptOutcome::Retry;
    default:
      return AcceptOutcome::Failed;
  }
}

int64_t receive_some(int fd, void* buffer, size_t capacity, int64_t timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      WaitOutcome wait = wait_readable(fd, timeout_ms);
      if (wait != WaitOutcome::Ready) return -1;
    }
    ssize_t n = recv(fd, buffer, capacity, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool send_all(int fd, const void* bytes, size_t length, int64_t deadline_ms) {
  const char* at = static_cast<const char*>(bytes);
  // With a deadline each send takes only what fits now, and the wait for room
  // is a poll bounded by the time left.
  int flags = MSG_NOSIGNAL | (deadline_ms >= 0 ? MSG_DONTWAIT : 0);
  while (length > 0) {
    ssize_t n = send(fd, at, length, flags);
    if (n < 0 && errno == EINTR) continue;
    // A full send queue is an error only without a deadline; with one, wait for room for the time
    // left and send again.
    if (n < 0 && deadline_ms >= 0 && would_block(errno)) {
      int64_t left = deadline_ms - monotonic_ms();
      if (left <= 0 || wait_for(fd, POLLOUT, left) != WaitOutcome::Ready) return false;
      continue;
    }
    if (n <= 0) return false;
    // A send may take only part: of 10 bytes with 4 taken, the next round offers the remaining 6.
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void close_socket(int fd) {
  if (fd >= 0) close(fd);
}

void reset_socket(int fd) {
  if (fd < 0) return;
  // Linger switched on with zero seconds makes close drop the queue and send a reset.
  linger at_once{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close(fd);
}

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback_address(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vesk
