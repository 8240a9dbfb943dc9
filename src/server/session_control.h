#pragma once

#include <atomic>
#include <mutex>

#include "protocol/conn.h"

namespace brenvik::server {

// What another session's KILL may do to a session: end its connection, or
// interrupt the statement it is running. The session makes one, registers
// it with its process-list entry and detaches it as it ends, so a KILL that
// races with the end of the session finds no connection to close.
//
// Thread-safe: `conn_` is guarded by `mu_`; the flags are atomic.
class SessionControl {
 public:
  // Borrows `conn` until Detach.
  explicit SessionControl(protocol::Conn& conn) : conn_(&conn) {}

  // Marks the session killed and shuts its connection down, so its blocked
  // read returns and it ends. No-op after Detach.
  void KillConnection();
  // Marks the running statement interrupted (KILL QUERY).
  void KillQuery() { query_killed_.store(true); }

  // The flag the executor checks between rows.
  const std::atomic<bool>& query_killed_flag() const { return query_killed_; }
  // The session clears the mark as each statement starts, so a KILL QUERY
  // never outlives the statement it was meant for.
  void ClearQueryKill() { query_killed_.store(false); }
  bool connection_killed() const { return connection_killed_.load(); }

  // The session is ending: forget the connection.
  void Detach();

 private:
  std::mutex mu_;
  protocol::Conn* conn_;  // guarded by mu_; null once detached
  std::atomic<bool> query_killed_{false};
  std::atomic<bool> connection_killed_{false};
};

}  // namespace brenvik::server
