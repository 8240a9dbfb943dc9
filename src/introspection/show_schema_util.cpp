#include "introspection/show_schema_util.h"

#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "introspection/show_answers.h"
#include "introspection/sql_scan.h"
#include "sql/executor/catalog_access.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace mem = storage::memory;

bool HoldsAnyPrivilege(const IntrospectionContext& ctx, std::string_view db,
                       std::string_view table) {
  if (EqualsNoCase(db, "information_schema")) return true;
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value()) return false;
  // A database is visible through any grant inside it, table grants too.
  if (table.empty()) return (*accounts)->HoldsAnyPrivilegeIn(ctx.user, ctx.host, db);
  return (*accounts)->MaySeeTable(ctx.user, ctx.host, db, table);
}

bool HoldsGlobalPrivilege(const IntrospectionContext& ctx) {
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value()) return false;
  for (auth::Privilege bit = 1; bit != 0 && bit <= auth::kPrivilegeAll; bit <<= 1) {
    if ((*accounts)->CheckPrivilege(ctx.user, ctx.host, "", "", bit)) return true;
  }
  return false;
}

Status UnknownDatabase(std::string_view db) {
  return Status(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
}

Status CheckDatabaseAccess(const IntrospectionContext& ctx, std::string_view db) {
  if (HoldsAnyPrivilege(ctx, db)) return Status::OK();
  return Status(ErrorKind::kDbAccessDenied,
                fmt::format("Access denied for user '{}'@'{}' to database '{}'", ctx.user,
                            ctx.host, db));
}

common::Result<std::optional<std::string>> ListedDatabase(const IntrospectionContext& ctx,
                                                          const ShowRequest& req) {
  std::optional<ObjectName> from = req.NameAfter({"FROM", "IN"});
  std::string db = from.has_value() ? from->name : std::string(ctx.database);
  if (db.empty()) return std::optional<std::string>();
  if (sql::executor::StatementCatalog()->GetDatabase(db) == nullptr) {
    if (!from.has_value()) return std::optional<std::string>();
    return Error(UnknownDatabase(db));
  }
  // An account with a global privilege may list any database, though an
  // administrative one alone shows it no table (as MySQL answers).
  if (!HoldsGlobalPrivilege(ctx)) RETURN_IF_ERROR(CheckDatabaseAccess(ctx, db));
  return std::optional<std::string>(std::move(db));
}

common::Result<std::shared_ptr<mem::Table>> FindTable(const IntrospectionContext& ctx,
                                                      std::string_view db,
                                                      std::string_view table) {
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  auto catalog = sql::executor::StatementCatalog();
  if (catalog->GetDatabase(db) == nullptr) return Error(UnknownDatabase(db));
  if (!HoldsAnyPrivilege(ctx, db, table)) {
    return Error(ErrorKind::kTableAccessDenied,
                 fmt::format("SELECT command denied to user '{}'@'{}' for table '{}'", ctx.user,
                             ctx.host, table));
  }
  auto found = catalog->GetTable(db, table);
  if (found.has_value()) return *found;
  if (found.error().kind() == ErrorKind::kUnknownTable ||
      found.error().kind() == ErrorKind::kUnknownDatabase) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", db, table));
  }
  return Error(found.error());
}

std::string TypeText(const mem::Column& c) {
  std::string out = ToLowerAscii(c.type);
  if (c.length > 0 && c.precision > 0) {
    out += fmt::format("({},{})", c.length, c.precision);
  } else if (c.length > 0) {
    out += fmt::format("({})", c.length);
  }
  if (c.is_unsigned) out += " unsigned";
  return out;
}

std::vector<mem::IndexDef> TableKeys(const mem::Table& table) {
  std::vector<mem::IndexDef> defs = table.GetIndexDefs();
  std::vector<mem::IndexDef> out;
  for (const mem::IndexDef& def : defs) {
    if (def.name == mem::kPrimaryIndexName) out.push_back(def);
  }
  for (const mem::IndexDef& def : defs) {
    if (def.name != mem::kPrimaryIndexName) out.push_back(def);
  }
  for (const mem::Column& c : table.GetColumns()) {
    if (!c.unique || c.primary_key) continue;
    bool covered = false;
    for (const mem::IndexDef& def : defs) {
      covered = covered || (def.unique && def.columns == std::vector<std::string>{c.name});
    }
    if (!covered) out.push_back({c.name, {c.name}, true});
  }
  return out;
}

std::string QuoteName(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    if (ch == '`') out += '`';
    out += ch;
  }
  out += '`';
  return out;
}

}  // namespace brenvik::introspection
