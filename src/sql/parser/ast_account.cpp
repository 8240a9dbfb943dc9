// Renderings of the account and privilege statements. Every user name, host
// and password goes through the string-literal writer.

#include <array>

#include "sql/parser/ast_admin.h"
#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

// An empty host means none was given, so the '@' is dropped with it: user u alone gives 'u', and
// with host h it gives 'u'@'h'.
void WriteAccount(std::string& out, const std::string& user, const std::string& host) {
  WriteStringLiteral(out, user);
  if (!host.empty()) {
    out.push_back('@');
    WriteStringLiteral(out, host);
  }
}

// A password as the executor consumes it; `mask` (may be null) replaces it.
void WritePassword(std::string& out, const std::string& password, const PasswordMask* mask) {
  // The mask's result goes through the same literal writer as a real password, so a mask that
  // returns quotes still yields one string literal.
  WriteStringLiteral(out, mask != nullptr ? (*mask)(password) : password);
}

// The one place that writes the accounts of both CREATE USER and ALTER USER, so the two keep the
// same form of password clause.
void WriteUserSpecs(std::string& out, const std::vector<UserSpec>& users,
                    const PasswordMask* mask) {
  JoinList(out, users, [mask](std::string& o, const UserSpec& u) {
    WriteAccount(o, u.user, u.host);
    // The hash flag is tested before emptiness: a spec marked as a hash gets its clause whatever
    // the password holds, while an empty clear password gets no IDENTIFIED clause at all.
    if (u.password_is_hash) {
      o += " IDENTIFIED BY PASSWORD ";
      WritePassword(o, u.password, mask);
    } else if (!u.password.empty()) {
      o += " IDENTIFIED BY ";
      WritePassword(o, u.password, mask);
    }
  });
}

void RenderCreateUser(std::string& out, const CreateUserStatement& s, const PasswordMask* mask) {
  out += "CREATE USER ";
  if (s.if_not_exists) out += "IF NOT EXISTS ";
  WriteUserSpecs(out, s.users, mask);
}

void RenderAlterUser(std::string& out, const AlterUserStatement& s, const PasswordMask* mask) {
  out += "ALTER USER ";
  if (s.if_exists) out += "IF EXISTS ";
  WriteUserSpecs(out, s.users, mask);
}

void RenderSetPassword(std::string& out, const SetPasswordStatement& s, const PasswordMask* mask) {
  out += "SET PASSWORD";
  // Without a user the whole FOR part is left out, and `host` is then ignored even if it is set.
  if (!s.user.empty()) {
    out += " FOR ";
    WriteAccount(out, s.user, s.host);
  }
  out += " = ";
  // Written unconditionally, unlike in WriteUserSpecs, because the statement needs a value after
  // the equals sign. An empty password gives ''.
  WritePassword(out, s.password, mask);
}

// `level` decides which names are read: kGlobal uses neither, kDatabase only `db`, and kTable uses
// `table` with `db` in front when there is one.
void WritePrivilegeObject(std::string& out, PrivilegeLevel level, const std::string& db,
                          const std::string& table) {
  switch (level) {
    case PrivilegeLevel::kGlobal:
      out += "*.*";
      break;
    case PrivilegeLevel::kDatabase:
      WriteIdentifier(out, db);
      out += ".*";
      break;
    case PrivilegeLevel::kTable:
      if (!db.empty()) {
        WriteIdentifier(out, db);
        out.push_back('.');
      }
      WriteIdentifier(out, table);
      break;
    // kColumn also ends up here and adds no text.
    default:
      break;
  }
}

void WritePrivileges(std::string& out, const std::vector<PrivilegeType>& privs) {
  JoinList(out, privs, [](std::string& o, PrivilegeType p) { o += PrivilegeTypeText(p); });
}

// Unlike WriteAccount, this writes the '@' and the host for every grantee, even when the host is
// empty.
void WriteGrantees(std::string& out, const std::vector<GrantUser>& users) {
  JoinList(out, users, [](std::string& o, const GrantUser& u) {
    WriteStringLiteral(o, u.user);
    o.push_back('@');
    WriteStringLiteral(o, u.host);
  });
}

}  // namespace

std::string_view PrivilegeTypeText(PrivilegeType p) {
  // Indexed by the enumerator's number, so the order must match PrivilegeType exactly: kSelect is
  // 1 and reads kText[1], kUsage is 25 and reads the last entry. A new privilege needs its text at
  // the matching position and a larger array size.
  constexpr std::array<std::string_view, 26> kText = {
      "ALL PRIVILEGES", "SELECT", "INSERT",     "UPDATE",      "DELETE",    "CREATE",  "DROP",
      "INDEX",          "ALTER",  "REFERENCES", "CREATE VIEW", "SHOW VIEW", "EXECUTE", "TRIGGER",
      "EVENT",          "FILE",   "PROCESS",    "RELOAD",      "SHUTDOWN",  "SUPER",
      "LOCK TABLES",    "CREATE ROUTINE", "ALTER ROUTINE", "CREATE USER", "GRANT OPTION",
      "USAGE",
  };
  // Kept signed so that a negative value fails the range check instead of wrapping to a huge
  // index. Both -1 and 26 fall back to kText[1], "SELECT".
  auto i = static_cast<int64_t>(p);
  return (i >= 0 && i < static_cast<int64_t>(kText.size())) ? kText[static_cast<size_t>(i)]
                                                            : kText[1];
}

// A null mask writes the real passwords, which is the text the executor needs.
// RenderMaskingPasswords calls the same helpers with a mask, so the two texts differ only in the
// password literals.
void CreateUserStatement::Render(std::string& out) const { RenderCreateUser(out, *this, nullptr); }
void AlterUserStatement::Render(std::string& out) const { RenderAlterUser(out, *this, nullptr); }
void SetPasswordStatement::Render(std::string& out) const {
  RenderSetPassword(out, *this, nullptr);
}

void DropUserStatement::Render(std::string& out) const {
  out += "DROP USER ";
  if (if_exists) out += "IF EXISTS ";
  // Only the account part of each UserSpec is written; DROP USER has no password clause.
  JoinList(out, users, [](std::string& o, const UserSpec& u) { WriteAccount(o, u.user, u.host); });
}

void RenameUserStatement::Render(std::string& out) const {
  out += "RENAME USER ";
  WriteAccount(out, old_user, old_host);
  out += " TO ";
  WriteAccount(out, new_user, new_host);
}

void GrantStatement::Render(std::string& out) const {
  out += "GRANT ";
  WritePrivileges(out, privileges);
  out += " ON ";
  WritePrivilegeObject(out, object_type, database_name, table_name);
  out += " TO ";
  WriteGrantees(out, users);
  if (with_grant_option) out += " WITH GRANT OPTION";
}

void RevokeStatement::Render(std::string& out) const {
  out += "REVOKE ";
  // This form has no ON clause, so it must return before the code below reads `privileges` and the
  // object fields.
  if (everything) {
    out += "ALL PRIVILEGES, GRANT OPTION FROM ";
    WriteGrantees(out, users);
    return;
  }
  WritePrivileges(out, privileges);
  out += " ON ";
  WritePrivilegeObject(out, object_type, database_name, table_name);
  out += " FROM ";
  WriteGrantees(out, users);
}

std::string RenderMaskingPasswords(const Statement& stmt, const PasswordMask& mask) {
  std::string out;
  if (auto* c = stmt.As<CreateUserStatement>()) {
    RenderCreateUser(out, *c, &mask);
  } else if (auto* a = stmt.As<AlterUserStatement>()) {
    RenderAlterUser(out, *a, &mask);
  } else if (auto* p = stmt.As<SetPasswordStatement>()) {
    RenderSetPassword(out, *p, &mask);
  } else {
    // Statements not matched above render in full. A new statement type that carries a password
    // therefore needs its own branch in this chain, or its password would come out unmasked.
    stmt.Render(out);
  }
  return out;
}

}  // namespace brenvik::sql::parser
