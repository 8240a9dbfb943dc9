/*
 * Answers shared questions for the SHOW commands: what an account may see, which database or table
 * a request means, and how a column, key or name is written out. Privilege tests go to the default
 * auth manager and count as denied when it can't be had. ListedDatabase and FindTable both read
 * the statement's catalog, but FindTable asks about the one table while ListedDatabase asks about
 * the database. The text functions build on CanonicalTypeName, so synonyms are resolved once and
 * TypeText and DefaultText agree on what a type is.
 */
#include "introspection/show_schema_util.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "introspection/show_answers.h"
#include "introspection/sql_scan.h"
#include "metadata/names.h"
#include "sql/executor/catalog_access.h"
#include "storage/memory/value_text.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace mem = storage::memory;

bool HoldsAnyPrivilege(const IntrospectionContext& ctx, std::string_view db,
                       std::string_view table) {
  // Every account may read information_schema, so this is settled before the auth manager is
  // needed.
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
  // Tries one privilege bit at a time, because a check of the whole mask would ask for all of them
  // at once. The test for 0 ends the loop when the shift pushes the bit out of the type; 0 would
  // otherwise stay below kPrivilegeAll for good.
  for (auth::Privilege bit = 1; bit != 0 && bit <= auth::kPrivilegeAll; bit <<= 1) {
    if ((*accounts)->CheckPrivilege(ctx.user, ctx.host, "", "", bit)) return true;
  }
  return false;
}

Status UnknownDatabase(std::string_view db) {
  return Status(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
}

bool ShownInDatabaseLists(std::string_view db) {
  return !common::EqualsIgnoreCase(db, metadata::kMysqlSchema);
}

Status CheckDatabaseAccess(const IntrospectionContext& ctx, std::string_view db) {
  if (HoldsAnyPrivilege(ctx, db)) return Status::OK();
  return Status(ErrorKind::kDbAccessDenied,
                fmt::format("Access denied for user '{}'@'{}' to database '{}'", ctx.user,
                            ctx.host, db));
}

common::Result<std::optional<std::string>> ListedDatabase(const IntrospectionContext& ctx,
                                                          const ShowRequest& req) {
  // Whether a name was given decides how a missing database ends below: an error for a named one,
  // an empty listing for the current one.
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
  // Runs before the table look-up, so an account without privileges gets the same denial whether
  // or not the table exists.
  if (!HoldsAnyPrivilege(ctx, db, table)) {
    return Error(ErrorKind::kTableAccessDenied,
                 fmt::format("SELECT command denied to user '{}'@'{}' for table '{}'", ctx.user,
                             ctx.host, table));
  }
  auto found = catalog->GetTable(db, table);
  if (found.has_value()) return *found;
  // The database was found above, so if it is reported unknown here the answer still speaks of the
  // table. Other errors pass through unchanged below.
  if (found.error().kind() == ErrorKind::kUnknownTable ||
      found.error().kind() == ErrorKind::kUnknownDatabase) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", db, table));
  }
  return Error(found.error());
}

namespace {

// A member of an ENUM or SET as a quoted literal, as SHOW CREATE TABLE
// writes it.
std::string MemberLiteral(std::string_view member) {
  std::string out = "'";
  for (char ch : member) {
    // Quotes and backslashes are doubled so that the literal reads back as the same member: it's
    // becomes 'it''s'.
    if (ch == '\'') out += '\'';
    if (ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

// The display width an integer type shows when none was declared.
int64_t DefaultWidth(std::string_view t, bool is_unsigned) {
  // The signed width leaves room for a minus sign: -128 takes 4 characters, 255 takes 3.
  if (t == "tinyint") return is_unsigned ? 3 : 4;
  if (t == "smallint") return is_unsigned ? 5 : 6;
  if (t == "mediumint") return is_unsigned ? 8 : 9;
  if (t == "int") return is_unsigned ? 10 : 11;
  // Both forms need 20: the largest unsigned value has 20 digits, the smallest signed one 19
  // digits and a sign.
  if (t == "bigint") return 20;
  // 0 tells TypeText that this is no integer type, so it goes on to its other branches.
  return 0;
}

}  // namespace

std::string CanonicalTypeName(const mem::Column& c) {
  // Lower-casing first lets the comparisons ignore case; a type that is no synonym comes back in
  // lower case.
  std::string t = ToLowerAscii(c.type);
  if (t == "integer") return "int";
  if (t == "bool" || t == "boolean") return "tinyint";
  if (t == "character") return "char";
  if (t == "numeric" || t == "dec" || t == "fixed") return "decimal";
  if (t == "real" || t == "double precision") return "double";
  return t;
}

std::string TypeText(const mem::Column& c) {
  // Keeps the declared word, since the canonical name of BOOLEAN is already tinyint. Without it
  // the column would show as tinyint(4) instead of tinyint(1).
  const std::string lower = ToLowerAscii(c.type);
  std::string out = CanonicalTypeName(c);
  if (!c.members.empty()) {
    out += '(';
    for (size_t i = 0; i < c.members.size(); ++i) {
      if (i > 0) out += ',';
      out += MemberLiteral(c.members[i]);
    }
    out += ')';
  } else if (lower == "bool" || lower == "boolean") {
    out += "(1)";
  } else if (int64_t width = DefaultWidth(out, c.is_unsigned); width > 0) {
    out += fmt::format("({})", c.length > 0 ? c.length : width);
  } else if (out == "decimal") {
    // Here length is the total number of digits and precision the digits after the point. Both are
    // always shown: with neither set, NUMERIC gives decimal(10,0).
    out += fmt::format("({},{})", c.length > 0 ? c.length : 10, c.precision);
  } else if (out == "year") {
    out += "(4)";
  } else if ((out == "char" || out == "binary" || out == "bit") && c.length <= 0) {
    // These types mean one unit when no length is declared; varchar is not among them and would
    // show no length.
    out += "(1)";
  } else if (c.length > 0 && c.precision > 0) {
    out += fmt::format("({},{})", c.length, c.precision);
  } else if (c.length > 0) {
    out += fmt::format("({})", c.length);
  }
  if (c.is_unsigned) out += " unsigned";
  return out;
}

std::optional<std::string> DefaultText(const mem::Column& c) {
  // Tested before the stored value, so a column with default_now never shows default_value.
  if (c.default_now) return CurrentTimeText(c);
  if (std::holds_alternative<std::monostate>(c.default_value)) return std::nullopt;
  // DECIMAL keeps a double; it shows its declared decimals (1.50).
  if (const double* d = std::get_if<double>(&c.default_value);
      d != nullptr && CanonicalTypeName(c) == "decimal") {
    // fmt rejects a negative precision, so the clamp keeps it between 0 and 30. With precision 3,
    // 1.5 prints as 1.500.
    return fmt::format("{:.{}f}", *d, static_cast<int>(std::clamp<int64_t>(c.precision, 0, 30)));
  }
  return mem::ValueText(c.default_value);
}

std::string CurrentTimeText(const mem::Column& c) {
  return c.length > 0 ? fmt::format("current_timestamp({})", c.length) : "current_timestamp()";
}

std::string ExtraText(const mem::Column& c) {
  // Only one text is returned, so auto_increment hides an on-update rule on the same column.
  if (c.auto_increment) return "auto_increment";
  if (c.on_update_now) return "on update " + CurrentTimeText(c);
  return "";
}

std::vector<mem::IndexDef> TableKeys(const mem::Table& table) {
  std::vector<mem::IndexDef> defs = table.GetIndexDefs();
  std::vector<mem::IndexDef> out;
  // Two passes move the primary key to the front while the other indexes keep the order
  // GetIndexDefs gave them.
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
      // Only a unique index on exactly this column counts. One on (a, b) allows repeated values of
      // a, so a column a flagged unique still gets its own key.
      covered = covered || (def.unique && def.columns == std::vector<std::string>{c.name});
    }
    if (!covered) out.push_back({c.name, {c.name}, true});
  }
  return out;
}

std::string QuoteName(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    // A name like a`b becomes `a``b`, so an inner back quote can't end the quoted name early.
    if (ch == '`') out += '`';
    out += ch;
  }
  out += '`';
  return out;
}

}  // namespace brenvik::introspection
