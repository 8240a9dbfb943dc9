#include "server/server.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "auth/default_auth_manager.h"
#include "common/logger.h"
#include "introspection/catalog_lookup.h"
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
  // The socket stays this thread's until the task has started, so that a
  // task that cannot start (no memory for a thread's stack or state) still
  // lets the client know why; the server goes on serving the others.
  int error = 0;
  try {
    auto owned = std::make_unique<platform::Socket>(std::move(socket));
    platform::Socket* handed = owned.get();
    try {
      std::thread([this, handed, extra] {
        HandleConn(std::move(*std::unique_ptr<platform::Socket>(handed)), extra);
      }).detach();
      (void)owned.release();  // the task's now
      return;
    } catch (const std::system_error& e) {
      error = e.code().value();
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    socket = std::move(*owned);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // the socket is closed unanswered: nothing to answer with
  }
  TaskEnded();
  common::Log("connection refused: no thread could be started for it (errno {})", error);
  if (!socket.valid()) return;
  Refuse(std::move(socket), common::ErrorKind::kCantCreateThread,
         fmt::format("Can't create a new thread (errno {}); if you are not out of available "
                     "memory, you can consult the manual for a possible OS-dependent bug",
                     error));
}

void Server::Refuse(platform::Socket socket, common::ErrorKind kind,
                    std::string_view message) noexcept {
  // The ERR takes the greeting's place (sequence 0); it is a few bytes on a
  // fresh socket, so the write does not wait on the client.
  try {
    std::string packet;
    const common::MysqlErrorCode code = common::ToMysqlError(kind);
    std::string payload = protocol::BuildErrPayload(code.number, code.sqlstate, message);
    protocol::AppendUint24(packet, static_cast<uint32_t>(payload.size()));
    protocol::AppendUint8(packet, 0);
    packet += payload;
    (void)socket.WriteAll(packet);
  } catch (const std::bad_alloc&) {
    // No memory for the answer: the socket closes unanswered.
  }
}

void Server::HandleConn(platform::Socket socket, bool extra) {
  try {
    RunConn(std::move(socket), extra);
  } catch (const std::exception& e) {
    // Only this connection ends (RunConn has let go of its registration);
    // the server and every other session go on.
    common::Log("connection ended: {}", e.what());
  }
  // OpenSSL frees this thread's random-generator state at thread exit, which
  // for a detached thread may come after Stop has returned and the process
  // is exiting; free it now, while the task is still counted.
  OPENSSL_thread_stop();
  TaskEnded();
}

void Server::RunConn(platform::Socket socket, bool extra) {
  uint32_t id = next_conn_id_.fetch_add(1) + 1;
  DefaultServerStats().connections.fetch_add(1);
  protocol::Conn conn(std::move(socket), id);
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
  {
    std::lock_guard lock(mu_);
    conns_[id] = &conn;
    conn_entry.registered = true;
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
      // The login fails; its ERR takes the place of the reply the client
      // waits for (best effort: it needs a little memory too).
      try {
        const common::MysqlErrorCode code = common::ToMysqlError(common::ErrorKind::kOutOfMemory);
        (void)conn.WriteErr(code.number, code.sqlstate, "Out of memory");
      } catch (const std::bad_alloc&) {
      }
      return common::Error(common::ErrorKind::kOutOfMemory, "out of memory during the login");
    }
  }();
  conn.SetReadDeadline(std::nullopt);
  if (!outcome.has_value()) return;
  conn.SetPacketReadTimeout(options_.net_read_timeout);
  Session session(id, conn, std::move(outcome->account));
  if (!outcome->database.empty()) {
    if (Status used = session.UseDatabase(outcome->database); !used.ok()) {
      common::Log("connection {}: database of the handshake not used: {}", id, used.message());
    }
  }
  Registration session_entry{*this, id, true};
  {
    std::lock_guard lock(mu_);
    if (shutdown_.load()) return;
    sessions_[id] = &session;
    session_entry.registered = true;
  }
  DefaultServerStats().threads_connected.fetch_add(1);
  (void)session.Run();  // ends on quit, a failed read or a failed write
}

void Server::TaskEnded() {
  std::lock_guard lock(mu_);
  if (--running_tasks_ == 0) all_ended_.notify_all();
}

void Server::Stop() {
  std::unique_lock lock(mu_);
  shutdown_.store(true);
  if (listener_) listener_->Shutdown();
  for (auto& [id, session] : sessions_) session->Close();
  for (auto& [id, conn] : conns_) conn->Close();
  all_ended_.wait(lock, [this] { return running_tasks_ == 0; });
}

int Server::active_connections() const {
  std::lock_guard lock(mu_);
  return running_tasks_;
}

}  // namespace brenvik::server
