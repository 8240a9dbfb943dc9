#include "auth/privilege.h"

#include <gtest/gtest.h>

namespace brenvik::auth {
namespace {

TEST(PrivilegeTest, ConvertPrivilegeType) {
  // Every right its own bit: EXECUTE, EVENT, RELOAD, SHUTDOWN, CREATE
  // ROUTINE and ALTER ROUTINE never stand for each other.
  const Privilege expected[] = {
      kGlobalPrivileges, 0x1,      0x2,      0x4,      0x8,      0x10,     0x20,
      0x40,              0x80,     0x1,      0x2000,   0x1000,   0x8000,   0x4000,
      0x20000,           0x800,    0x400,    0x40000,  0x80000,  0x200,    0x10000,
      0x100000,          0x200000, 0x400000, 0x100,
  };
  constexpr int kKinds = sizeof(expected) / sizeof(expected[0]);
  for (int kind = 0; kind < kKinds; ++kind) {
    EXPECT_EQ(ConvertPrivilegeType(kind), expected[kind]) << kind;
  }
  EXPECT_EQ(ConvertPrivilegeType(-1), 0u);
  EXPECT_EQ(ConvertPrivilegeType(kKinds), 0u);
  // SUPER comes only from SUPER and ALL; the grant option from nothing but
  // GRANT OPTION (ALL does not name it).
  for (int kind = 1; kind < kKinds; ++kind) {
    if (kind != 19) {
      EXPECT_EQ(ConvertPrivilegeType(kind) & kPrivilegeSuper, 0u) << kind;
    }
    if (kind != 24) {
      EXPECT_EQ(ConvertPrivilegeType(kind) & kPrivilegeGrant, 0u) << kind;
    }
  }
  EXPECT_EQ(ConvertPrivilegeType(0) & kPrivilegeGrant, 0u);
  for (Level level : {kLevelGlobal, kLevelDatabase, kLevelTable}) {
    EXPECT_EQ(AllAt(level) & kPrivilegeGrant, 0u) << level;
  }
  // Rights of the server as a whole are not part of a database's ALL.
  EXPECT_EQ(AllAt(kLevelDatabase) & (kPrivilegeFile | kPrivilegeProcess | kPrivilegeSuper |
                                     kPrivilegeReload | kPrivilegeShutdown | kPrivilegeCreateUser),
            0u);
  EXPECT_EQ(AllAt(kLevelTable) & (kPrivilegeExecute | kPrivilegeEvent | kPrivilegeLockTables |
                                  kPrivilegeCreateRoutine | kPrivilegeAlterRoutine),
            0u);
}

TEST(PrivilegeTest, ConvertPrivilegeLevel) {
  EXPECT_EQ(ConvertPrivilegeLevel(1), kLevelDatabase);
  EXPECT_EQ(ConvertPrivilegeLevel(2), kLevelTable);
  EXPECT_EQ(ConvertPrivilegeLevel(3), kLevelColumn);
  for (int other : {0, 4, -1, 99}) EXPECT_EQ(ConvertPrivilegeLevel(other), kLevelGlobal) << other;
}

TEST(PrivilegeTest, NamesFollowTheListedOrder) {
  EXPECT_EQ(PrivilegeNames(kPrivilegeEvent | kPrivilegeSelect | kPrivilegeExecute, false),
            "SELECT, EXECUTE, EVENT");
  EXPECT_EQ(PrivilegeNames(kPrivilegeGrant | kPrivilegeSelect, true), "SELECT, GRANT");
  EXPECT_EQ(PrivilegeNames(kPrivilegeGrant | kPrivilegeSelect, false), "SELECT");
  EXPECT_EQ(PrivilegeNames(kPrivilegeReload | kPrivilegeShutdown, false), "RELOAD, SHUTDOWN");
  EXPECT_EQ(PrivilegeNames(0, true), "");
}

// A mask of the first format keeps the rights it gave: the shared bit of
// EXECUTE, EVENT, RELOAD and SHUTDOWN becomes all of them that the level
// has, CREATE keeps making routines, ALTER with DROP keeps changing them,
// the global grant bit keeps managing accounts; the grant bit below global
// (set by a plain GRANT ALL, never honoured) and bits a level never
// consulted go.
TEST(PrivilegeTest, FirstFormatMasksKeepTheirEffectiveRights) {
  struct Case {
    Privilege old_mask;
    Level level;
    Privilege expected;
  };
  const Case cases[] = {
      {0x1FFFF, kLevelGlobal, kPrivilegeAll},
      {0xFFFF, kLevelGlobal, kPrivilegeAll},
      {0x1FFFF, kLevelDatabase, kDatabasePrivileges},
      {0xFFFF, kLevelDatabase, kDatabasePrivileges},
      {0x1FFFF, kLevelTable, kTablePrivileges},
      {0x8000, kLevelGlobal,
       kPrivilegeExecute | kPrivilegeEvent | kPrivilegeReload | kPrivilegeShutdown},
      {0x8000, kLevelDatabase, kPrivilegeExecute | kPrivilegeEvent},
      {0x8000, kLevelTable, 0},
      {kPrivilegeSelect | kPrivilegeInsert, kLevelDatabase, kPrivilegeSelect | kPrivilegeInsert},
      {kPrivilegeCreate, kLevelDatabase, kPrivilegeCreate | kPrivilegeCreateRoutine},
      {kPrivilegeCreate, kLevelTable, kPrivilegeCreate},
      {kPrivilegeAlter, kLevelDatabase, kPrivilegeAlter},
      {kPrivilegeAlter | kPrivilegeDrop, kLevelDatabase,
       kPrivilegeAlter | kPrivilegeDrop | kPrivilegeAlterRoutine},
      {kPrivilegeGrant | kPrivilegeSelect, kLevelGlobal,
       kPrivilegeGrant | kPrivilegeCreateUser | kPrivilegeSelect},
      {kPrivilegeGrant | kPrivilegeSelect, kLevelDatabase, kPrivilegeSelect},
      {kPrivilegeGrant | kPrivilegeSelect, kLevelTable, kPrivilegeSelect},
      {kPrivilegeProcess | kPrivilegeFile | kPrivilegeSuper, kLevelGlobal,
       kPrivilegeProcess | kPrivilegeFile | kPrivilegeSuper},
      {kPrivilegeProcess | kPrivilegeFile | kPrivilegeSuper | kPrivilegeSelect, kLevelDatabase,
       kPrivilegeSelect},
      {kPrivilegeLockTables | kPrivilegeSelect, kLevelTable,
       kPrivilegeLockTables | kPrivilegeSelect},
      {0, kLevelGlobal, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpgradeFormatOneMask(c.old_mask, c.level), c.expected)
        << std::hex << c.old_mask << " at level " << c.level;
  }
}

}  // namespace
}  // namespace brenvik::auth
