#include "server/server.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "auth/default_auth_manager.h"
#include "common/logger.h"
#include "introspection/catalog_lookup.h"
#include "platform/host_stats.h"
#include "server/server_stats.h"
#include "server/session.h"

namespace brenvik::server {

using common::Status;
using introspection::CheckDatabaseUsable;

namespace {

// The login that takes the slot beyond max_connections stays only for an
// account holding SUPER (every-privilege accounts included).
Status AdmitAdministrator(const protocol::Account& account) {
  auto accounts = auth::DefaultAuthManager();
  if (accounts.has_value() &&
      (*accounts)->CheckPrivilege(account.user, account.host, "", "", auth::kPrivilegeSuper)) {
    return Status::OK();
  }
  return Status(common::ErrorKind::kTooManyConnections, "Too many connections");
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() { Stop(); }

Status Server::Listen() {
  std::string address = fmt::format("{}:{}", options_.host, options_.port);
  auto listener = platform::Listener::Listen(options_.host, options_.port);
  if (!listener.has_value()) {
    return listener.error().Wrap(fmt::format("failed to listen on {}", address));
  }
  listener_.emplace(std::move(*listener));
  return Status::OK();
}

void Server::Serve() {
  while (!shutdown_.load()) {
    std::optional<common::Result<platform::Socket>> accepted;
    try {
      accepted.emplace(listener_->Accept());
    } catch (const std::bad_alloc&) {
      // The listener goes on once memory is to be had again.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    common::Result<platform::Socket>& socket = *accepted;
    if (!socket.has_value()) {
      if (shutdown_.load()) break;
      // A lasting accept failure (out of descriptors) must not spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    bool over_limit;
    bool extra = false;
    {
      std::lock_guard lock(mu_);
      if (shutdown_.load()) break;  // Stop may already be waiting on the count
      // One connection beyond the limit is kept for an administrator.
      over_limit = running_tasks_ >= options_.max_connections + 1;
      if (!over_limit) extra = ++running_tasks_ > options_.max_connections;
    }
    if (over_limit) {
      Refuse(std::move(*socket), common::ErrorKind::kTooManyConnections, "Too many connections");
      continue;
    }
    StartConnTask(std::move(*socket), extra);
  }
}

void Server::StartConnTask(platform::Socket socket, bool extra) {
  int fault = 0;  // a test's: 1 the start fails, 2 the new thread's set-up
  {
    // An idle thread takes the connection: nothing is allocated and no
    // thread is set up, so this works when memory has run out. The latest
    // to go idle is taken first, so that threads beyond what the load needs
    // reach the end of their wait and exit.
    std::lock_guard lock(mu_);
    if (IdleThread* idle = idle_; idle != nullptr) {
      UnlinkIdle(idle);
      idle->socket.emplace(std::move(socket));
      idle->extra = extra;
      idle->wake.notify_one();
      return;
    }
    if (options_.test_thread_limit > 0 && threads_ >= options_.test_thread_limit) {
      fault = options_.test_thread_fault == ServerOptions::ThreadFault::kStart ? 1 : 2;
    }
    ++threads_;  // counted before it starts, so that Stop waits for it
  }
  // The socket stays this thread's until the task has started, so that a
  // task that cannot start (no memory for a thread's stack or state) still
  // lets the client know why; the server goes on serving the others.
  int error = 0;
  try {
    auto owned = std::make_unique<platform::Socket>(std::move(socket));
    platform::Socket* handed = owned.get();
    try {
      if (fault == 1) throw std::system_error(EAGAIN, std::generic_category(), "test thread limit");
      const bool set_up_fails = fault == 2;
      std::thread([this, handed, extra, set_up_fails] {
        platform::Socket first = std::move(*handed);
        delete handed;
        ConnThread(std::move(first), extra, set_up_fails);
      }).detach();
      (void)owned.release();  // the task's now
      DefaultServerStats().threads_created.fetch_add(1);
      return;
    } catch (const std::system_error& e) {
      error = e.code().value();
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    socket = std::move(*owned);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // the socket is still this thread's: it is answered below
  }
  {
    std::lock_guard lock(mu_);
    --threads_;  // Stop waits on running_tasks_ as well, which TaskEnded lowers below
  }
  TaskEnded();
  // This runs on the accepting thread, which must outlive any shortage:
  // the log line and the message need memory, and go without it.
  try {
    common::Log("connection refused: no thread could be started for it (errno {})", error);
  } catch (const std::bad_alloc&) {
  }
  if (!socket.valid()) return;
  char message[192];
  const auto written = fmt::format_to_n(
      message, sizeof(message),
      "Can't create a new thread (errno {}); if you are not out of available "
      "memory, you can consult the manual for a possible OS-dependent bug",
      error);
  Refuse(std::move(socket), common::ErrorKind::kCantCreateThread,
         std::string_view(message, std::min(written.size, sizeof(message))));
}

void Server::Refuse(platform::Socket socket, common::ErrorKind kind,
                    std::string_view message) noexcept {
  // The ERR takes the greeting's place (sequence 0); it is a few bytes on a
  // fresh socket, so the write does not wait on the client. It is built on
  // the stack: a refusal for want of memory must not need any.
  char packet[512];
  const common::MysqlErrorCode code = common::ToMysqlError(kind);
  const size_t length = protocol::FormatErrPacket(packet, 0, code.number, code.sqlstate, message);
  try {
    (void)socket.WriteAll(std::string_view(packet, length));
  } catch (const std::bad_alloc&) {
    // A failed write's error text needs memory: the socket closes.
  }
}

void Server::HandleConn(platform::Socket socket, bool extra, bool set_up_fails) {
  try {
    RunConn(std::move(socket), extra, set_up_fails);
  } catch (const std::exception& e) {
    // Only this connection ends (RunConn has let go of its registration);
    // the server and every other session go on. Formatting the line needs
    // memory too: when that fails as well, the connection ends unlogged
    // rather than the exception leaving the thread and ending the process.
    try {
      common::Log("connection ended: {}", e.what());
    } catch (const std::exception&) {
    }
  }
}

void Server::ConnThread(platform::Socket socket, bool extra, bool set_up_fails) {
  IdleThread self;
  for (;;) {
    HandleConn(std::move(socket), extra, set_up_fails);
    set_up_fails = false;
    // What a session leaves on its thread (the thread-local read and redo
    // scopes, the renderer's scopes) is undone by the scopes that set it, so
    // the next session finds the thread as new. What the allocator keeps
    // cached for this thread goes back for the others to use while it idles.
    platform::FlushThreadAllocatorCache();
    // The connection ends and the thread goes idle in one step, so that the
    // accept loop never starts a thread while this one is on its way to
    // being idle.
    std::unique_lock lock(mu_);
    --running_tasks_;
    if (shutdown_.load()) break;
    self.next = idle_;
    idle_ = &self;
    DefaultServerStats().threads_cached.fetch_add(1);
    self.wake.wait_for(lock, options_.idle_thread_wait,
                       [&] { return self.socket.has_value() || shutdown_.load(); });
    // A connection handed over is served even when a Stop has begun since:
    // it is counted, and its task ends at once on seeing the stop.
    if (self.socket.has_value()) {
      socket = std::move(*self.socket);
      self.socket.reset();
      extra = self.extra;
      continue;
    }
    UnlinkIdle(&self);
    break;
  }
  // OpenSSL frees this thread's random-generator state at thread exit, which
  // for a detached thread may come after Stop has returned and the process
  // is exiting; free it now, while the thread is still counted.
  OPENSSL_thread_stop();
  ThreadEnded();
}

void Server::UnlinkIdle(IdleThread* idle) {
  for (IdleThread** at = &idle_; *at != nullptr; at = &(*at)->next) {
    if (*at == idle) {
      *at = idle->next;
      idle->next = nullptr;
      DefaultServerStats().threads_cached.fetch_sub(1);
      return;
    }
  }
}

void Server::RunConn(platform::Socket socket, bool extra, bool set_up_fails) {
  uint32_t id = next_conn_id_.fetch_add(1) + 1;
  DefaultServerStats().connections.fetch_add(1);
  std::optional<protocol::Conn> made;
  try {
    // A new thread's first allocation sets up the allocator's state for it,
    // which is what fails first when the address space is spent.
    if (set_up_fails) throw std::bad_alloc();
    made.emplace(std::move(socket), id);
  } catch (const std::bad_alloc&) {
    // The socket is still ours: the client learns why instead of seeing its
    // connection close unanswered.
    Refuse(std::move(socket), common::ErrorKind::kOutOfMemory, "Out of memory");
    return;
  }
  protocol::Conn& conn = *made;
  // The connection and then its session are registered for Stop's reach
  // while the task runs, and let go of however it ends (a failed
  // allocation anywhere in it included), each before it is destroyed.
  struct Registration {
    Server& server;
    uint32_t id;
    bool session;
    bool registered = false;
    ~Registration() {
      if (!registered) return;
      if (session) DefaultServerStats().threads_connected.fetch_sub(1);
      std::lock_guard lock(server.mu_);
      if (session) {
        server.sessions_.erase(id);
      } else {
        server.conns_.erase(id);
      }
    }
  };
  Registration conn_entry{*this, id, false};
  try {
    std::lock_guard lock(mu_);
    conns_[id] = &conn;
    conn_entry.registered = true;
  } catch (const std::bad_alloc&) {
    const common::MysqlErrorCode code = common::ToMysqlError(common::ErrorKind::kOutOfMemory);
    conn.WriteRefusal(code.number, code.sqlstate, "Out of memory");
    return;
  }
  // A Stop that began before we registered would not have closed us.
  if (shutdown_.load()) return;
  // The handshake's database is checked as the choose-database command
  // checks it, before the login is answered.
  // A client that never finishes its login must not hold its slot.
  conn.SetReadDeadline(std::chrono::steady_clock::now() + options_.connect_timeout);
  // A client that does not read what it is sent is let go.
  conn.SetWriteTimeout(options_.net_write_timeout);
  protocol::AdmitCheck admit = nullptr;
  if (extra) admit = &AdmitAdministrator;
  auto outcome = [&]() -> common::Result<protocol::HandshakeOutcome> {
    try {
      return conn.Handshake(options_.login_check, &CheckDatabaseUsable, admit);
    } catch (const std::bad_alloc&) {
      // The login fails; its ERR, written without allocating, takes the
      // place of the reply the client waits for.
      const common::MysqlErrorCode code = common::ToMysqlError(common::ErrorKind::kOutOfMemory);
      conn.WriteRefusal(code.number, code.sqlstate, "Out of memory");
      return common::Error(common::ErrorKind::kOutOfMemory, "out of memory during the login");
    }
  }();
  conn.SetReadDeadline(std::nullopt);
  if (!outcome.has_value()) return;
  conn.SetPacketReadTimeout(options_.net_read_timeout);
  // The login's OK goes out only once its session exists and is
  // registered: a session that cannot be made for want of memory is a
  // login refused with ERR 1041, not an accepted one whose connection
  // then closes.
  std::optional<Session> made_session;
  Registration session_entry{*this, id, true};
  try {
    made_session.emplace(id, conn, std::move(outcome->account));
    std::lock_guard lock(mu_);
    if (shutdown_.load()) return;
    sessions_[id] = &*made_session;
    session_entry.registered = true;
  } catch (const std::bad_alloc&) {
    const common::MysqlErrorCode code = common::ToMysqlError(common::ErrorKind::kOutOfMemory);
    conn.WriteRefusal(code.number, code.sqlstate, "Out of memory");
    return;
  }
  Session& session = *made_session;
  if (!outcome->database.empty()) {
    if (Status used = session.UseDatabase(outcome->database); !used.ok()) {
      common::Log("connection {}: database of the handshake not used: {}", id, used.message());
    }
  }
  DefaultServerStats().threads_connected.fetch_add(1);
  if (!conn.WriteOK(0, 0).ok()) return;
  (void)session.Run();  // ends on quit, a failed read or a failed write
}

void Server::TaskEnded() {
  std::lock_guard lock(mu_);
  if (--running_tasks_ == 0 && threads_ == 0) all_ended_.notify_all();
}

void Server::ThreadEnded() {
  std::lock_guard lock(mu_);
  if (--threads_ == 0 && running_tasks_ == 0) all_ended_.notify_all();
}

void Server::Stop() {
  std::unique_lock lock(mu_);
  shutdown_.store(true);
  if (listener_) listener_->Shutdown();
  for (auto& [id, session] : sessions_) session->Close();
  for (auto& [id, conn] : conns_) conn->Close();
  for (IdleThread* idle = idle_; idle != nullptr; idle = idle->next) idle->wake.notify_one();
  all_ended_.wait(lock, [this] { return running_tasks_ == 0 && threads_ == 0; });
}

int Server::active_connections() const {
  std::lock_guard lock(mu_);
  return running_tasks_;
}

}  // namespace brenvik::server
