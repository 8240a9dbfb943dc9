/*
 * Translates between the numbers a grant statement carries, privilege masks and their printed
 * names, and converts masks of the first file format to the current bits. The mapping functions
 * are pure and answer unknown numbers with a default instead of an error. The upgrade normalises
 * the old "all" values first, then spreads old bits over the newer privileges they used to cover,
 * and last trims the result to what the level can hold.
 */
#include "auth/privilege.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace brenvik::auth {

Privilege ConvertPrivilegeType(int kind) {
  // Indexed by the parser's privilege kind number.
  static constexpr std::array<Privilege, 25> kMasks = {
      kGlobalPrivileges,        // ALL PRIVILEGES
      kPrivilegeSelect,         // SELECT
      kPrivilegeInsert,         // INSERT
      kPrivilegeUpdate,         // UPDATE
      kPrivilegeDelete,         // DELETE
      kPrivilegeCreate,         // CREATE
      kPrivilegeDrop,           // DROP
      kPrivilegeIndex,          // INDEX
      kPrivilegeAlter,          // ALTER
      kPrivilegeSelect,         // REFERENCES
      kPrivilegeCreateView,     // CREATE VIEW
      kPrivilegeShowView,       // SHOW VIEW
      kPrivilegeExecute,        // EXECUTE
      kPrivilegeTrigger,        // TRIGGER
      kPrivilegeEvent,          // EVENT
      kPrivilegeFile,           // FILE
      kPrivilegeProcess,        // PROCESS
      kPrivilegeReload,         // RELOAD
      kPrivilegeShutdown,       // SHUTDOWN
      kPrivilegeSuper,          // SUPER
      kPrivilegeLockTables,     // LOCK TABLES
      kPrivilegeCreateRoutine,  // CREATE ROUTINE
      kPrivilegeAlterRoutine,   // ALTER ROUTINE
      kPrivilegeCreateUser,     // CREATE USER
      kPrivilegeGrant,          // GRANT OPTION
  };
  // Kind 24 is the last entry; 25 or -1 gives the empty mask, which grants nothing.
  if (kind < 0 || static_cast<size_t>(kind) >= kMasks.size()) return 0;
  return kMasks[static_cast<size_t>(kind)];
}

Privilege AllAt(Level level) {
  switch (level) {
    case kLevelGlobal: return kGlobalPrivileges;
    case kLevelDatabase: return kDatabasePrivileges;
    default: return kTablePrivileges;
  }
}

std::string PrivilegeNames(Privilege mask, bool with_grant) {
  // The order here is the order of the output, not that of the bits. A privilege added without an
  // entry would silently be missing from the text.
  static constexpr std::array<std::pair<Privilege, std::string_view>, 23> kWords = {{
      {kPrivilegeSelect, "SELECT"},
      {kPrivilegeInsert, "INSERT"},
      {kPrivilegeUpdate, "UPDATE"},
      {kPrivilegeDelete, "DELETE"},
      {kPrivilegeCreate, "CREATE"},
      {kPrivilegeDrop, "DROP"},
      {kPrivilegeReload, "RELOAD"},
      {kPrivilegeShutdown, "SHUTDOWN"},
      {kPrivilegeProcess, "PROCESS"},
      {kPrivilegeFile, "FILE"},
      {kPrivilegeGrant, "GRANT"},
      {kPrivilegeIndex, "INDEX"},
      {kPrivilegeAlter, "ALTER"},
      {kPrivilegeSuper, "SUPER"},
      {kPrivilegeLockTables, "LOCK TABLES"},
      {kPrivilegeExecute, "EXECUTE"},
      {kPrivilegeCreateView, "CREATE VIEW"},
      {kPrivilegeShowView, "SHOW VIEW"},
      {kPrivilegeCreateRoutine, "CREATE ROUTINE"},
      {kPrivilegeAlterRoutine, "ALTER ROUTINE"},
      {kPrivilegeCreateUser, "CREATE USER"},
      {kPrivilegeEvent, "EVENT"},
      {kPrivilegeTrigger, "TRIGGER"},
  }};
  std::string out;
  for (const auto& [bit, word] : kWords) {
    // For mask 0x103 the result is "SELECT, INSERT", with ", GRANT" appended when `with_grant` is
    // set.
    if ((mask & bit) == 0 || (bit == kPrivilegeGrant && !with_grant)) continue;
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

Level ConvertPrivilegeLevel(int object_type) {
  switch (object_type) {
    case 1: return kLevelDatabase;
    case 2: return kLevelTable;
    case 3: return kLevelColumn;
    default: return kLevelGlobal;
  }
}

Privilege UpgradeFormatOneMask(Privilege mask, Level level) {
  // Folding the older value into the newer one lets a single test catch both.
  if (mask == kFormatOneLegacyAll) mask = kFormatOneAll;
  // Every old "all" was GRANT ALL or root's seed: globally it keeps every
  // right it had, the grant option included; below, what ALL names there.
  if (mask == kFormatOneAll) return level == kLevelGlobal ? kPrivilegeAll : AllAt(level);
  // Same bit as today's kPrivilegeExecute but with a wider old meaning, so it is cleared from
  // `out` and added back below just where it applied.
  constexpr Privilege kShared = 0x8000;
  Privilege out = mask & kFormatOneAll & ~(kPrivilegeGrant | kShared);
  const bool routine_level = level == kLevelGlobal || level == kLevelDatabase;
  // Must read `mask`, since the grant bit has already been removed from `out`.
  if (level == kLevelGlobal && (mask & kPrivilegeGrant) != 0) {
    out |= kPrivilegeGrant | kPrivilegeCreateUser;
  }
  if ((mask & kShared) != 0) {
    if (level == kLevelGlobal) {
      out |= kPrivilegeExecute | kPrivilegeEvent | kPrivilegeReload | kPrivilegeShutdown;
    } else if (level == kLevelDatabase) {
      out |= kPrivilegeExecute | kPrivilegeEvent;
    }
  }
  // Example at database level: 0x8011 (shared bit, CREATE, SELECT) starts as 0x11, gains EXECUTE
  // and EVENT to become 0x28011, and CREATE ROUTINE here makes it 0x128011. At table level the
  // same mask stays 0x11.
  if (routine_level && (mask & kPrivilegeCreate) != 0) out |= kPrivilegeCreateRoutine;
  if (routine_level && (mask & kPrivilegeAlter) != 0 && (mask & kPrivilegeDrop) != 0) {
    out |= kPrivilegeAlterRoutine;
  }
  switch (level) {
    case kLevelGlobal: return out;
    case kLevelDatabase: return out & kDatabasePrivileges;
    // LOCK TABLES at a table was checked there: it stays.
    case kLevelTable: return out & (kTablePrivileges | kPrivilegeLockTables);
    // Column masks are not trimmed further; the grant and shared bits are already gone.
    default: return out;
  }
}

}  // namespace brenvik::auth
