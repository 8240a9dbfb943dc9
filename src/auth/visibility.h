#pragma once

#include <string_view>

#include "auth/privilege.h"
#include "auth/user.h"

// What of the catalog an account may see: the databases, tables and views
// it holds a privilege on that applies to them. SHOW, DESCRIBE,
// INFORMATION_SCHEMA and USE all decide by these rules.
namespace brenvik::auth {

// The privileges that concern tables and views (and so the databases that
// hold them). The global administrative privileges (PROCESS, FILE, SUPER,
// and RELOAD and SHUTDOWN, which share EXECUTE's bit) are not among them:
// an account that holds only those sees no schema object.
inline constexpr Privilege kObjectPrivileges =
    kPrivilegeSelect | kPrivilegeInsert | kPrivilegeUpdate | kPrivilegeDelete | kPrivilegeCreate |
    kPrivilegeDrop | kPrivilegeIndex | kPrivilegeAlter | kPrivilegeGrant | kPrivilegeShowView |
    kPrivilegeCreateView | kPrivilegeTrigger | kPrivilegeLockTables;

// True when `account` may see the database `db`: a global object privilege,
// any privilege on the database (EXECUTE and EVENT included), or any on one
// of its tables or columns. Names compared without regard to letter case.
bool SeesDatabase(const User& account, std::string_view db);

// True when `account` may see the table or view `db`.`table`: a global or
// database-level object privilege, or any privilege on the table or one of
// its columns.
bool SeesTable(const User& account, std::string_view db, std::string_view table);

}  // namespace brenvik::auth
