/*
 * Wraps Linux stream sockets: BindStream makes the listening descriptor, Accept turns a connection
 * into a Socket, and the Socket reads, writes and closes it. A descriptor sits in an atomic that
 * becomes -1 when it is moved or closed, so two owners never close the same one. Shutdown leaves
 * the descriptor in place, which lets another task wake a blocked call while closing stays with
 * the owner. Failed reads, writes, binds and accepts come back as kIo with an error text.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

namespace brenvik::platform {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

Status SocketError(std::string_view what, int err) {
  return Status(ErrorKind::kIo, fmt::format("{}: {}", what, std::strerror(err)));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak. The
    // self check above keeps a self-move from closing the live one.
    Close();
    fd_ = other.fd_.exchange(-1);
    read_deadline_ = other.read_deadline_;
  }
  return *this;
}

common::Result<size_t> Socket::Read(char* buf, size_t size) {
  // The time left is computed anew on each round, so a poll cut short by a signal does not
  // lengthen the wait.
  while (read_deadline_.has_value()) {
    // Rounding up keeps the last fraction of a millisecond: 0.4 ms left becomes 1, where
    // truncation would give 0 and time out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*read_deadline_ -
                                                              std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error(ErrorKind::kIo, "read from socket: timed out");
    pollfd p{fd_.load(), POLLIN, 0};
    // The cap of 1 << 30 ms, about 12 days, keeps the value within poll's int. When poll returns 0
    // the loop checks the deadline again.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return Error(SocketError("wait for socket", errno));
  }
  for (;;) {
    ssize_t n = ::recv(fd_.load(), buf, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Error(SocketError("read from socket", errno));
  }
}

void Socket::SetWriteTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // For example, 2500 ms becomes 2 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_.load(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Status Socket::WriteAll(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd_.load(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // With SO_SNDTIMEO set, a send that waited too long reports EAGAIN. Earlier rounds may
      // already have sent part of `data`, and the caller is not told how much.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return Status(ErrorKind::kIo, "write to socket: timed out");
      }
      return SocketError("write to socket", errno);
    }
    off += static_cast<size_t>(n);
  }
  return Status::OK();
}

void Socket::Shutdown() {
  int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Socket::PeerClosed() const {
  // POLLHUP, POLLERR and POLLNVAL are reported without being requested, so only POLLRDHUP is
  // named. poll skips a negative descriptor, hence the separate test for a closed socket.
  pollfd p{fd_.load(), POLLRDHUP, 0};
  if (p.fd < 0) return true;
  int ready = ::poll(&p, 1, 0);
  return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Socket::Close() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::string Socket::RemoteHost() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_.load(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  }
  return host;
}

namespace {

// Binds a stream socket to the first address of `host`:`port` that takes
// it and, when `listen_too`, listens on it. The descriptor, or the error of
// the last address tried.
common::Result<int> BindStream(const std::string& host, int64_t port, bool listen_too) {
  std::string address = fmt::format("{}:{}", host, port);
  if (port < 0 || port > 65535) {
    return Error(ErrorKind::kInvalidArgument, fmt::format("invalid port {}", port));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Matters only for an empty host: the null node then resolves to the wildcard address instead of
  // loopback.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Error(ErrorKind::kIo, fmt::format("resolve {}: {}", address, ::gai_strerror(rc)));
  }
  int err = 0;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && (!listen_too || ::listen(fd, 1024) == 0)) {
      ::freeaddrinfo(found);
      return fd;
    }
    // Saved before close, which may overwrite errno.
    err = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return Error(SocketError(fmt::format("listen tcp {}", address), err));
}

}  // namespace

common::Result<Listener> Listener::Listen(const std::string& host, int64_t port) {
  ASSIGN_OR_RETURN(int fd, BindStream(host, port, true));
  return Listener(fd);
}

common::Status CheckBindable(const std::string& host, int64_t port) {
  ASSIGN_OR_RETURN(int fd, BindStream(host, port, false));
  ::close(fd);
  return common::Status::OK();
}

Listener::~Listener() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

common::Result<Socket> Listener::Accept() {
  for (;;) {
    if (shut_.load()) return Error(ErrorKind::kIo, "listener closed");
    int fd = ::accept4(fd_.load(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Turns off Nagle's algorithm, so a small reply does not wait for earlier data to be
      // acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(fd);
    }
    if (errno == EINTR) continue;
    return Error(SocketError("accept", errno));
  }
}

void Listener::Shutdown() {
  // Set before the shutdown, so an Accept interrupted by a signal sees the flag when it retries.
  shut_.store(true);
  int fd = fd_.load();
  // shutdown(2) on a listening socket wakes a blocked accept(2) on Linux.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool IsLoopbackAddress(std::string_view address) {
  // No numeric address is longer than this, and the copy gives inet_pton the terminated string it
  // needs.
  if (address.empty() || address.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 bytes at indexes 12 to 15, so the first of them decides.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace brenvik::platform
