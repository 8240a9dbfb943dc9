/*
 * Lets other threads stop or inspect a session while it runs, by keeping its connection pointer,
 * statement depth and activity under one mutex. The depth ties the parts together: it decides
 * whether a query kill applies, which nested calls are ignored and whether a statement is shown.
 */
#include "server/session_control.h"

namespace brenvik::server {

SessionControl::SessionControl(protocol::Conn& conn)
    : conn_(&conn),
      since_(std::chrono::steady_clock::now()),
      interrupt_([this] { return ClientGone(); }) {}

bool SessionControl::ClientGone() {
  platform::MutexLock lock(mu_);
  return conn_ == nullptr || conn_->PeerGone();
}

void SessionControl::KillConnection() {
  interrupt_.RequestEnd();
  platform::MutexLock lock(mu_);
  if (conn_ != nullptr) conn_->Close();
}

void SessionControl::KillQuery() {
  // The depth check and the stop request share one lock hold, so the statement cannot end, nor
  // another begin, between them.
  platform::MutexLock lock(mu_);
  if (depth_ > 0) interrupt_.RequestStop();
}

void SessionControl::StatementStarted(const char* command, std::string_view text) {
  platform::MutexLock lock(mu_);
  if (depth_++ > 0) return;
  interrupt_.ClearStop();
  command_ = command;
  text_ = text;
  since_ = std::chrono::steady_clock::now();
}

void SessionControl::StatementEnded() {
  platform::MutexLock lock(mu_);
  if (--depth_ > 0) return;
  command_ = "Sleep";
  text_ = {};
  since_ = std::chrono::steady_clock::now();
}

void SessionControl::SetDatabase(std::string_view db) {
  platform::MutexLock lock(mu_);
  db_.assign(db);
}

SessionActivity SessionControl::Activity() const {
  SessionActivity a;
  const char* waiting = interrupt_.wait_state();
  platform::MutexLock lock(mu_);
  a.db = db_;
  a.command = command_;
  a.since = since_;
  if (depth_ > 0) {
    a.state = waiting != nullptr ? waiting : "executing";
    a.info.emplace(text_);
  }
  return a;
}

void SessionControl::Detach() {
  platform::MutexLock lock(mu_);
  conn_ = nullptr;
}

}  // namespace brenvik::server
