#pragma once

#include <string_view>

#include "auth/auth_manager.h"
#include "common/status.h"

namespace brenvik::auth {

// The registry as the account statements see it. Borrows an AuthManager,
// which must outlive it; as thread-safe as the registry.
class UserManager {
 public:
  explicit UserManager(AuthManager& registry) : registry_(registry) {}

  // CREATE USER: files the account with no privilege (mask 0); privileges
  // come only from GRANT. Errors as AuthManager::CreateUser.
  common::Status AddUser(std::string_view user, std::string_view password, std::string_view host);

  // ALTER USER / SET PASSWORD. Errors as AuthManager::ChangePassword.
  common::Status SetPassword(std::string_view user, std::string_view host,
                             std::string_view password);

  AuthManager& registry() const { return registry_; }

 private:
  AuthManager& registry_;
};

// The process-wide registry (DefaultAuthManager) seen as a UserManager.
common::Result<UserManager> DefaultUserManager();

}  // namespace brenvik::auth
