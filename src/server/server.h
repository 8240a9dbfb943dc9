#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/status.h"
#include "platform/socket.h"
#include "protocol/conn.h"

namespace brenvik::server {

class Session;

struct ServerOptions {
  std::string host = "0.0.0.0";
  int64_t port = 3306;
  protocol::LoginCheck login_check;
  // Connections served at once, those still logging in included; the next
  // one is answered ERR 1040 instead of the greeting and closed. One more
  // is taken for an administrator: a login that finds `max_connections`
  // others is admitted only for an account holding SUPER (ERR 1040 after
  // the login otherwise), so an administrator can always get in.
  int64_t max_connections = 151;
  // Time a client has from accept to the end of its login.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  // After the login: how long a packet that has begun may take to arrive
  // whole (net_read_timeout), and how long a write may wait for a client
  // that does not read (net_write_timeout). A session may change its own
  // with SET net_read_timeout / net_write_timeout.
  std::chrono::seconds net_read_timeout = std::chrono::seconds(30);
  std::chrono::seconds net_write_timeout = std::chrono::seconds(60);
  // How long a connection thread whose connection ended waits for the next
  // accepted one before it exits. A login served by a kept thread needs no
  // new thread, which is what lets logins go on when memory is short: a
  // thread's start-up (its stack, the allocator's per-thread state) is what
  // fails first then.
  std::chrono::milliseconds idle_thread_wait = std::chrono::seconds(5);
  // For tests: a connection that needs a new thread while this many
  // connection threads are alive (0: never) meets what an exhausted address
  // space does to it. kStart: the thread cannot be started (pthread_create's
  // EAGAIN); kSetUp: it starts, and its first allocation fails.
  enum class ThreadFault : uint8_t { kStart, kSetUp };
  int test_thread_limit = 0;
  ThreadFault test_thread_fault = ThreadFault::kStart;
};

// The TCP server: accepts connections and runs one task per connection
// (connection phase, then a Session) until stopped. A connection's task runs
// on a thread of its own; a thread whose connection has ended is kept idle
// for `idle_thread_wait` and serves the next accepted connection, so that a
// login in the common case starts no thread.
//
// Thread-safe: `Listen` and `Serve` run on the server task, `Stop` on any
// other; per-connection state lives on the connection's own task.
class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();

  // Opens the listener. Fails with "failed to listen on host:port: cause".
  common::Status Listen();
  // Accepts connections until `Stop`. REQUIRES: Listen() succeeded.
  void Serve();
  // Stops accepting, ends every connection (also those still logging in),
  // wakes the idle threads and returns when every connection thread has
  // ended. Idempotent.
  void Stop();

  // The number of connection tasks running now (idle threads are none).
  int active_connections() const;

 private:
  // A connection thread waiting for its next connection. It lives on that
  // thread's stack and is linked into `idle_` while the thread waits, so that
  // handing a socket over allocates nothing.
  struct IdleThread {
    std::condition_variable wake;
    std::optional<platform::Socket> socket;  // set by the accept loop
    bool extra = false;
    IdleThread* next = nullptr;
  };

  // Hands an accepted connection (counted in running_tasks_ already) to an
  // idle thread, or starts a thread for it; one that can be neither is
  // uncounted and refused with ERR 1135.
  void StartConnTask(platform::Socket socket, bool extra);
  // The body of a connection thread: serves `socket`, then each connection
  // handed to it while idle, until no connection comes in time or the
  // server stops.
  // `set_up_fails`: the thread's first allocation fails (a test's fault).
  void ConnThread(platform::Socket socket, bool extra, bool set_up_fails);
  // `extra`: the connection took the administrator's slot. A failure that
  // escapes the connection's work (an allocation) ends that connection
  // alone.
  void HandleConn(platform::Socket socket, bool extra, bool set_up_fails = false);
  void RunConn(platform::Socket socket, bool extra, bool set_up_fails);
  // Answers a connection with an ERR in place of the greeting and closes it.
  static void Refuse(platform::Socket socket, common::ErrorKind kind,
                     std::string_view message) noexcept;
  // A connection accepted but not started on a thread is uncounted.
  void TaskEnded();
  // The last the server sees of a connection thread.
  void ThreadEnded();
  // Takes `idle` out of idle_. REQUIRES: mu_ held, idle linked.
  void UnlinkIdle(IdleThread* idle);

  const ServerOptions options_;
  std::optional<platform::Listener> listener_;
  std::atomic<uint32_t> next_conn_id_{0};
  std::atomic<bool> shutdown_{false};

  mutable std::mutex mu_;
  std::condition_variable all_ended_;
  int running_tasks_ = 0;                      // guarded by mu_: connections being served
  int threads_ = 0;                            // guarded by mu_: connection threads alive
  IdleThread* idle_ = nullptr;                 // guarded by mu_: the latest idle first
  std::map<uint32_t, protocol::Conn*> conns_;  // guarded by mu_: every accepted connection
  std::map<uint32_t, Session*> sessions_;      // guarded by mu_: logged-in sessions
};

}  // namespace brenvik::server
