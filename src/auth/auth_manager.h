#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "auth/password.h"
#include "auth/privilege.h"
#include "auth/user.h"
#include "auth/users_file.h"
#include "common/status.h"

namespace brenvik::auth {

// Replaceable sources for tests: the secure random source (salts) and the
// wall clock (CreatedAt / UpdatedAt). Empty members mean the real ones.
struct AuthHooks {
  RandomSource random;
  std::function<TimePoint()> now;
};

// The account registry: every account with its password forms and privilege
// masks, kept in "<dir>/users.json" (see users_file.h), which is rewritten
// whole, atomically, after every change.
//
// Accounts are keyed "user@host", compared exactly. Login and privilege
// lookups try the exact key, then "user@%". User names containing "@" are
// refused (they could collide with another account's key).
//
// Thread-safe: the four changing operations take `mu_` exclusively for their
// whole run, file write included; Authenticate and CheckPrivilege take it
// shared. Accessors return copies.
class AuthManager {
 public:
  // Opens the registry over `dir` (made with its parents, mode 0755).
  // Loads "<dir>/users.json"; when it holds no account (or is missing),
  // seeds root@% with every privilege and `root_password`, and writes the
  // file. An empty `dir` keeps the registry in memory only.
  // Fails, and seeds nothing, when the file exists but cannot be read or
  // decoded (kCorruption), when the random source fails, or when the seeded
  // file cannot be written.
  static common::Result<std::unique_ptr<AuthManager>> Open(std::string dir,
                                                           std::string_view root_password,
                                                           AuthHooks hooks = {});

  // Files a new account with the password's salted and native forms, the
  // global `mask` and empty level maps, then writes the file.
  // Fails with kAlreadyExists "user <key> already exists", kInvalidArgument
  // when `user` contains "@", the random source's error, or the write error
  // (the account is then not filed).
  common::Status CreateUser(std::string_view user, std::string_view password,
                            std::string_view host, Privilege mask);

  // Replaces the account's password forms (new salt) and UpdatedAt, then
  // writes the file. kNotFound "user <key> does not exist" for an unknown
  // key; on a random or write failure the account is left unchanged.
  common::Status ChangePassword(std::string_view user, std::string_view host,
                                std::string_view new_password);

  // ORs `mask` into the mask of `level` (global; database[db];
  // table[db][table]; column[db][table][column], also making table[db]),
  // creating missing maps; another level changes nothing. Sets UpdatedAt and
  // writes the file. kNotFound for an unknown key; on a write failure the
  // account is left unchanged.
  common::Status GrantPrivilege(std::string_view user, std::string_view host, Level level,
                                std::string_view db, std::string_view table,
                                std::string_view column, Privilege mask);

  // Clears `mask`'s bits at `level` where the enclosing map exists (an
  // absent entry becomes 0); nothing where it does not. Sets UpdatedAt and
  // writes the file, also when nothing changed. Errors as GrantPrivilege.
  common::Status RevokePrivilege(std::string_view user, std::string_view host, Level level,
                                 std::string_view db, std::string_view table,
                                 std::string_view column, Privilege mask);

  // The login check: finds the account (exact key, then user@%) and checks
  // the client's native-password `response` against the greeting's
  // `challenge` (20 bytes) in constant time. An account with the empty
  // password accepts only an empty response. Returns a copy of the account.
  // Fails with kAccessDenied "Access denied for user '<user>'@'<host>'
  // (using password: YES|NO)" for an unknown account or a wrong response.
  common::Result<User> Authenticate(std::string_view user, std::string_view client_host,
                                    std::span<const uint8_t> challenge,
                                    std::span<const uint8_t> response) const;
  common::Result<User> Authenticate(std::string_view user, std::string_view client_host,
                                    std::string_view challenge, std::string_view response) const;

  // True when the account (found as Authenticate does) holds every bit of
  // `mask` in the OR of its global mask, its database mask for `db` and its
  // table mask for `db`.`table`; names compared without regard to letter
  // case, an empty `db` or `table` leaving that level out. Column masks are
  // not consulted. False for an unknown account.
  bool CheckPrivilege(std::string_view user, std::string_view host, std::string_view db,
                      std::string_view table, Privilege mask) const;

  // A copy of the account filed under exactly user@host, if any.
  std::optional<User> FindUser(std::string_view user, std::string_view host) const;

  // The accounts file's path ("" for an in-memory registry).
  std::string FilePath() const;

 private:
  AuthManager(std::string dir, AuthHooks hooks);

  common::Status LoadLocked();
  common::Status SaveLocked();
  const User* LookupLocked(std::string_view user, std::string_view host) const;
  common::Status CreateUserLocked(std::string_view user, std::string_view password,
                                  std::string_view host, Privilege mask);
  // Applies `change` to the filed account, stamps UpdatedAt and saves; on
  // any failure the account is restored.
  common::Status UpdateUser(std::string_view user, std::string_view host,
                            const std::function<common::Status(User&)>& change);
  TimePoint Now() const;

  // Constant after construction.
  const std::string dir_;
  const AuthHooks hooks_;

  mutable std::shared_mutex mu_;
  UserMap users_;  // protected by mu_
};

}  // namespace brenvik::auth
