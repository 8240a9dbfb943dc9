#pragma once

#include <cstdint>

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
inline constexpr Privilege kPrivilegeGrant = 0x100;
inline constexpr Privilege kPrivilegeSuper = 0x200;
inline constexpr Privilege kPrivilegeProcess = 0x400;
inline constexpr Privilege kPrivilegeFile = 0x800;
inline constexpr Privilege kPrivilegeShowView = 0x1000;
inline constexpr Privilege kPrivilegeCreateView = 0x2000;
inline constexpr Privilege kPrivilegeTrigger = 0x4000;
// EXECUTE, EVENT, RELOAD and SHUTDOWN share this bit; none of them grants
// SUPER.
inline constexpr Privilege kPrivilegeOther = 0x8000;
inline constexpr Privilege kPrivilegeLockTables = 0x10000;
inline constexpr Privilege kPrivilegeAll = 0x1FFFF;
// What "every privilege" was stored as before LOCK TABLES had a bit of its
// own; the accounts file reads it as kPrivilegeAll.
inline constexpr Privilege kLegacyPrivilegeAll = 0xFFFF;

// The level a grant applies at. Any other value changes no mask.
using Level = int;
inline constexpr Level kLevelGlobal = 0;
inline constexpr Level kLevelDatabase = 1;
inline constexpr Level kLevelTable = 2;
inline constexpr Level kLevelColumn = 3;

// Maps the parser's privilege kind number to its mask: 0 ALL PRIVILEGES
// (kPrivilegeAll), 1 SELECT, 2 INSERT, 3 UPDATE, 4 DELETE, 5 CREATE, 6 DROP,
// 7 INDEX, 8 ALTER, 9 REFERENCES (as SELECT), 10 CREATE VIEW, 11 SHOW VIEW,
// 12 EXECUTE, 13 TRIGGER, 14 EVENT, 15 FILE, 16 PROCESS, 17 RELOAD,
// 18 SHUTDOWN, 19 SUPER, 20 LOCK TABLES. EXECUTE, EVENT, RELOAD and SHUTDOWN give
// kPrivilegeOther. Any other number gives 0.
Privilege ConvertPrivilegeType(int kind);

// Maps a grant statement's object type to a level: 1 database, 2 table,
// 3 column, anything else global.
Level ConvertPrivilegeLevel(int object_type);

}  // namespace brenvik::auth
