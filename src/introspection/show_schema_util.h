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

// The table `table` of `db`, for an answer about it. Fails with
// kNoDatabaseSelected (no `db`), kUnknownDatabase, kTableAccessDenied (1142)
// when the account holds no privilege on it, kUnknownTable (1146) "Table
// '<db>.<table>' doesn't exist", or the damage of a damaged table.
common::Result<std::shared_ptr<storage::memory::Table>> FindTable(const IntrospectionContext& ctx,
                                                                  std::string_view db,
                                                                  std::string_view table);

// A column's type as DESCRIBE shows it: "varchar(255)", "decimal(10,2)",
// "int unsigned".
std::string TypeText(const storage::memory::Column& c);

// The table's keys: PRIMARY first (when there is one), then the other
// indexes by name, then one unique key per column flagged UNIQUE that no
// single-column unique index covers (named after the column).
std::vector<storage::memory::IndexDef> TableKeys(const storage::memory::Table& table);

// `name` between back quotes, inner back quotes doubled.
std::string QuoteName(std::string_view name);

}  // namespace brenvik::introspection
