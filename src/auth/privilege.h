#pragma once

#include <cstdint>
#include <string>

// Privilege masks and levels of the account registry.
namespace brenvik::auth {

// A bit mask of privileges.
using Privilege = uint32_t;

inline constexpr Privilege kPrivilegeSelect = 0x1;
inline constexpr Privilege kPrivilegeInsert = 0x2;
inline constexpr Privilege kPrivilegeUpdate = 0x4;
inline constexpr Privilege kPrivilegeDelete = 0x8;
inline constexpr Privilege kPrivilegeCreate = 0x10;
inline constexpr Privilege kPrivilegeDrop = 0x20;
inline constexpr Privilege kPrivilegeIndex = 0x40;
inline constexpr Privilege kPrivilegeAlter = 0x80;
// The grant option at the level it is filed at: only WITH GRANT OPTION
// sets it.
inline constexpr Privilege kPrivilegeGrant = 0x100;
inline constexpr Privilege kPrivilegeSuper = 0x200;
inline constexpr Privilege kPrivilegeProcess = 0x400;
inline constexpr Privilege kPrivilegeFile = 0x800;
inline constexpr Privilege kPrivilegeShowView = 0x1000;
inline constexpr Privilege kPrivilegeCreateView = 0x2000;
inline constexpr Privilege kPrivilegeTrigger = 0x4000;
// Files of the first privilege format used this bit for EXECUTE, EVENT,
// RELOAD and SHUTDOWN together (see UpgradeFormatOneMask).
inline constexpr Privilege kPrivilegeExecute = 0x8000;
inline constexpr Privilege kPrivilegeLockTables = 0x10000;
inline constexpr Privilege kPrivilegeEvent = 0x20000;
inline constexpr Privilege kPrivilegeReload = 0x40000;
inline constexpr Privilege kPrivilegeShutdown = 0x80000;
inline constexpr Privilege kPrivilegeCreateRoutine = 0x100000;
inline constexpr Privilege kPrivilegeAlterRoutine = 0x200000;
inline constexpr Privilege kPrivilegeCreateUser = 0x400000;
// Every privilege and the grant option: what the first start gives root.
inline constexpr Privilege kPrivilegeAll = 0x7FFFFF;

// What ALL PRIVILEGES names at each level (never the grant option), which
// is also every privilege that may be granted there.
inline constexpr Privilege kGlobalPrivileges = kPrivilegeAll & ~kPrivilegeGrant;
inline constexpr Privilege kDatabasePrivileges =
    kPrivilegeSelect | kPrivilegeInsert | kPrivilegeUpdate | kPrivilegeDelete | kPrivilegeCreate |
    kPrivilegeDrop | kPrivilegeIndex | kPrivilegeAlter | kPrivilegeShowView |
    kPrivilegeCreateView | kPrivilegeTrigger | kPrivilegeExecute | kPrivilegeLockTables |
    kPrivilegeEvent | kPrivilegeCreateRoutine | kPrivilegeAlterRoutine;
inline constexpr Privilege kTablePrivileges =
    kPrivilegeSelect | kPrivilegeInsert | kPrivilegeUpdate | kPrivilegeDelete | kPrivilegeCreate |
    kPrivilegeDrop | kPrivilegeIndex | kPrivilegeAlter | kPrivilegeShowView |
    kPrivilegeCreateView | kPrivilegeTrigger;

// The masks of a file of the first privilege format (no PrivilegeFormat
// key): every privilege was 0x1FFFF there, or 0xFFFF in files written
// before LOCK TABLES had a bit of its own.
inline constexpr Privilege kFormatOneAll = 0x1FFFF;
inline constexpr Privilege kFormatOneLegacyAll = 0xFFFF;

// The level a grant applies at. Any other value changes no mask.
using Level = int;
inline constexpr Level kLevelGlobal = 0;
inline constexpr Level kLevelDatabase = 1;
inline constexpr Level kLevelTable = 2;
inline constexpr Level kLevelColumn = 3;

// Maps the parser's privilege kind number to its mask: 0 ALL PRIVILEGES
// (kGlobalPrivileges; see AllAt for the other levels), 1 SELECT, 2 INSERT,
// 3 UPDATE, 4 DELETE, 5 CREATE, 6 DROP, 7 INDEX, 8 ALTER, 9 REFERENCES (as
// SELECT), 10 CREATE VIEW, 11 SHOW VIEW, 12 EXECUTE, 13 TRIGGER, 14 EVENT,
// 15 FILE, 16 PROCESS, 17 RELOAD, 18 SHUTDOWN, 19 SUPER, 20 LOCK TABLES,
// 21 CREATE ROUTINE, 22 ALTER ROUTINE, 23 CREATE USER, 24 GRANT OPTION.
// Any other number gives 0.
Privilege ConvertPrivilegeType(int kind);

// What ALL PRIVILEGES names at `level` (the table level's set for the
// column level).
Privilege AllAt(Level level);

// The names of `mask`'s privileges joined by ", " in the order the
// refusals and SHOW GRANTS list them ("GRANT" for the grant option when
// `with_grant`, else it is left out); "" for none.
std::string PrivilegeNames(Privilege mask, bool with_grant);

// Maps a grant statement's object type to a level: 1 database, 2 table,
// 3 column, anything else global.
Level ConvertPrivilegeLevel(int object_type);

// A mask of the first privilege format, filed at `level`, as the same
// effective rights read now: the shared EXECUTE bit becomes EXECUTE and
// EVENT (and RELOAD and SHUTDOWN globally), CREATE also gives CREATE
// ROUTINE, ALTER with DROP also ALTER ROUTINE, the global grant bit also
// CREATE USER. The grant bit below the global level, which GRANT ALL set
// without anybody asking for it and which then let nobody grant anything,
// is dropped, as are the bits a level never consulted.
Privilege UpgradeFormatOneMask(Privilege mask, Level level);

}  // namespace brenvik::auth
