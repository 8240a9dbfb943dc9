// The account statements' operations of AuthManager that file, change and
// remove whole accounts. Each checks every account it names first, builds
// the new account map beside the old one and commits it with one file
// write, so a statement takes effect wholly or not at all.
#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "auth/auth_manager.h"

namespace brenvik::auth {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

namespace {

std::string Quoted(const AccountName& a) { return fmt::format("'{}'@'{}'", a.user, a.host); }

// Joins the failed accounts as 'a'@'%','b'@'%'. The pointers refer to the caller's span, which
// must outlive this call.
Status OperationFailed(std::string_view operation, const std::vector<const AccountName*>& failed) {
  std::string list;
  for (const AccountName* a : failed) {
    if (!list.empty()) list.push_back(',');
    list += Quoted(*a);
  }
  return Status(ErrorKind::kAccountOperationFailed,
                fmt::format("Operation {} failed for {}", operation, list));
}

// A user name with "@" could reach another account's key (see LookupLocked).
Status CheckUserName(std::string_view user) {
  if (user.find('@') == std::string_view::npos) return Status::OK();
  return Status(ErrorKind::kInvalidArgument,
                fmt::format("user name {} must not contain \"@\"", user));
}

std::string KeyOf(const AccountName& a) { return AccountKey(a.user, a.host); }

}  // namespace

Result<size_t> AuthManager::CreateUsers(std::span<const AccountPassword> accounts, Privilege mask,
                                        bool if_not_exists) {
  // The names are checked before the lock is taken, as this needs no shared state; one bad name
  // ends the statement before any account is built.
  for (const AccountPassword& a : accounts) RETURN_IF_ERROR(CheckUserName(a.account.user));
  std::unique_lock lock(mu_);
  // Everything below changes this copy, so an early return at any point leaves users_ as it was.
  UserMap next = users_;
  std::vector<const AccountName*> failed;
  size_t created = 0;
  const TimePoint now = Now();
  for (const AccountPassword& a : accounts) {
    std::string key = KeyOf(a.account);
    // The lookup is in `next`, not users_, so it also finds accounts added earlier in this loop.
    // With a@% listed twice, the second one fails, or is skipped under if_not_exists and the first
    // password stands.
    if (next.contains(key)) {
      // Failures are gathered rather than returned at once, so the error can name every account
      // concerned.
      if (!if_not_exists) failed.push_back(&a.account);
      continue;
    }
    PasswordForms forms;
    if (a.password) {
      forms = *a.password;
    } else {
      ASSIGN_OR_RETURN(forms, MakePasswordForms("", hooks_.random));
    }
    User u;
    u.username = a.account.user;
    u.password_hash = std::move(forms.salted);
    u.native_password_hash = std::move(forms.native);
    u.host = a.account.host;
    u.privileges = mask;
    // The level maps are set but empty, which differs from nullopt: ApplyRevoke tests whether the
    // map exists.
    u.db_privileges.emplace();
    u.tb_privileges.emplace();
    u.col_privileges.emplace();
    u.created_at = u.updated_at = now;
    next.emplace(std::move(key), std::move(u));
    ++created;
  }
  if (!failed.empty()) return Error(OperationFailed("CREATE USER", failed));
  // When every account was skipped the file is not rewritten and the result is 0.
  if (created > 0) RETURN_IF_ERROR(CommitLocked(std::move(next)));
  return created;
}

Result<size_t> AuthManager::AlterUsers(std::span<const AccountPassword> accounts, bool if_exists) {
  std::unique_lock lock(mu_);
  UserMap next = users_;
  std::vector<const AccountName*> failed;
  size_t changed = 0;
  const TimePoint now = Now();
  for (const AccountPassword& a : accounts) {
    auto it = next.find(KeyOf(a.account));
    if (it == next.end()) {
      if (!if_exists) failed.push_back(&a.account);
      continue;
    }
    // This comes after the lookup, so an account without a new password must still exist, but its
    // UpdatedAt stays and it is not counted.
    if (!a.password) continue;
    // Reads the flag's old value to work out the new one. The change is made in `next`, so if an
    // account is listed twice the last password stands.
    it->second.built_in_password = KeepsBuiltInPassword(it->second, a.password->native);
    it->second.password_hash = a.password->salted;
    it->second.native_password_hash = a.password->native;
    it->second.updated_at = now;
    ++changed;
  }
  if (!failed.empty()) return Error(OperationFailed("ALTER USER", failed));
  if (changed > 0) RETURN_IF_ERROR(CommitLocked(std::move(next)));
  return changed;
}

Status AuthManager::SetPassword(const AccountName& account, const PasswordForms& password) {
  std::unique_lock lock(mu_);
  // Checked on users_ before the map is copied, so an unknown account costs no copy; as the lock
  // is kept, at() below must find the key.
  if (!users_.contains(KeyOf(account))) {
    return Status(ErrorKind::kNoMatchingAccount, "Can't find any matching row in the user table");
  }
  UserMap next = users_;
  User& u = next.at(KeyOf(account));
  u.built_in_password = KeepsBuiltInPassword(u, password.native);
  u.password_hash = password.salted;
  u.native_password_hash = password.native;
  u.updated_at = Now();
  return CommitLocked(std::move(next));
}

Result<size_t> AuthManager::DropUsers(std::span<const AccountName> accounts, bool if_exists) {
  std::unique_lock lock(mu_);
  UserMap next = users_;
  std::vector<const AccountName*> failed;
  size_t dropped = 0;
  for (const AccountName& a : accounts) {
    // An account listed twice is gone at its second turn, so it fails the statement unless
    // if_exists is set.
    if (next.erase(KeyOf(a)) == 1) {
      ++dropped;
    } else if (!if_exists) {
      failed.push_back(&a);
    }
  }
  if (!failed.empty()) return Error(OperationFailed("DROP USER", failed));
  if (dropped > 0) RETURN_IF_ERROR(CommitLocked(std::move(next)));
  return dropped;
}

Status AuthManager::RenameUser(const AccountName& from, const AccountName& to) {
  RETURN_IF_ERROR(CheckUserName(to.user));
  std::unique_lock lock(mu_);
  // Both ends are tested under the same lock as the change. Renaming an account to itself fails
  // here, because `to` is then already filed.
  if (!users_.contains(KeyOf(from)) || users_.contains(KeyOf(to))) {
    return OperationFailed("RENAME USER", {&from});
  }
  UserMap next = users_;
  // Taking the node out lets the key be changed, which is not allowed while it sits in the map,
  // and moves the account without copying it. The insert below cannot collide, since `to` was
  // found free.
  auto node = next.extract(KeyOf(from));
  User& u = node.mapped();
  // The name and host are stored in the account as well as in its key, and ResolveAccount reads
  // them from the account, so both must change together.
  u.username = to.user;
  u.host = to.host;
  u.updated_at = Now();
  node.key() = KeyOf(to);
  next.insert(std::move(node));
  return CommitLocked(std::move(next));
}

std::optional<AccountName> AuthManager::ResolveAccount(std::string_view user,
                                                       std::string_view client_host) const {
  std::shared_lock lock(mu_);
  const User* u = LookupLocked(user, client_host);
  if (u == nullptr) return std::nullopt;
  return AccountName{u->username, u->host};
}

}  // namespace brenvik::auth
