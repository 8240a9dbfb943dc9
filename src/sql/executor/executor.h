#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "binlog/binlog_manager.h"

namespace brenvik::sql::executor {

// Runs one session's statements against the catalog. One per session, used
// only by the session's task; not thread-safe.
class Executor {
 public:
  // `binlog` may be null: statements are then not logged.
  explicit Executor(std::shared_ptr<binlog::BinlogManager> binlog) : binlog_(std::move(binlog)) {}

  // Sets the current database, whether or not it exists.
  void SetDatabase(std::string_view name) { db_name_.assign(name); }
  const std::string& database() const { return db_name_; }

  // The account that passed the login check; privilege checks use it.
  void SetUser(std::string_view user, std::string_view host) {
    user_.assign(user);
    host_.assign(host);
  }
  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }

 private:
  std::shared_ptr<binlog::BinlogManager> binlog_;
  std::string db_name_;
  std::string user_;
  std::string host_;
};

}  // namespace brenvik::sql::executor
