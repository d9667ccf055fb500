// TCP sockets on the loopback interface (BSD sockets).
//
// Only 127.0.0.1 is ever bound or connected to. Sockets are made close-on-exec
// so child processes never inherit them, and sends never raise SIGPIPE.
// Functions return -1 (or false) on failure; nothing here throws or prints.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// A listening socket bound to 127.0.0.1 at `port` (0: the system chooses)
// with address reuse, blocking; -1 on failure.
int listen_loopback(uint16_t port, int backlog);

// The port a socket is bound to, or 0.
uint16_t socket_port(int fd);

// What waiting on a socket gave.
enum class WaitOutcome { Ready, TimedOut, Failed };

// Waits until the socket can be read (or accepted from); `timeout_ms` < 0
// waits without limit.
WaitOutcome wait_readable(int fd, int64_t timeout_ms);

// What `accept_connection` gave.
enum class AcceptOutcome { Accepted, Retry, Failed };

// Accepts one connection (blocking); *connection is its socket. Retry for the
// transient failures (would block, a connection reset or aborted before it
// was accepted, an interruption).
AcceptOutcome accept_connection(int listen_fd, int* connection);

// Reads at most `capacity` bytes: the count read, 0 when the peer has closed,
// -1 on failure. With `timeout_ms` >= 0 a read that finds nothing within that
// time fails.
int64_t receive_some(int fd, void* buffer, size_t capacity, int64_t timeout_ms);

// Sends all bytes, stopping at the first failed or empty send; true when all
// were sent. With `deadline_ms` >= 0 (a `monotonic_ms` time) the send also
// fails when the peer has not taken every byte by then: a peer that stops
// reading cannot block the caller past the deadline.
bool send_all(int fd, const void* bytes, size_t length, int64_t deadline_ms = -1);

// Closes a socket (a failure is ignored).
void close_socket(int fd);

// Closes a socket at once, discarding what it has not sent yet (the peer sees
// a reset): for a peer given up on, whose unread bytes would otherwise stay
// queued in the system after the close.
void reset_socket(int fd);

// A socket connected to 127.0.0.1 at `port`, or -1 (used by tests and benches).
int connect_loopback(uint16_t port);

// Milliseconds of a monotonic clock, for deadlines.
int64_t monotonic_ms();

}  // namespace vesk
