/*
 * Checks that the error macros carry a failure out of Result and Status functions with its kind
 * kept, and that error kinds map to the expected MySQL numbers and SQLSTATEs.
 */
#include "common/status.h"

#include <gtest/gtest.h>

namespace brenvik::common {
namespace {

Result<int> Half(int v) {
  if (v % 2 != 0) return Error(ErrorKind::kInvalidArgument, "odd value");
  return v / 2;
}

Result<int> Quarter(int v) {
  ASSIGN_OR_RETURN(int h, Half(v));
  // The second halving is run just for its check, and its value is dropped. For 6, h is 3, so
  // Half(3) fails and its message becomes "halving twice: odd value"; for 8, h is 4 and the result
  // is 2.
  RETURN_IF_ERROR_WRAP(Half(h), "halving twice");
  return h / 2;
}

Status CheckEven(int v) {
  RETURN_IF_ERROR(Half(v));
  return Status::OK();
}

TEST(StatusTest, PropagatesAndWrapsCauses) {
  EXPECT_EQ(*Quarter(8), 2);
  auto odd = Quarter(6);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(odd.error().message(), "halving twice: odd value");
  EXPECT_TRUE(CheckEven(4).ok());
  EXPECT_EQ(CheckEven(3).message(), "odd value");
}

TEST(StatusTest, KindsMapToMysqlCodes) {
  struct Case {
    ErrorKind kind;
    uint16_t number;
    std::string_view state;
  } cases[] = {
      {ErrorKind::kAccessDenied, 1045, "28000"},
      {ErrorKind::kNoDatabaseSelected, 1046, "3D000"},
      {ErrorKind::kUnknownCommand, 1047, "08S01"},
      {ErrorKind::kParse, 1064, "42000"},
      {ErrorKind::kUnknownTable, 1146, "42S02"},
      {ErrorKind::kPacketTooLarge, 1153, "08S01"},
      {ErrorKind::kDuplicateEntry, 1062, "23000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToMysqlError(c.kind).number, c.number) << ErrorKindName(c.kind);
    EXPECT_EQ(ToMysqlError(c.kind).sqlstate, c.state) << ErrorKindName(c.kind);
  }
}

}  // namespace
}  // namespace brenvik::common
