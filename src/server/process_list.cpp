/*
 * Keeps the open sessions in a map keyed by connection id and turns it into the snapshot a process
 * listing shows. An entry holds what was known when its session was added; GetAllProcesses copies
 * the entries under the lock and then overlays what each session's control reports. The two
 * Default functions hand out function-local statics, so their callers share one list and one
 * statistics object.
 */
#include "server/process_list.h"

#include "server/server_stats.h"
#include "server/session_control.h"

namespace brenvik::server {

void ProcessList::AddProcess(uint64_t id, std::string user, std::string host, std::string db,
                             std::shared_ptr<SessionControl> control) {
  ProcessInfo info;
  info.id = id;
  info.user = std::move(user);
  info.host = std::move(host);
  info.db = std::move(db);
  info.started_at = std::chrono::steady_clock::now();
  info.control = std::move(control);
  std::unique_lock lock(mu_);
  processes_[id] = std::move(info);
}

void ProcessList::RemoveProcess(uint64_t id) {
  std::unique_lock lock(mu_);
  processes_.erase(id);
}

std::optional<ProcessInfo> ProcessList::GetProcess(uint64_t id) const {
  std::shared_lock lock(mu_);
  auto it = processes_.find(id);
  if (it == processes_.end()) return std::nullopt;
  // The copy is made while the lock is still held, so a concurrent RemoveProcess cannot invalidate
  // the iterator first.
  return it->second;
}

void ProcessList::MarkKilled(uint64_t id) {
  std::unique_lock lock(mu_);
  auto it = processes_.find(id);
  if (it != processes_.end()) it->second.killed = true;
}

std::vector<ProcessInfo> ProcessList::GetAllProcesses() const {
  std::vector<ProcessInfo> out;
  {
    std::shared_lock lock(mu_);
    out.reserve(processes_.size());
    for (const auto& [id, info] : processes_) out.push_back(info);
  }
  const auto now = std::chrono::steady_clock::now();
  for (ProcessInfo& p : out) {
    auto since = p.started_at;
    // The copied shared_ptr keeps the control alive here even if RemoveProcess has dropped the
    // entry since the lock was released.
    if (p.control != nullptr) {
      SessionActivity a = p.control->Activity();
      p.db = std::move(a.db);
      p.command = std::move(a.command);
      p.state = std::move(a.state);
      p.info = std::move(a.info);
      since = a.since;
    }
    // The cast drops the fraction: a command begun 2.9 seconds ago shows 2.
    p.time = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  }
  return out;
}

ProcessList& DefaultProcessList() {
  static ProcessList list;  // thread-safe one-time construction
  return list;
}

}  // namespace brenvik::server

namespace brenvik::server {

ServerStats& DefaultServerStats() {
  static ServerStats stats;
  return stats;
}

}  // namespace brenvik::server
