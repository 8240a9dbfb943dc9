#include "server/process_list.h"

#include "server/server_stats.h"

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
  return it->second;
}

void ProcessList::MarkKilled(uint64_t id) {
  std::unique_lock lock(mu_);
  auto it = processes_.find(id);
  if (it != processes_.end()) it->second.killed = true;
}

std::vector<ProcessInfo> ProcessList::GetAllProcesses() const {
  auto now = std::chrono::steady_clock::now();
  std::vector<ProcessInfo> out;
  std::shared_lock lock(mu_);
  out.reserve(processes_.size());
  for (const auto& [id, info] : processes_) {
    ProcessInfo copy = info;
    copy.time = std::chrono::duration_cast<std::chrono::seconds>(now - info.started_at).count();
    out.push_back(std::move(copy));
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
