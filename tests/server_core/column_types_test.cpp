/*
 * Pins the type code, default length and flag bits that a column gets from its SQL type name and
 * its properties.
 */
#include "server/column_types.h"

#include <gtest/gtest.h>

namespace brenvik::server {
namespace {

TEST(ColumnTypesTest, MapsTypeNamesToWireTypesAndLengths) {
  // Letter case of the name does not matter, and VARCHAR(10) still gets the default 255: the
  // number in parentheses is not taken as the length.
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t length;
  } cases[] = {
      {"INT", 3, 11},          {"integer", 3, 11},   {"TINYINT", 1, 4},
      {"BIGINT", 8, 20},       {"double", 5, 22},    {"DECIMAL", 246, 10},
      {"DATETIME", 12, 19},    {"varchar", 253, 255}, {"CHAR", 254, 255},
      {"TEXT", 252, 65535},    {"LONGBLOB", 252, 4294967295u}, {"JSON", 245, 4294967295u},
      {"BOOLEAN", 253, 255},   {"VARCHAR(10)", 253, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMySQLColumnType(c.name), c.type) << c.name;
    EXPECT_EQ(GetDefaultColumnLength(c.name), c.length) << c.name;
  }
}

TEST(ColumnTypesTest, FlagsCombine) {
  // 515 is 512 + 2 + 1, one bit for each true argument.
  EXPECT_EQ(GetMySQLColumnFlags(true, true, false, true), 515);
  EXPECT_EQ(GetMySQLColumnFlags(false, false, true, false), 4);
  EXPECT_EQ(GetMySQLColumnFlags(false, false, false, false), 0);
}

}  // namespace
}  // namespace brenvik::server
