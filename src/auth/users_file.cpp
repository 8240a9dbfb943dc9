/*
 * Turns the account map into JSON text and back. Writing builds an ordered tree with one object
 * per account, dumps it and escapes the finished text. Reading parses without exceptions, decodes
 * account by account and stops at the first error, so a caller gets the whole map or a kCorruption
 * status, never a part. Nested privilege maps go through overloads that recurse until they reach a
 * mask. Nothing is shared between calls.
 */
#include "auth/users_file.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/password.h"
#include "auth/time_text.h"

namespace brenvik::auth {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using Json = nlohmann::ordered_json;

// ---- writing ----

template <typename Map>
Json MapJson(const Map& map);

// Ends the recursion of MapJson: a mask becomes a number, while the overload below sends an inner
// map back to MapJson one level down.
Json MaskOrMap(Privilege mask) { return Json(mask); }
template <typename Inner>
Json MaskOrMap(const std::map<std::string, Inner>& inner) { return MapJson(inner); }

template <typename Map>
Json MapJson(const Map& map) {
  // A default Json is null, so without this an empty map would be written as null and read back as
  // absent.
  Json out = Json::object();
  for (const auto& [name, value] : map) out[name] = MaskOrMap(value);  // std::map: ascending
  return out;
}

template <typename Map>
Json OptionalMapJson(const std::optional<Map>& map) {
  return map ? MapJson(*map) : Json(nullptr);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the file.
Json UserJson(const User& u) {
  Json j = Json::object();
  j[kKeyUsername] = u.username;
  j[kKeyPasswordHash] = u.password_hash;
  j[kKeyNativePasswordHash] = u.native_password_hash;
  j[kKeyHost] = u.host;
  j[kKeyPrivileges] = u.privileges;
  j[kKeyDBPrivileges] = OptionalMapJson(u.db_privileges);
  j[kKeyTBPrivileges] = OptionalMapJson(u.tb_privileges);
  j[kKeyColPrivileges] = OptionalMapJson(u.col_privileges);
  j[kKeyCreatedAt] = FormatLocalTime(u.created_at);
  j[kKeyUpdatedAt] = FormatLocalTime(u.updated_at);
  j[kKeyBuiltInPassword] = u.built_in_password;
  // Written into each account, because the reader decides account by account whether the masks
  // need an upgrade.
  j[kKeyPrivilegeFormat] = kPrivilegeFormat;
  return j;
}

// Escapes the characters that must not appear raw in the file's texts. They
// occur in the encoded text only inside strings, so a plain replacement is
// exact.
std::string EscapeHtmlAndSeparators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') { out += "\\u003c"; continue; }
    if (c == '>') { out += "\\u003e"; continue; }
    if (c == '&') { out += "\\u0026"; continue; }
    // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9. The length test keeps the look-ahead
    // inside the text; any other sequence that starts with E2 is copied byte by byte.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Together with the loop's own increment this passes all three bytes.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// ---- reading ----

common::Status Bad(std::string_view where, std::string_view what) {
  return common::Status(ErrorKind::kCorruption, fmt::format("{}: {}", where, what));
}

Result<std::string> GetText(const Json& obj, std::string_view key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return Error(Bad(where, fmt::format("{} is not a text", key)));
  return it->get<std::string>();
}

Result<Privilege> MaskValue(const Json& v, std::string_view where) {
  // The type test comes first because get would throw on a text and would convert a negative
  // number. The range is compared in 64 bits, before the cast: 4294967296 would otherwise become
  // mask 0, an account silently without rights.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<Privilege>::max()) {
    return Error(Bad(where, "privilege mask is not an unsigned 32-bit number"));
  }
  return static_cast<Privilege>(v.get<uint64_t>());
}

// Reads the masks of a file of the first privilege format as the same
// effective rights in today's bits.
void UpgradeFormatOne(User& u) {
  // Masks are rewritten in place, each depth with its own level. Names and absent maps stay as
  // they are.
  u.privileges = UpgradeFormatOneMask(u.privileges, kLevelGlobal);
  if (u.db_privileges) {
    for (auto& [db, mask] : *u.db_privileges) mask = UpgradeFormatOneMask(mask, kLevelDatabase);
  }
  if (u.tb_privileges) {
    for (auto& [db, tables] : *u.tb_privileges) {
      for (auto& [table, mask] : tables) mask = UpgradeFormatOneMask(mask, kLevelTable);
    }
  }
  if (u.col_privileges) {
    for (auto& [db, tables] : *u.col_privileges) {
      for (auto& [table, columns] : tables) {
        for (auto& [column, mask] : columns) mask = UpgradeFormatOneMask(mask, kLevelColumn);
      }
    }
  }
}

// The unnamed pointer is never read. It only selects the overload by the wanted type, which a
// return type alone can't do, so callers pass a null one.
Result<Privilege> DecodeLevel(const Json& v, std::string_view where, Privilege*) {
  return MaskValue(v, where);
}

template <typename Inner>
Result<std::map<std::string, Inner>> DecodeLevel(const Json& v, std::string_view where,
                                                 std::map<std::string, Inner>*) {
  std::map<std::string, Inner> out;
  // GetOptionalMap handles a null at the top, so this concerns inner maps: {"shop": null} in
  // TBPrivileges gives "shop" with no tables.
  if (v.is_null()) return out;  // a null inner map reads as empty
  if (!v.is_object()) return Error(Bad(where, "privilege map is not an object"));
  for (const auto& [name, inner] : v.items()) {
    // Each call peels one map off the type: ColumnPrivileges goes through database, table and
    // column before MaskValue reads the number.
    ASSIGN_OR_RETURN(out[name], DecodeLevel(inner, where, static_cast<Inner*>(nullptr)));
  }
  return out;
}

template <typename Map>
common::Status GetOptionalMap(const Json& obj, std::string_view key, std::string_view where,
                              std::optional<Map>& out) {
  auto it = obj.find(key);
  // A missing key is an error while null is a valid absent map; the writer puts the key in even
  // when there is no map.
  if (it == obj.end()) return Bad(where, fmt::format("{} is missing", key));
  if (it->is_null()) {
    out.reset();
    return common::Status::OK();
  }
  if (!it->is_object()) return Bad(where, fmt::format("{} is not an object or null", key));
  ASSIGN_OR_RETURN(out, DecodeLevel(*it, where, static_cast<Map*>(nullptr)));
  return common::Status::OK();
}

Result<TimePoint> GetTime(const Json& obj, std::string_view key, std::string_view where) {
  ASSIGN_OR_RETURN(std::string text, GetText(obj, key, where));
  std::optional<TimePoint> t = ParseTime(text);
  if (!t) return Error(Bad(where, fmt::format("{} is not an RFC 3339 time", key)));
  return *t;
}

// `key` serves twice: it prefixes every error, and at the end it must match the name and host that
// were read.
Result<User> DecodeUser(const std::string& key, const Json& obj,
                        std::string_view built_in_root_verifier) {
  if (!obj.is_object()) return Error(Bad(key, "account is not an object"));
  User u;
  ASSIGN_OR_RETURN(u.username, GetText(obj, kKeyUsername, key));
  ASSIGN_OR_RETURN(u.password_hash, GetText(obj, kKeyPasswordHash, key));
  ASSIGN_OR_RETURN(u.native_password_hash, GetText(obj, kKeyNativePasswordHash, key));
  ASSIGN_OR_RETURN(u.host, GetText(obj, kKeyHost, key));
  auto mask = obj.find(kKeyPrivileges);
  if (mask == obj.end()) return Error(Bad(key, "Privileges is missing"));
  ASSIGN_OR_RETURN(u.privileges, MaskValue(*mask, key));
  RETURN_IF_ERROR(GetOptionalMap(obj, kKeyDBPrivileges, key, u.db_privileges));
  RETURN_IF_ERROR(GetOptionalMap(obj, kKeyTBPrivileges, key, u.tb_privileges));
  RETURN_IF_ERROR(GetOptionalMap(obj, kKeyColPrivileges, key, u.col_privileges));
  ASSIGN_OR_RETURN(u.created_at, GetTime(obj, kKeyCreatedAt, key));
  ASSIGN_OR_RETURN(u.updated_at, GetTime(obj, kKeyUpdatedAt, key));
  if (auto built_in = obj.find(kKeyBuiltInPassword); built_in != obj.end()) {
    if (!built_in->is_boolean()) return Error(Bad(key, "BuiltInPassword is not true or false"));
    u.built_in_password = built_in->get<bool>();
  } else {
    // The name and native verifier must be read by now. Without the emptiness test, a root account
    // with an empty verifier would match an empty argument.
    u.built_in_password = !built_in_root_verifier.empty() && u.username == "root" &&
                          u.native_password_hash == built_in_root_verifier;
  }
  if (auto format = obj.find(kKeyPrivilegeFormat); format != obj.end()) {
    // A present value must be exactly kPrivilegeFormat: even 1 is refused, not upgraded.
    if (!format->is_number_unsigned() || format->get<uint64_t>() != kPrivilegeFormat) {
      return Error(Bad(key, fmt::format("PrivilegeFormat is not {}", kPrivilegeFormat)));
    }
  } else {
    // Runs after all four levels of masks are decoded, since it converts what `u` holds.
    UpgradeFormatOne(u);
  }
  if (!IsNativePasswordVerifier(u.native_password_hash)) {
    return Error(Bad(key, "NativePasswordHash is not 40 hexadecimal digits"));
  }
  // An "@" in the name would make keys ambiguous: user "a@b" at host "c" and user "a" at host
  // "b@c" both give "a@b@c".
  if (u.username.find('@') != std::string::npos) return Error(Bad(key, "user name contains \"@\""));
  if (AccountKey(u.username, u.host) != key) return Error(Bad(key, "key is not the account's user@host"));
  return u;
}

}  // namespace

std::string EncodeUsers(const UserMap& users) {
  Json root = Json::object();
  for (const auto& [key, user] : users) root[key] = UserJson(user);
  // The replace handler matters because the default one throws on invalid UTF-8. With false,
  // non-ASCII characters stay raw, so U+2028 and U+2029 are still there for the escaping below.
  std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  // Must follow the dump: escapes put into the strings earlier would have their backslashes
  // escaped again.
  return EscapeHtmlAndSeparators(text);
}

Result<UserMap> DecodeUsers(std::string_view text, std::string_view built_in_root_verifier) {
  // With exceptions off, a failed parse gives a discarded value, which has to be tested before the
  // tree is used.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Error(ErrorKind::kCorruption, "not valid JSON");
  if (!root.is_object()) return Error(ErrorKind::kCorruption, "top level is not an object");
  UserMap users;
  for (const auto& [key, value] : root.items()) {
    ASSIGN_OR_RETURN(User user, DecodeUser(key, value, built_in_root_verifier));
    users.emplace(key, std::move(user));
  }
  return users;
}

}  // namespace brenvik::auth
