#pragma once

#include <atomic>

#include "platform/mutex.h"
#include "protocol/conn.h"

namespace brenvik::server {

// What another session's KILL may do to a session: end its connection, or
// interrupt the statement it is running. The session makes one, registers
// it with its process-list entry and detaches it as it ends, so a KILL that
// races with the end of the session finds no connection to close.
//
// A KILL QUERY marks only a statement that is running: one that arrives
// while the session waits for its next command is ignored, so it can never
// interrupt a statement sent after it.
//
// Thread-safe: `conn_` and `running_` are guarded by `mu_`; the flags are
// atomic so the executor can read them between rows without the lock.
class SessionControl {
 public:
  // Borrows `conn` until Detach.
  explicit SessionControl(protocol::Conn& conn) : conn_(&conn) {}

  // Marks the session killed and shuts its connection down, so its blocked
  // read returns and it ends. No-op after Detach.
  void KillConnection() EXCLUDES(mu_);
  // Marks the running statement interrupted (KILL QUERY); does nothing when
  // no statement runs.
  void KillQuery() EXCLUDES(mu_);

  // The session brackets every statement with these: StatementStarted
  // clears a mark left by an earlier statement (unless the whole
  // connection was killed), StatementEnded makes later KILL QUERY no-ops.
  void StatementStarted() EXCLUDES(mu_);
  void StatementEnded() EXCLUDES(mu_);

  // The flag the executor checks between rows.
  const std::atomic<bool>& query_killed_flag() const { return query_killed_; }
  bool connection_killed() const { return connection_killed_.load(); }

  // The session is ending: forget the connection.
  void Detach() EXCLUDES(mu_);

 private:
  platform::Mutex mu_;
  protocol::Conn* conn_ GUARDED_BY(mu_);  // null once detached
  bool running_ GUARDED_BY(mu_) = false;  // a statement is running
  std::atomic<bool> query_killed_{false};
  std::atomic<bool> connection_killed_{false};
};

// Brackets one statement with StatementStarted/StatementEnded.
class RunningStatement {
 public:
  explicit RunningStatement(SessionControl& control) : control_(control) {
    control_.StatementStarted();
  }
  ~RunningStatement() { control_.StatementEnded(); }
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

 private:
  SessionControl& control_;
};

}  // namespace brenvik::server
