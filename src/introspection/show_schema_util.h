#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "introspection/introspection.h"
#include "introspection/show_request.h"
#include "storage/memory/table.h"

// Look-ups and texts the SHOW answers about tables share.
namespace brenvik::introspection {

// ERR 1049 "Unknown database '<db>'".
common::Status UnknownDatabase(std::string_view db);

// OK when the account holds some privilege on `db`; else ERR 1044.
common::Status CheckDatabaseAccess(const IntrospectionContext& ctx, std::string_view db);

// The database a table listing (SHOW [FULL] TABLES, SHOW TABLE STATUS)
// reads: the one named after FROM/IN, else the current one. nullopt when
// the listing has no rows: no current database, or a current database that
// is gone. A named database that is missing is kUnknownDatabase; one the
// account holds no privilege on is kDbAccessDenied.
common::Result<std::optional<std::string>> ListedDatabase(const IntrospectionContext& ctx,
                                                          const ShowRequest& req);

// Whether SHOW DATABASES and INFORMATION_SCHEMA.SCHEMATA list `db`. The
// system database mysql holds no table, so it is not listed: a whole-server
// dump then asks nothing of it (USE mysql still works).
bool ShownInDatabaseLists(std::string_view db);

// The table `table` of `db`, for an answer about it. Fails with
// kNoDatabaseSelected (no `db`), kUnknownDatabase, kTableAccessDenied (1142)
// when the account holds no privilege on it, kUnknownTable (1146) "Table
// '<db>.<table>' doesn't exist", or the damage of a damaged table.
common::Result<std::shared_ptr<storage::memory::Table>> FindTable(const IntrospectionContext& ctx,
                                                                  std::string_view db,
                                                                  std::string_view table);

// A column's type as DESCRIBE, SHOW CREATE TABLE and COLUMN_TYPE show it:
// "varchar(255)", "decimal(10,2)", "int(10) unsigned" (integers with their
// display width, the default one when none was declared), "enum('a','b')",
// "datetime(3)".
std::string TypeText(const storage::memory::Column& c);

// The type's name without arguments, synonyms resolved: "int" for INTEGER,
// "tinyint" for BOOLEAN, "decimal" for NUMERIC, "double" for REAL.
std::string CanonicalTypeName(const storage::memory::Column& c);

// The default as DESCRIBE and COLUMNS show it: the value's text,
// "current_timestamp()" (or "current_timestamp(p)") for the time of the
// insert, nullopt for none.
std::optional<std::string> DefaultText(const storage::memory::Column& c);
// "current_timestamp()", or "current_timestamp(p)" for a column with
// fractional seconds.
std::string CurrentTimeText(const storage::memory::Column& c);
// DESCRIBE's Extra: "auto_increment", "on update current_timestamp()", or
// empty.
std::string ExtraText(const storage::memory::Column& c);

// The table's keys: PRIMARY first (when there is one), then the other
// indexes by name, then one unique key per column flagged UNIQUE that no
// single-column unique index covers (named after the column).
std::vector<storage::memory::IndexDef> TableKeys(const storage::memory::Table& table);

// `name` between back quotes, inner back quotes doubled.
std::string QuoteName(std::string_view name);

}  // namespace brenvik::introspection
