/*
 * Keeps the account map in memory under one shared mutex and mirrors it to a file that is read
 * when the registry opens. Methods ending in Locked rely on the caller to hold mu_. Changes take
 * one of two paths: single-account edits alter users_ in place, save it and undo the edit on
 * failure, while CommitLocked takes a finished new map, writes it and then swaps it in. Logins
 * find their account through LookupLocked under the shared lock and get a copy back.
 */
#include "auth/auth_manager.h"

#include <mutex>

#include <fmt/format.h>

#include "common/logger.h"
#include "config/config.h"
#include "platform/fs.h"
#include "platform/socket.h"

namespace brenvik::auth {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

AuthManager::AuthManager(std::string dir, AuthHooks hooks)
    : dir_(std::move(dir)), hooks_(std::move(hooks)) {}

Result<std::unique_ptr<AuthManager>> AuthManager::Open(std::string dir,
                                                       std::string_view root_password,
                                                       AuthHooks hooks) {
  std::unique_ptr<AuthManager> am(new AuthManager(std::move(dir), std::move(hooks)));
  // Declared after `am`, so on an early error return the lock is released before the object that
  // owns the mutex is destroyed.
  std::unique_lock lock(am->mu_);
  if (!am->dir_.empty()) {
    // A failure shows up as the write failure below.
    (void)platform::MakeDirs(am->dir_, kAuthDirMode);
  }
  RETURN_IF_ERROR(am->LoadLocked());
  // True for a missing file, for a file without accounts and for an in-memory registry; a file
  // that could not be read or decoded has already returned above.
  if (am->users_.empty()) {
    // Seeded from the built-in password, the account keeps that fact in
    // the file until a password of its own replaces it.
    RETURN_IF_ERROR_WRAP(am->CreateUserLocked("root", root_password, "%", kPrivilegeAll,
                                              root_password == config::kBuiltInRootPassword),
                         "failed to seed account root@%");
  }
  lock.unlock();
  return am;
}

std::string AuthManager::FilePath() const {
  return dir_.empty() ? "" : platform::JoinPath(dir_, kUsersFileName);
}

TimePoint AuthManager::Now() const {
  return hooks_.now ? hooks_.now() : platform::WallClockNow();
}

Status AuthManager::LoadLocked() {
  if (dir_.empty()) return Status::OK();
  std::string path = FilePath();
  Result<std::string> text = platform::ReadFile(path);
  if (!text) {
    // A missing file leaves users_ empty, which leads Open to seed the root account. Other read
    // errors must fail here, or the seeding would write over accounts that exist but could not be
    // read.
    if (text.error().kind() == ErrorKind::kNotFound) return Status::OK();
    return text.error().Wrap("failed to read accounts file");
  }
  Result<UserMap> users =
      DecodeUsers(*text, NativePasswordVerifier(config::kBuiltInRootPassword));
  if (!users) return users.error().Wrap(fmt::format("accounts file {} cannot be decoded", path));
  users_ = std::move(*users);
  return Status::OK();
}

// Writes users_ as it stands, so the caller has already made its change and must undo it when this
// fails. CommitLocked needs no undo.
Status AuthManager::SaveLocked() {
  if (dir_.empty()) return Status::OK();
  RETURN_IF_ERROR_WRAP(platform::WriteFileAtomic(FilePath(), EncodeUsers(users_), kUsersFileMode),
                       "failed to write accounts file");
  return Status::OK();
}

Status AuthManager::CommitLocked(UserMap next) {
  if (!dir_.empty()) {
    RETURN_IF_ERROR_WRAP(platform::WriteFileAtomic(FilePath(), EncodeUsers(next), kUsersFileMode),
                         "failed to write accounts file");
  }
  // Comes after the write, so a failed write leaves memory and file in agreement on the old
  // accounts. An in-memory registry just swaps the map.
  users_ = std::move(next);
  return Status::OK();
}

// The pointer leads into users_ and holds only while mu_ is held; callers copy what they need
// before letting go.
const User* AuthManager::LookupLocked(std::string_view user, std::string_view host) const {
  // A name with "@" could reach another account's key ("a@b" + "@%" is the
  // key of user "a" at host "b@%").
  if (user.find('@') != std::string_view::npos) return nullptr;
  if (auto it = users_.find(AccountKey(user, host)); it != users_.end()) return &it->second;
  if (auto it = users_.find(AccountKey(user, "%")); it != users_.end()) return &it->second;
  return nullptr;
}

Status AuthManager::CreateUser(std::string_view user, std::string_view password,
                               std::string_view host, Privilege mask) {
  std::unique_lock lock(mu_);
  return CreateUserLocked(user, password, host, mask, /*built_in_password=*/false);
}

Status AuthManager::CreateUserLocked(std::string_view user, std::string_view password,
                                     std::string_view host, Privilege mask,
                                     bool built_in_password) {
  std::string key = AccountKey(user, host);
  if (user.find('@') != std::string_view::npos) {
    return Status(ErrorKind::kInvalidArgument,
                  fmt::format("user name {} must not contain \"@\"", user));
  }
  if (users_.contains(key)) {
    return Status(ErrorKind::kAlreadyExists, fmt::format("user {} already exists", key));
  }
  // Done before users_ is touched, so a failing random source leaves nothing to undo.
  ASSIGN_OR_RETURN(std::string hash, HashPassword(password, hooks_.random));
  User u;
  u.username = std::string(user);
  u.password_hash = std::move(hash);
  u.native_password_hash = NativePasswordVerifier(password);
  u.host = std::string(host);
  u.privileges = mask;
  u.db_privileges.emplace();
  u.tb_privileges.emplace();
  u.col_privileges.emplace();
  u.created_at = u.updated_at = Now();
  u.built_in_password = built_in_password;
  // The account must be in users_ before SaveLocked, which writes that map. The key is copied, not
  // moved, because the erase after a failed save still needs it.
  users_.emplace(key, std::move(u));
  Status saved = SaveLocked();
  if (!saved.ok()) users_.erase(key);
  return saved;
}

Status AuthManager::UpdateUser(std::string_view user, std::string_view host,
                               const std::function<Status(User&)>& change) {
  std::unique_lock lock(mu_);
  std::string key = AccountKey(user, host);
  auto it = users_.find(key);
  if (it == users_.end()) {
    return Status(ErrorKind::kNotFound, fmt::format("user {} does not exist", key));
  }
  // Kept because `change` works on the live account and may fail halfway. No reader sees the
  // half-done state, as the lock is exclusive.
  User before = it->second;
  Status st = change(it->second);
  if (st.ok()) {
    // Stamped before the save so that the file carries the new time too.
    it->second.updated_at = Now();
    st = SaveLocked();
  }
  // Covers both a failed change and a failed save, and brings back the old UpdatedAt as well.
  if (!st.ok()) it->second = std::move(before);
  return st;
}

bool AuthManager::KeepsBuiltInPassword(const User& u, std::string_view new_native) {
  // The native form is made without the random source, so equal passwords can be compared through
  // it; the salted form would differ each time. An account without the mark does not gain it here.
  return u.built_in_password && new_native == NativePasswordVerifier(config::kBuiltInRootPassword);
}

Status AuthManager::ChangePassword(std::string_view user, std::string_view host,
                                   std::string_view new_password) {
  return UpdateUser(user, host, [&](User& u) -> Status {
    // A random failure returns from the lambda, and UpdateUser then restores the account. The
    // hashing runs under the exclusive lock, so logins wait for it.
    ASSIGN_OR_RETURN(u.password_hash, HashPassword(new_password, hooks_.random));
    const std::string native = NativePasswordVerifier(new_password);
    u.built_in_password = KeepsBuiltInPassword(u, native);
    u.native_password_hash = native;
    return Status::OK();
  });
}

Result<User> AuthManager::Authenticate(std::string_view user, std::string_view client_host,
                                       std::span<const uint8_t> challenge,
                                       std::span<const uint8_t> response) const {
  std::shared_lock lock(mu_);
  const User* account = LookupLocked(user, client_host);
  if (account != nullptr &&
      CheckNativeResponse(account->native_password_hash, challenge, response)) {
    // Tested after the response has matched, so the log line below is written just for a right
    // password. That case then falls through to the same error as a wrong one.
    if (!account->built_in_password || platform::IsLoopbackAddress(client_host)) return *account;
    // Refused as a wrong password is, so the client learns nothing more;
    // the log tells the administrator why.
    common::Log(
        "Refused login of '{}'@'{}': the account still has the built-in root password, which "
        "is accepted only from a loopback address (127.0.0.0/8, ::1); set a password of its own "
        "with ALTER USER or SET PASSWORD from this machine",
        user, client_host);
  }
  return Error(ErrorKind::kAccessDenied,
               fmt::format("Access denied for user '{}'@'{}' (using password: {})", user,
                           client_host, response.empty() ? "NO" : "YES"));
}

Result<User> AuthManager::Authenticate(std::string_view user, std::string_view client_host,
                                       std::string_view challenge,
                                       std::string_view response) const {
  auto bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // The spans view the callers' bytes without copying, which is enough as they are used just
  // during this call.
  return Authenticate(user, client_host, bytes(challenge), bytes(response));
}

std::vector<User> AuthManager::ListUsers() const {
  std::shared_lock lock(mu_);
  std::vector<User> out;
  out.reserve(users_.size());
  for (const auto& [key, u] : users_) out.push_back(u);
  return out;
}

std::vector<AccountName> AuthManager::BuiltInPasswordAccounts() const {
  std::shared_lock lock(mu_);
  std::vector<AccountName> out;
  for (const auto& [key, u] : users_) {
    if (u.built_in_password) out.push_back(AccountName{u.username, u.host});
  }
  return out;
}

std::optional<User> AuthManager::FindUser(std::string_view user, std::string_view host) const {
  std::shared_lock lock(mu_);
  auto it = users_.find(AccountKey(user, host));
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

std::vector<AuthManager::SavedAccount> AuthManager::SaveAccounts(
    std::span<const AccountName> names) const {
  std::shared_lock lock(mu_);
  std::vector<SavedAccount> out;
  out.reserve(names.size());
  for (const AccountName& name : names) {
    auto it = users_.find(AccountKey(name.user, name.host));
    // A name with no account still gets an entry, holding nullopt, so that RestoreAccounts knows
    // to remove whatever has been filed there since.
    out.push_back({name, it == users_.end() ? std::nullopt : std::optional<User>(it->second)});
  }
  return out;
}

Status AuthManager::RestoreAccounts(std::span<const SavedAccount> saved) {
  std::unique_lock lock(mu_);
  UserMap next = users_;
  // Newest first, so a name saved twice ends as it was first.
  for (size_t i = saved.size(); i-- > 0;) {
    // The loop tests i before lowering it, so three entries are visited as 2, 1, 0 and an empty
    // list not at all.
    const std::string key = AccountKey(saved[i].name.user, saved[i].name.host);
    if (saved[i].user.has_value()) {
      // Puts back a dropped account and overwrites a changed one alike. To undo a rename of bob@%
      // to amy@%, with both names saved, bob@% is filed again here and amy@% is erased below.
      next.insert_or_assign(key, *saved[i].user);
    } else {
      next.erase(key);
    }
  }
  return CommitLocked(std::move(next));
}

}  // namespace brenvik::auth
