#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace brenvik::server {

class SessionControl;

// One open session as SHOW PROCESSLIST reports it.
struct ProcessInfo {
  uint64_t id = 0;  // the connection id announced in the greeting
  std::string user;
  std::string host;
  std::string db;
  // What the session does now, filled in by GetAllProcesses from its
  // control (an entry without one sleeps since it was added).
  std::string command = "Sleep";
  int64_t time = 0;  // whole seconds in the current command (or sleep)
  std::string state;  // "" while sleeping
  std::optional<std::string> info;  // the statement running; nullopt when none
  std::chrono::steady_clock::time_point started_at;
  bool killed = false;
  // How KILL reaches the session; null for entries made without one.
  std::shared_ptr<SessionControl> control;
};

// The process-wide registry of open sessions.
//
// Thread-safe: writers take `mu_` exclusively, readers shared; no call is
// made out of the list while the lock is held.
class ProcessList {
 public:
  // Registers a session under `id` (its connection id, so KILL ids and the
  // greeting agree). Re-adding an id replaces its entry.
  void AddProcess(uint64_t id, std::string user, std::string host, std::string db,
                  std::shared_ptr<SessionControl> control = nullptr);
  // Removes an entry; an unknown id is ignored.
  void RemoveProcess(uint64_t id);
  // A copy of the entry of `id`, or nullopt when there is none.
  std::optional<ProcessInfo> GetProcess(uint64_t id) const;
  // Marks the entry of `id` killed; an unknown id is ignored.
  void MarkKilled(uint64_t id);
  // A snapshot of every entry, ordered by id, with what each session does
  // now (db, command, time, state, info) read from its control after the
  // list's lock is let go.
  std::vector<ProcessInfo> GetAllProcesses() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<uint64_t, ProcessInfo> processes_;  // guarded by mu_
};

// The process-wide list, created on first use.
ProcessList& DefaultProcessList();

}  // namespace brenvik::server
