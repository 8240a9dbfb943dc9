#include "auth/privilege.h"

#include <gtest/gtest.h>

namespace brenvik::auth {
namespace {

TEST(PrivilegeTest, ConvertPrivilegeType) {
  const Privilege expected[] = {
      0x1FFFF, 0x1,  0x2,    0x4,    0x8,    0x10,  0x20,  0x40,   0x80,   0x1,
      0x2000, 0x1000, 0x8000, 0x4000, 0x8000, 0x800, 0x400, 0x8000, 0x8000, 0x200, 0x10000,
  };
  for (int kind = 0; kind < 21; ++kind) {
    EXPECT_EQ(ConvertPrivilegeType(kind), expected[kind]) << kind;
  }
  EXPECT_EQ(ConvertPrivilegeType(-1), 0u);
  EXPECT_EQ(ConvertPrivilegeType(21), 0u);
  // SUPER comes only from SUPER and ALL.
  for (int kind = 1; kind < 19; ++kind) {
    EXPECT_EQ(ConvertPrivilegeType(kind) & kPrivilegeSuper, 0u) << kind;
  }
  EXPECT_EQ(kPrivilegeAll & kPrivilegeOther, kPrivilegeOther);
}

TEST(PrivilegeTest, ConvertPrivilegeLevel) {
  EXPECT_EQ(ConvertPrivilegeLevel(1), kLevelDatabase);
  EXPECT_EQ(ConvertPrivilegeLevel(2), kLevelTable);
  EXPECT_EQ(ConvertPrivilegeLevel(3), kLevelColumn);
  for (int other : {0, 4, -1, 99}) EXPECT_EQ(ConvertPrivilegeLevel(other), kLevelGlobal) << other;
}

}  // namespace
}  // namespace brenvik::auth
