#include "server/server.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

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
    auto socket = listener_->Accept();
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
      RefuseTooMany(std::move(*socket));
      continue;
    }
    std::thread(&Server::HandleConn, this, std::move(*socket), extra).detach();
  }
}

void Server::RefuseTooMany(platform::Socket socket) {
  // The ERR takes the greeting's place (sequence 0); it is a few bytes on a
  // fresh socket, so the write does not wait on the client.
  std::string packet;
  std::string payload = protocol::BuildErrPayload(1040, "08004", "Too many connections");
  protocol::AppendUint24(packet, static_cast<uint32_t>(payload.size()));
  protocol::AppendUint8(packet, 0);
  packet += payload;
  (void)socket.WriteAll(packet);
}

void Server::HandleConn(platform::Socket socket, bool extra) {
  uint32_t id = next_conn_id_.fetch_add(1) + 1;
  DefaultServerStats().connections.fetch_add(1);
  protocol::Conn conn(std::move(socket), id);
  {
    std::lock_guard lock(mu_);
    conns_[id] = &conn;
  }
  // A Stop that began before we registered would not have closed us.
  if (!shutdown_.load()) {
    // The handshake's database is checked as the choose-database command
    // checks it, before the login is answered.
    // A client that never finishes its login must not hold its slot.
    conn.SetReadDeadline(std::chrono::steady_clock::now() + options_.connect_timeout);
    // A client that does not read what it is sent is let go.
    conn.SetWriteTimeout(options_.net_write_timeout);
    protocol::AdmitCheck admit = nullptr;
    if (extra) admit = &AdmitAdministrator;
    auto outcome = conn.Handshake(options_.login_check, &CheckDatabaseUsable, admit);
    conn.SetReadDeadline(std::nullopt);
    if (outcome.has_value()) {
      conn.SetPacketReadTimeout(options_.net_read_timeout);
      Session session(id, conn, std::move(outcome->account));
      if (!outcome->database.empty()) {
        if (Status used = session.UseDatabase(outcome->database); !used.ok()) {
          common::Log("connection {}: database of the handshake not used: {}", id, used.message());
        }
      }
      bool stopping;
      {
        std::lock_guard lock(mu_);
        stopping = shutdown_.load();
        if (!stopping) sessions_[id] = &session;
      }
      if (!stopping) {
        DefaultServerStats().threads_connected.fetch_add(1);
        (void)session.Run();  // ends on quit, a failed read or a failed write
        DefaultServerStats().threads_connected.fetch_sub(1);
        std::lock_guard lock(mu_);
        sessions_.erase(id);
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    conns_.erase(id);
  }
  // OpenSSL frees this thread's random-generator state at thread exit, which
  // for a detached thread may come after Stop has returned and the process
  // is exiting; free it now, while the task is still counted.
  OPENSSL_thread_stop();
  TaskEnded();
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
