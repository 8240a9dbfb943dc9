#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/password.h"
#include "auth/privilege.h"
#include "auth/user.h"
#include "auth/users_file.h"
#include "common/status.h"

namespace brenvik::auth {

// One account named by an account statement: user name and host exactly
// as filed ("%" for any host).
struct AccountName {
  std::string user;
  std::string host;

  bool operator==(const AccountName&) const = default;
};

// An account and, when the statement gave one, its new password forms.
struct AccountPassword {
  AccountName account;
  std::optional<PasswordForms> password;
};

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
  // file. A `root_password` equal to config::kBuiltInRootPassword marks the
  // account as holding the built-in password (User::built_in_password). An empty `dir` keeps the registry in memory only.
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

  // Replaces the account's password forms (new salt), clears
  // built_in_password (unless the new password is the built-in one again)
  // and stamps UpdatedAt, then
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
  // password accepts only an empty response. An account that still holds
  // the built-in password (User::built_in_password) accepts its right
  // response only from a loopback `client_host` (platform::IsLoopbackAddress);
  // from any other it is refused as a wrong response is, and the server log
  // says why. Returns a copy of the account.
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

  // The OR of the account's masks that apply to `db`.`table` (found and
  // combined as CheckPrivilege does); 0 for an unknown account.
  Privilege HeldPrivileges(std::string_view user, std::string_view host, std::string_view db,
                           std::string_view table) const;

  // REVOKE ALL PRIVILEGES, GRANT OPTION: clears every mask of every account
  // at every level (the level maps become empty). An unknown account fails
  // the whole statement with kCantRevokeAll "Can't revoke all privileges for
  // one or more of the requested users".
  common::Status RevokeEverything(std::span<const AccountName> accounts);

  // True when the account (found as Authenticate does) may see database
  // `db` (SeesDatabase, visibility.h): a global privilege on objects, any
  // privilege on the database, or one on any of its tables or columns; a
  // global administrative privilege alone does not count. This is what USE
  // and SHOW DATABASES ask. False for an unknown account.
  bool HoldsAnyPrivilegeIn(std::string_view user, std::string_view host,
                           std::string_view db) const;

  // True when the account (found as Authenticate does) may see the table or
  // view `db`.`table` (SeesTable, visibility.h). False for an unknown
  // account.
  bool MaySeeTable(std::string_view user, std::string_view host, std::string_view db,
                   std::string_view table) const;

  // The account statements. Each works on all its accounts or on none:
  // every account is checked first, the new state is written to the file
  // once, and memory changes only after the write succeeded (on a failed
  // write nothing changes and the write error is returned). Accounts are
  // named exactly (no fallback to "%"); errors name them as 'user'@'host',
  // several joined by ",".

  // CREATE USER: files each account with its password forms (the empty
  // password's when none is given), the global `mask` and empty level maps.
  // Accounts already filed (or named twice) fail the whole statement with
  // kAccountOperationFailed "Operation CREATE USER failed for <accounts>",
  // unless `if_not_exists`, which skips them. A user name with "@" is
  // kInvalidArgument. Returns how many accounts were filed.
  common::Result<size_t> CreateUsers(std::span<const AccountPassword> accounts, Privilege mask,
                                     bool if_not_exists);

  // ALTER USER: replaces the password forms of each account that has new
  // ones (clearing built_in_password, stamping UpdatedAt); accounts without are left as they are.
  // Unknown accounts fail with kAccountOperationFailed "Operation ALTER USER
  // failed for <accounts>", unless `if_exists`, which skips them. Returns
  // how many accounts were changed.
  common::Result<size_t> AlterUsers(std::span<const AccountPassword> accounts, bool if_exists);

  // SET PASSWORD: replaces one account's password forms and clears its
  // built_in_password. kNoMatchingAccount
  // "Can't find any matching row in the user table" for an unknown account.
  common::Status SetPassword(const AccountName& account, const PasswordForms& password);

  // GRANT: ORs `mask` into every account at `level` as GrantPrivilege does.
  // An unknown account fails the whole statement with kNoMatchingAccount.
  common::Status GrantPrivileges(std::span<const AccountName> accounts, Level level,
                                 std::string_view db, std::string_view table, Privilege mask);

  // REVOKE: clears `mask` in every account at `level`. At the database and
  // table levels it clears every entry whose names equal `db` (and `table`)
  // without regard to letter case, as CheckPrivilege combines them, and
  // drops entries left with no bit. Fails the whole statement, for the
  // first account concerned, with kNoSuchGrant "There is no such grant
  // defined for user '<u>' on host '<h>'" for an unknown account or one
  // without an entry for the database, and with kNoSuchTableGrant "There is
  // no such grant defined for user '<u>' on host '<h>' on table '<t>'" for
  // one without an entry for the table. The global level always has an
  // entry.
  common::Status RevokePrivileges(std::span<const AccountName> accounts, Level level,
                                  std::string_view db, std::string_view table, Privilege mask);

  // DROP USER: removes every account. Unknown accounts fail with
  // kAccountOperationFailed "Operation DROP USER failed for <accounts>",
  // unless `if_exists`, which skips them. Returns how many were removed.
  common::Result<size_t> DropUsers(std::span<const AccountName> accounts, bool if_exists);

  // RENAME USER: files the account `from` under `to`, keeping its
  // passwords, privileges and CreatedAt, stamping UpdatedAt. Fails with
  // kAccountOperationFailed "Operation RENAME USER failed for <from>" when
  // `from` is not filed or `to` is (a rename to itself included);
  // kInvalidArgument when the new user name contains "@".
  common::Status RenameUser(const AccountName& from, const AccountName& to);

  // The filed account a login of `user` from `client_host` uses (exact key,
  // then user@%), as Authenticate and CheckPrivilege find it; nullopt when
  // there is none.
  std::optional<AccountName> ResolveAccount(std::string_view user,
                                            std::string_view client_host) const;

  // The accounts that still hold the built-in root password, by key.
  std::vector<AccountName> BuiltInPasswordAccounts() const;

  // Copies of every account, by key.
  std::vector<User> ListUsers() const;

  // A copy of the account filed under exactly user@host, if any.
  std::optional<User> FindUser(std::string_view user, std::string_view host) const;

  // An account as it was before a statement changed it: a copy of what was
  // filed under `name`, or nullopt when nothing was.
  struct SavedAccount {
    AccountName name;
    std::optional<User> user;
  };
  // The accounts filed under exactly `names` now, in that order.
  std::vector<SavedAccount> SaveAccounts(std::span<const AccountName> names) const;
  // Files each saved account again as it was (removing what is filed under
  // a name that had none), then writes the file: what takes back an
  // account statement whose binary-log write failed. The accounts not
  // named stay as they are. On a failed write nothing changes.
  common::Status RestoreAccounts(std::span<const SavedAccount> saved);

  // The accounts file's path ("" for an in-memory registry).
  std::string FilePath() const;

 private:
  AuthManager(std::string dir, AuthHooks hooks);

  common::Status LoadLocked();
  common::Status SaveLocked();
  // Writes `next` to the file, then makes it the registry's map. On a
  // failed write the map stays as it was. REQUIRES: mu_ held exclusively.
  common::Status CommitLocked(UserMap next);
  const User* LookupLocked(std::string_view user, std::string_view host) const;
  // The OR of `u`'s masks that apply to `db`.`table`.
  static Privilege HeldOn(const User& u, std::string_view db, std::string_view table);
  common::Status CreateUserLocked(std::string_view user, std::string_view password,
                                  std::string_view host, Privilege mask, bool built_in_password);
  // Applies `change` to the filed account, stamps UpdatedAt and saves; on
  // any failure the account is restored.
  common::Status UpdateUser(std::string_view user, std::string_view host,
                            const std::function<common::Status(User&)>& change);
  // Applies `change` to each of `accounts` on a copy of the map, stamps
  // UpdatedAt and saves once; the first account not filed ends the call with
  // `missing(account)` and nothing changes. REQUIRES: mu_ not held.
  common::Status UpdateAccounts(std::span<const AccountName> accounts,
                                const std::function<common::Status(const AccountName&)>& missing,
                                const std::function<common::Status(User&)>& change);
  TimePoint Now() const;
  // Whether `u` stays marked as holding the built-in root password once
  // its native verifier becomes `new_native`: only while it held it and
  // the new password is that same built-in one (setting it again lifts no
  // rule).
  static bool KeepsBuiltInPassword(const User& u, std::string_view new_native);

  // Constant after construction.
  const std::string dir_;
  const AuthHooks hooks_;

  mutable std::shared_mutex mu_;
  UserMap users_;  // protected by mu_
};

}  // namespace brenvik::auth
