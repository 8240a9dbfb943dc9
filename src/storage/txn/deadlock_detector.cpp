#include "storage/txn/deadlock_detector.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace brenvik::storage::txn {

DeadlockDetector::DeadlockDetector(std::chrono::milliseconds lock_timeout,
                                   VictimHandler on_victim, std::chrono::milliseconds interval)
    : lock_timeout_(lock_timeout), interval_(interval), on_victim_(std::move(on_victim)) {
  task_ = std::thread([this] { Run(); });
}

DeadlockDetector::~DeadlockDetector() { Stop(); }

void DeadlockDetector::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stopped_ = true;
  }
  stop_cv_.notify_all();
  // Only the first caller joins; later ones find the task already joined.
  std::lock_guard<std::mutex> lock(join_mu_);
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

bool DeadlockDetector::stopped() const {
  std::lock_guard<std::mutex> lock(stop_mu_);
  return stopped_;
}

void DeadlockDetector::Run() {
  std::unique_lock<std::mutex> lock(stop_mu_);
  while (!stopped_) {
    if (stop_cv_.wait_for(lock, interval_, [this] { return stopped_; })) break;
    lock.unlock();
    LookOnce();
    lock.lock();
  }
}

void DeadlockDetector::LookOnce() {
  try {
    std::optional<Found> found = CheckDeadlock();
    if (found && on_victim_) {
      on_victim_(found->victim, found->cycle);
      // The victim's wait ends; without this the same cycle would be
      // reported on every tick. Waits for the victim stay in the graph,
      // and so does a wait the victim began since: by then it may have
      // given way and be waiting again, and that wait must still be seen
      // in any new cycle it closes.
      if (found->edge) RemoveEdgeIfSame(*found->edge);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for this look: the next tick looks again (a thread
    // that ended here would end the process).
  }
}

void DeadlockDetector::CheckNow() {
  if (stopped()) return;
  LookOnce();
}

void DeadlockDetector::AddWaitEdge(TransactionID from, TransactionID to, uint64_t row_id,
                                   bool gives_way) {
  platform::WriterLock lock(mu_);
  auto [it, added] = wait_graph_[from].insert_or_assign(
      to, WaitEdge{from, to, row_id, std::chrono::steady_clock::now(), gives_way});
  (void)it;
  if (added) waiters_[to].push_back(from);
}

void DeadlockDetector::RemoveWaits(TransactionID id) {
  platform::WriterLock lock(mu_);
  auto it = wait_graph_.find(id);
  if (it == wait_graph_.end()) return;
  for (const auto& [to, edge] : it->second) {
    auto& list = waiters_[to];
    std::erase(list, id);
    if (list.empty()) waiters_.erase(to);
  }
  wait_graph_.erase(it);
}

void DeadlockDetector::RemoveEdgeIfSame(const WaitEdge& edge) {
  platform::WriterLock lock(mu_);
  auto from = wait_graph_.find(edge.from_txn_id);
  if (from == wait_graph_.end()) return;
  auto it = from->second.find(edge.to_txn_id);
  if (it == from->second.end() || it->second.start_time != edge.start_time ||
      it->second.row_id != edge.row_id) {
    return;
  }
  from->second.erase(it);
  if (from->second.empty()) wait_graph_.erase(from);
  auto& list = waiters_[edge.to_txn_id];
  std::erase(list, edge.from_txn_id);
  if (list.empty()) waiters_.erase(edge.to_txn_id);
}

void DeadlockDetector::RemoveTransaction(TransactionID id) {
  platform::WriterLock lock(mu_);
  if (auto it = wait_graph_.find(id); it != wait_graph_.end()) {
    for (const auto& [to, edge] : it->second) {
      auto& list = waiters_[to];
      std::erase(list, id);
      if (list.empty()) waiters_.erase(to);
    }
    wait_graph_.erase(it);
  }
  if (auto it = waiters_.find(id); it != waiters_.end()) {
    for (TransactionID from : it->second) {
      auto g = wait_graph_.find(from);
      if (g == wait_graph_.end()) continue;
      g->second.erase(id);
      if (g->second.empty()) wait_graph_.erase(g);
    }
    waiters_.erase(it);
  }
}

std::optional<DeadlockDetector::Found> DeadlockDetector::CheckDeadlock() const {
  std::vector<TransactionID> cycle = DetectCycle();
  if (cycle.empty()) return std::nullopt;
  std::set<TransactionID> giving_way;
  std::map<TransactionID, WaitEdge> edges;
  {
    // The graph may have changed since the search: a member whose wait
    // ended counts as one that does not give way.
    platform::ReaderLock lock(mu_);
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      auto from = wait_graph_.find(cycle[i]);
      if (from == wait_graph_.end()) continue;
      auto edge = from->second.find(cycle[i + 1]);
      if (edge == from->second.end()) continue;
      edges.emplace(cycle[i], edge->second);
      if (edge->second.gives_way) giving_way.insert(cycle[i]);
    }
  }
  Found found{cycle, SelectVictim(cycle, giving_way), std::nullopt};
  if (auto it = edges.find(found.victim); it != edges.end()) found.edge = it->second;
  return found;
}

std::vector<TransactionID> DeadlockDetector::DetectCycle() const {
  platform::ReaderLock lock(mu_);
  // Absent: not visited; false: visited, off the path; true: on the path.
  std::map<TransactionID, bool> on_path;
  std::vector<TransactionID> cycle;
  for (const auto& [t, edges] : wait_graph_) {
    if (on_path.contains(t)) continue;
    std::vector<TransactionID> path;
    if (SearchLocked(t, on_path, path, &cycle)) return cycle;
  }
  return {};
}

bool DeadlockDetector::SearchLocked(TransactionID t, std::map<TransactionID, bool>& on_path,
                                    std::vector<TransactionID>& path,
                                    std::vector<TransactionID>* cycle) const {
  on_path[t] = true;
  path.push_back(t);
  if (auto it = wait_graph_.find(t); it != wait_graph_.end()) {
    for (const auto& [u, edge] : it->second) {
      auto seen = on_path.find(u);
      if (seen == on_path.end()) {
        if (SearchLocked(u, on_path, path, cycle)) return true;
      } else if (seen->second) {
        auto start = std::find(path.begin(), path.end(), u);
        cycle->assign(start, path.end());
        cycle->push_back(u);
        return true;
      }
    }
  }
  on_path[t] = false;
  path.pop_back();
  return false;
}

TransactionID DeadlockDetector::SelectVictim(const std::vector<TransactionID>& cycle,
                                             const std::set<TransactionID>& giving_way) {
  assert(!cycle.empty());
  if (cycle.size() == 1) return cycle.front();
  TransactionID youngest = 0;
  TransactionID youngest_giving_way = 0;
  for (auto it = cycle.begin(); it != cycle.end() - 1; ++it) {
    youngest = std::max(youngest, *it);
    if (giving_way.contains(*it)) youngest_giving_way = std::max(youngest_giving_way, *it);
  }
  return youngest_giving_way != 0 ? youngest_giving_way : youngest;
}

}  // namespace brenvik::storage::txn
