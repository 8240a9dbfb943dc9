#include "platform/group_sync.h"

#include <deque>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::platform {

// The threads that run syncs asked for by GroupSync::Start. Made on first
// use and kept until the process ends (never destroyed, so no thread is
// joined at exit while it may still be syncing).
class SyncThreads {
 public:
  static SyncThreads& Get() {
    static SyncThreads* threads = new SyncThreads();
    return *threads;
  }

  void Post(std::shared_ptr<GroupSync> group) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      StartThreadsLocked();
      if (threads_ > 0) {
        queue_.push_back(std::move(group));
        group = nullptr;
      }
    }
    if (group == nullptr) {
      cv_.notify_one();
      return;
    }
    // No sync thread could be started (no memory for one): the group's
    // waiters sync on their own threads, as a leader does (Wait).
    std::lock_guard<std::mutex> lock(group->mu_);
    group->queued_ = false;
  }

 private:
  static constexpr int kThreads = 4;

  SyncThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    StartThreadsLocked();
  }

  // Starts the threads still missing; one that cannot be started now is
  // tried again at the next post.
  void StartThreadsLocked() {
    while (threads_ < kThreads) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return;
      } catch (const std::bad_alloc&) {
        return;
      }
      ++threads_;
    }
  }

  void Run() {
    for (;;) {
      std::shared_ptr<GroupSync> group;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        group = std::move(queue_.front());
        queue_.pop_front();
      }
      std::unique_lock<std::mutex> lock(group->mu_);
      group->queued_ = false;
      group->SyncOnceLocked(lock, group->wanted_);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<GroupSync>> queue_;
  int threads_ = 0;  // guarded by mu_: started and running
};

void GroupSync::SetFile(std::shared_ptr<AppendFile> file) {
  std::lock_guard<std::mutex> lock(mu_);
  file_ = std::move(file);
}

void GroupSync::NoteWritten(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ticket > written_) written_ = ticket;
}

uint64_t GroupSync::synced() const {
  std::lock_guard<std::mutex> lock(mu_);
  return synced_;
}

uint64_t GroupSync::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

common::Status GroupSync::failure() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

void GroupSync::SyncOnceLocked(std::unique_lock<std::mutex>& lock, uint64_t upto) {
  if (running_ || !failure_.ok() || synced_ >= upto || synced_ >= written_) return;
  running_ = true;
  const uint64_t target = written_;
  std::shared_ptr<AppendFile> file = file_;
  lock.unlock();
  common::Status st = file ? file->Sync() : common::Status::OK();
  lock.lock();
  running_ = false;
  if (st.ok()) {
    if (target > synced_) synced_ = target;
  } else {
    failure_ = st.Wrap("sync failed");
  }
  cv_.notify_all();
  // A Start that came while this sync ran may want more than it covered.
  if (failure_.ok() && wanted_ > synced_ && !queued_) {
    queued_ = true;
    lock.unlock();
    SyncThreads::Get().Post(shared_from_this());
    lock.lock();
  }
}

void GroupSync::Start(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ticket <= synced_ || !failure_.ok()) return;
    if (ticket > wanted_) wanted_ = ticket;
    // A sync in flight may not cover the ticket: its waiters sync again.
    if (running_ || queued_) return;
    queued_ = true;
  }
  SyncThreads::Get().Post(shared_from_this());
}

common::Status GroupSync::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mu_);
  while (synced_ < ticket) {
    if (!failure_.ok()) return failure_;
    if (written_ < ticket) {
      return common::Status(common::ErrorKind::kInternal, "waiting for a sync of an unwritten append");
    }
    if (running_) {
      cv_.wait(lock);
      continue;
    }
    SyncOnceLocked(lock, ticket);
  }
  return common::Status::OK();
}

common::Status SyncAll(std::span<const SyncTicket> tickets) {
  if (tickets.empty()) return common::Status::OK();
  for (size_t i = 0; i + 1 < tickets.size(); ++i) tickets[i].group->Start(tickets[i].ticket);
  common::Status first;
  // The last one on this thread; by the time it is durable the others
  // usually are too.
  for (size_t i = tickets.size(); i-- > 0;) {
    common::Status st = tickets[i].group->Wait(tickets[i].ticket);
    if (!st.ok() && first.ok()) first = std::move(st);
  }
  return first;
}

}  // namespace brenvik::platform
