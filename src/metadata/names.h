#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

// Rules for the names of databases and tables that become directory and
// file names, and for the directory names the catalog itself uses.
namespace brenvik::metadata {

inline constexpr std::string_view kInformationSchema = "information_schema";
inline constexpr std::string_view kMysqlSchema = "mysql";
inline constexpr std::string_view kAuthDir = "auth";
// The directory of the statements' temporary files (sorts and groupings
// that pass their memory), emptied at every start: never a database.
inline constexpr std::string_view kTempFilesDir = "#tmp";

// Directory names a dropped database (or its stored-object directory) is
// renamed to before it is deleted start with this prefix. Start-up removes
// such directories; no database may be named with it.
inline constexpr std::string_view kTrashPrefix = "#trash#";

// `name` with ASCII letters lower-cased: the key of a database or table.
std::string LowerName(std::string_view name);

// OK when `name` may name a database: not empty, not "." or "..", no "/",
// "\\", NUL or other control byte, no space at the end, at most 64 bytes,
// not starting with the trash prefix. Otherwise kWrongDatabaseName
// "Incorrect database name '%s'".
common::Status CheckDatabaseName(std::string_view name);

// The same rules for a table: kWrongTableName "Incorrect table name '%s'".
common::Status CheckTableName(std::string_view name);

// True for information_schema, mysql, auth and #tmp in any letter case:
// names no statement may create or drop.
bool IsReservedDatabase(std::string_view name);

// kDbAccessDenied "Access denied for user '%s'@'%s' to database '%s'" (the
// account part left out when `user` is empty).
common::Status DatabaseAccessDenied(std::string_view name, std::string_view user,
                                    std::string_view host);

// A fresh trash name for the directory `name` (prefix, name, a unique
// suffix).
std::string TrashName(std::string_view name);

}  // namespace brenvik::metadata
