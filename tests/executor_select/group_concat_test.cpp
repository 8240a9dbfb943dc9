#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor_select/select_fixture.h"
#include "sql/executor/planning/complex_plan.h"

namespace brenvik::sql::executor::query {
namespace {

using GroupConcatTest = SelectFixture;

// GROUP_CONCAT yields at most kGroupConcatMaxLength bytes, with or without
// ORDER BY, and never cuts a UTF-8 character in two.
TEST_F(GroupConcatTest, LongValuesAreCutAtTheMaximumLength) {
  constexpr size_t kMax = planning::kGroupConcatMaxLength;
  const std::string big(400000, 'x');
  MakeTable("long_texts", {Col("id", "INT", true), Col("grp", "INT"), Col("s", "LONGTEXT")},
            {
                {{"id", int64_t{1}}, {"grp", int64_t{1}}, {"s", big}},
                {{"id", int64_t{2}}, {"grp", int64_t{1}}, {"s", big}},
                {{"id", int64_t{3}}, {"grp", int64_t{1}}, {"s", big}},
                {{"id", int64_t{6}}, {"grp", int64_t{3}}, {"s", std::string("short")}},
            });
  for (const char* sql : {"SELECT grp, GROUP_CONCAT(s) FROM long_texts GROUP BY grp",
                          "SELECT grp, GROUP_CONCAT(s ORDER BY id SEPARATOR '') FROM long_texts "
                          "GROUP BY grp"}) {
    auto rs = Run(sql);
    ASSERT_TRUE(rs.has_value()) << sql << ": " << rs.error().ToString();
    ASSERT_EQ(rs->rows.size(), 2u) << sql;
    const std::string& first = rs->rows[0][1].data;
    EXPECT_EQ(first.size(), kMax) << sql;
    EXPECT_EQ(first.substr(0, big.size()), big) << sql;
    EXPECT_EQ(rs->rows[1][1].data, "short") << sql;
  }
  // A cut that would fall inside a two-byte character drops the whole
  // character: the text is "é" repeated past the limit.
  std::string doubled;
  for (size_t i = 0; i < kMax / 2 + 1; ++i) doubled += "\xc3\xa9";
  MakeTable("accents", {Col("id", "INT", true), Col("s", "LONGTEXT")},
            {{{"id", int64_t{1}}, {"s", std::string("a")}}, {{"id", int64_t{2}}, {"s", doubled}}});
  auto rs = Run("SELECT GROUP_CONCAT(s ORDER BY id SEPARATOR '') FROM accents");
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  const std::string& cut = rs->rows[0][0].data;
  EXPECT_EQ(cut.size(), kMax - 1);
  EXPECT_EQ(cut.substr(0, 3), "a\xc3\xa9");
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xc3\xa9");
}

}  // namespace
}  // namespace brenvik::sql::executor::query
