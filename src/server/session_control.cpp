#include "server/session_control.h"

namespace brenvik::server {

void SessionControl::KillConnection() {
  connection_killed_.store(true);
  query_killed_.store(true);
  std::lock_guard lock(mu_);
  if (conn_ != nullptr) conn_->Close();
}

void SessionControl::Detach() {
  std::lock_guard lock(mu_);
  conn_ = nullptr;
}

}  // namespace brenvik::server
