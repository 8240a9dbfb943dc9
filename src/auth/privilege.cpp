#include "auth/privilege.h"

#include <array>
#include <cstddef>

namespace brenvik::auth {

Privilege ConvertPrivilegeType(int kind) {
  // Indexed by the parser's privilege kind number.
  static constexpr std::array<Privilege, 21> kMasks = {
      kPrivilegeAll,        // ALL PRIVILEGES
      kPrivilegeSelect,     // SELECT
      kPrivilegeInsert,     // INSERT
      kPrivilegeUpdate,     // UPDATE
      kPrivilegeDelete,     // DELETE
      kPrivilegeCreate,     // CREATE
      kPrivilegeDrop,       // DROP
      kPrivilegeIndex,      // INDEX
      kPrivilegeAlter,      // ALTER
      kPrivilegeSelect,     // REFERENCES
      kPrivilegeCreateView, // CREATE VIEW
      kPrivilegeShowView,   // SHOW VIEW
      kPrivilegeOther,      // EXECUTE
      kPrivilegeTrigger,    // TRIGGER
      kPrivilegeOther,      // EVENT
      kPrivilegeFile,       // FILE
      kPrivilegeProcess,    // PROCESS
      kPrivilegeOther,      // RELOAD
      kPrivilegeOther,      // SHUTDOWN
      kPrivilegeSuper,      // SUPER
      kPrivilegeLockTables, // LOCK TABLES
  };
  if (kind < 0 || static_cast<size_t>(kind) >= kMasks.size()) return 0;
  return kMasks[static_cast<size_t>(kind)];
}

Level ConvertPrivilegeLevel(int object_type) {
  switch (object_type) {
    case 1: return kLevelDatabase;
    case 2: return kLevelTable;
    case 3: return kLevelColumn;
    default: return kLevelGlobal;
  }
}

}  // namespace brenvik::auth
