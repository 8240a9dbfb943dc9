#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/interrupt.h"
#include "platform/mutex.h"
#include "protocol/conn.h"

namespace brenvik::server {

// What a session is doing as the process list shows it.
struct SessionActivity {
  std::string db;       // the current database; empty when none
  std::string command;  // "Query", "Execute" or "Sleep"
  std::string state;    // "executing", what a statement waits for, or "" (Sleep)
  std::optional<std::string> info;  // the statement running; nullopt when none
  std::chrono::steady_clock::time_point since;  // when the command or the sleep began
};

// What other tasks may see of and do to one session: end its connection,
// interrupt the statement it runs (KILL, KILL QUERY, the server's stop), and
// read what it is doing (the process list). The session makes one,
// registers it with its process-list entry and detaches it as it ends, so
// a KILL that races with the end of the session finds no connection to
// close.
//
// The session's statements check `interrupt()` between rows and while they
// wait for locks; it also finds a client that has gone away (its probe
// looks at the connection), which ends the session as KILL does.
//
// A KILL QUERY marks only a statement that is running: one that arrives
// while the session waits for its next command is ignored, so it can never
// interrupt a statement sent after it.
//
// Thread-safe: `conn_`, the statement depth and the activity are guarded by
// `mu_`; the interrupt is atomic, so the executor reads it without the lock.
class SessionControl {
 public:
  // Borrows `conn` until Detach.
  explicit SessionControl(protocol::Conn& conn);

  // Marks the session killed (its running statement and every later one
  // are interrupted) and shuts its connection down, so its blocked read
  // returns and it ends. No-op on the connection after Detach.
  void KillConnection() EXCLUDES(mu_);
  // Marks the running statement interrupted (KILL QUERY); does nothing when
  // no statement runs.
  void KillQuery() EXCLUDES(mu_);

  // The session brackets every statement with these (RunningStatement).
  // The outermost StatementStarted clears a mark left by an earlier
  // statement (unless the whole connection was killed) and shows
  // `command` ("Query", "Execute") with `text` as the running statement;
  // its StatementEnded makes later KILL QUERY no-ops and shows the session
  // as sleeping. A statement started inside another (EXECUTE of a prepared
  // SHOW) changes nothing. REQUIRES: `command` lives as long as the
  // program, and `text` until the matching StatementEnded.
  void StatementStarted(const char* command, std::string_view text) EXCLUDES(mu_);
  void StatementEnded() EXCLUDES(mu_);

  // The session's current database, for the process list.
  void SetDatabase(std::string_view db) EXCLUDES(mu_);

  // The stop request the executor checks. Lives as long as this object.
  platform::Interrupt& interrupt() { return interrupt_; }
  bool connection_killed() const { return interrupt_.ending(); }

  // What the session is doing now: a copy.
  SessionActivity Activity() const EXCLUDES(mu_);

  // The session is ending: forget the connection.
  void Detach() EXCLUDES(mu_);

 private:
  // Whether the client's side of the connection is gone (the interrupt's
  // probe); true once detached.
  bool ClientGone() EXCLUDES(mu_);

  mutable platform::Mutex mu_;
  protocol::Conn* conn_ GUARDED_BY(mu_);  // null once detached
  int depth_ GUARDED_BY(mu_) = 0;         // statements running, nested ones included
  std::string db_ GUARDED_BY(mu_);
  const char* command_ GUARDED_BY(mu_) = "Sleep";
  std::string_view text_ GUARDED_BY(mu_);  // the running statement, borrowed
  std::chrono::steady_clock::time_point since_ GUARDED_BY(mu_);
  platform::Interrupt interrupt_;
};

// Brackets one statement with StatementStarted/StatementEnded. `text`
// must outlive it.
class RunningStatement {
 public:
  RunningStatement(SessionControl& control, std::string_view text, const char* command = "Query")
      : control_(control) {
    control_.StatementStarted(command, text);
  }
  ~RunningStatement() { control_.StatementEnded(); }
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

 private:
  SessionControl& control_;
};

}  // namespace brenvik::server
