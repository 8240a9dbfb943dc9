/*
 * Forwards account creation and password changes to the borrowed registry and keeps no state of
 * its own, so each result is the registry's.
 */
#include "auth/user_manager.h"

#include "auth/default_auth_manager.h"

namespace brenvik::auth {

common::Status UserManager::AddUser(std::string_view user, std::string_view password,
                                    std::string_view host) {
  return registry_.CreateUser(user, password, host, 0);
}

common::Status UserManager::SetPassword(std::string_view user, std::string_view host,
                                        std::string_view password) {
  return registry_.ChangePassword(user, host, password);
}

common::Result<UserManager> DefaultUserManager() {
  // A failure returns here, before a UserManager could bind its reference.
  ASSIGN_OR_RETURN(AuthManager * registry, DefaultAuthManager());
  return UserManager(*registry);
}

}  // namespace brenvik::auth
