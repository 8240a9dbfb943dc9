#include "server/session_control.h"

namespace brenvik::server {

void SessionControl::KillConnection() {
  connection_killed_.store(true);
  query_killed_.store(true);
  platform::MutexLock lock(mu_);
  if (conn_ != nullptr) conn_->Close();
}

void SessionControl::KillQuery() {
  platform::MutexLock lock(mu_);
  if (running_) query_killed_.store(true);
}

void SessionControl::StatementStarted() {
  platform::MutexLock lock(mu_);
  running_ = true;
  if (!connection_killed_.load()) query_killed_.store(false);
}

void SessionControl::StatementEnded() {
  platform::MutexLock lock(mu_);
  running_ = false;
}

void SessionControl::Detach() {
  platform::MutexLock lock(mu_);
  conn_ = nullptr;
}

}  // namespace brenvik::server
