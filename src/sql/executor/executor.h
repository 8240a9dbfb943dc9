#pragma once

#include <string>
#include <string_view>

namespace brenvik::sql::executor {

// Runs one session's statements against the catalog. One per session, used
// only by the session's task; not thread-safe.
class Executor {
 public:
  Executor() = default;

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
  std::string db_name_;
  std::string user_;
  std::string host_;
};

}  // namespace brenvik::sql::executor
