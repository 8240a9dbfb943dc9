#pragma once

#include <map>
#include <string>
#include <string_view>

#include "auth/user.h"
#include "common/status.h"

// The accounts file "users.json": one JSON object from account key
// ("user@host", ascending) to account object. The layout is described in
// docs/formats/users-json.md; this header is shared by its reader and writer.
namespace brenvik::auth {

using UserMap = std::map<std::string, User>;  // by AccountKey

inline constexpr std::string_view kUsersFileName = "users.json";
inline constexpr unsigned kUsersFileMode = 0600;  // holds password verifiers
inline constexpr unsigned kAuthDirMode = 0755;

// Keys of an account object, in the order they are written.
inline constexpr std::string_view kKeyUsername = "Username";
inline constexpr std::string_view kKeyPasswordHash = "PasswordHash";
inline constexpr std::string_view kKeyNativePasswordHash = "NativePasswordHash";
inline constexpr std::string_view kKeyHost = "Host";
inline constexpr std::string_view kKeyPrivileges = "Privileges";
inline constexpr std::string_view kKeyDBPrivileges = "DBPrivileges";
inline constexpr std::string_view kKeyTBPrivileges = "TBPrivileges";
inline constexpr std::string_view kKeyColPrivileges = "ColPrivileges";
inline constexpr std::string_view kKeyCreatedAt = "CreatedAt";
inline constexpr std::string_view kKeyUpdatedAt = "UpdatedAt";
inline constexpr std::string_view kKeyBuiltInPassword = "BuiltInPassword";
inline constexpr std::string_view kKeyPrivilegeFormat = "PrivilegeFormat";

// The privilege bits the masks are written in (privilege.h). A file without
// PrivilegeFormat is of the first format, read through
// UpgradeFormatOneMask; any other value is refused.
inline constexpr unsigned kPrivilegeFormat = 2;

// The whole file for `users`: two-space indentation, final newline, times in
// the process's local zone, "<", ">", "&", U+2028 and U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD.
std::string EncodeUsers(const UserMap& users);

// Decodes a whole file. Fails with kCorruption naming what is wrong when the
// text is not JSON, not an object of account objects, a field is missing or
// of the wrong type, a mask is not an unsigned 32-bit number, a time or
// verifier is malformed, or a key differs from its account's "user@host".
// BuiltInPassword may be missing (files written before it existed): an
// account named "root" whose native verifier equals
// `built_in_root_verifier` then reads as still holding the built-in
// password, any other as not. PrivilegeFormat may be missing too (files of
// the first privilege format): the masks are then upgraded.
common::Result<UserMap> DecodeUsers(std::string_view text,
                                    std::string_view built_in_root_verifier = "");

}  // namespace brenvik::auth
