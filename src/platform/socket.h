#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace brenvik::platform {

// One connected TCP socket. Move-only; closes on destruction.
//
// Thread-safety: one task reads and writes; `Shutdown` may be called from any
// other task to make a blocked `Read` or `Write` return (the descriptor itself
// is closed only by the owner, so it is never reused under a reader).
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept
      : fd_(other.fd_.exchange(-1)), read_deadline_(other.read_deadline_) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  // Reads at most `size` bytes; 0 means the peer closed the connection.
  // Fails with kIo "read from socket: timed out" once the read deadline
  // has passed without data.
  common::Result<size_t> Read(char* buf, size_t size);
  // Bounds every later Read by `deadline` (a point on the steady clock),
  // however the peer spaces its bytes; nullopt waits without limit.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    read_deadline_ = deadline;
  }
  // Bounds each wait of WriteAll for room in the send buffer by `timeout`
  // (zero: no bound); a write that waits longer fails with "write to
  // socket: timed out".
  void SetWriteTimeout(std::chrono::milliseconds timeout);
  // Writes all of `data` (never raises SIGPIPE).
  common::Status WriteAll(std::string_view data);
  // Ends both directions; a blocked Read/Write on another task returns.
  void Shutdown();
  // Whether the peer has closed its side or the connection has failed
  // (reset, shut down), without reading anything or waiting: bytes the peer
  // sent and has not yet had read do not count. Callable from any task
  // while the socket is open.
  bool PeerClosed() const;
  // Closes the descriptor. REQUIRES: no other task uses the socket.
  void Close();

  // The peer's address without the port ("127.0.0.1", "::1"); "" when unknown.
  std::string RemoteHost() const;
  bool valid() const { return fd_ >= 0; }

 private:
  std::atomic<int> fd_{-1};
  std::optional<std::chrono::steady_clock::time_point> read_deadline_;  // owner's task only
};

// True when `address` is a numeric loopback address: IPv4 127.0.0.0/8, IPv6
// ::1, or an IPv4-mapped IPv6 form of 127.0.0.0/8 ("::ffff:127.0.0.1", as a
// dual-stack listener reports an IPv4 peer). False for names ("localhost"),
// "" and anything that is not an address.
bool IsLoopbackAddress(std::string_view address);

// A listening TCP socket. Move-only.
class Listener {
 public:
  // Binds `host`:`port` (IPv4 or IPv6 literal, or a name) and listens.
  static common::Result<Listener> Listen(const std::string& host, int64_t port);

  Listener(Listener&& other) noexcept : fd_(other.fd_.exchange(-1)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Waits for the next connection. Fails once `Shutdown` has been called.
  common::Result<Socket> Accept();
  // Makes a pending and every later Accept fail. Callable from any task.
  void Shutdown();

 private:
  explicit Listener(int fd) : fd_(fd) {}
  std::atomic<int> fd_{-1};
  std::atomic<bool> shut_{false};
};

// Whether `host`:`port` can be bound now: binds a socket there without
// listening and closes it again. Fails as Listener::Listen would (an
// invalid port, a name that does not resolve, an address in use or not
// local). Lets start-up refuse a bad address before it creates anything.
common::Status CheckBindable(const std::string& host, int64_t port);

// Makes writes to a closed socket fail with EPIPE instead of killing the
// process. Called once at start-up.
void IgnoreSigpipe();

}  // namespace brenvik::platform
