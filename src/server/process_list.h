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
  std::string command = "Sleep";
  int64_t time = 0;  // whole seconds since started_at, filled in by GetAllProcesses
  std::string state = "Sleep";
  std::string info;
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
  // A snapshot of every entry, ordered by id, with `time` filled in.
  std::vector<ProcessInfo> GetAllProcesses() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<uint64_t, ProcessInfo> processes_;  // guarded by mu_
};

// The process-wide list, created on first use.
ProcessList& DefaultProcessList();

}  // namespace brenvik::server
