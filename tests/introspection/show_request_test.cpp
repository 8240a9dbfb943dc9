/*
 * Checks how a SHOW or DESC statement is read and how its answer is then narrowed.
 * ShowRequest::Read turns the text into a request or fails; the request gives its leading key
 * words, the names it mentions and the account of SHOW GRANTS. Its filter goes to ApplyShowFilter,
 * which removes rows from a finished result in place. MatchesLike is tested directly, without a
 * request.
 */
#include <gtest/gtest.h>

#include "introspection/answer_common.h"
#include "introspection/show_request.h"

namespace brenvik::introspection {
namespace {

// The key words stop at the first name, pattern or clause, so a name that
// holds a key word never picks the answer.
TEST(ShowRequestTest, HeaderStopsAtTheFirstNameOrClause) {
  struct Case {
    const char* statement;
    const char* header;
  };
  const Case cases[] = {
      {"SHOW CREATE TABLE order_status", "CREATE TABLE"},
      {"show create table `t_status`;", "CREATE TABLE"},
      {"SHOW COLUMNS FROM user_tables", "COLUMNS"},
      {"SHOW FULL TABLES FROM shop LIKE 'x%'", "FULL TABLES"},
      {"SHOW GLOBAL STATUS WHERE Value > 1", "GLOBAL STATUS"},
      {"SHOW TABLE STATUS IN db", "TABLE STATUS"},
      {"SHOW GRANTS FOR 'app'@'%'", "GRANTS"},
      {"SHOW VARIABLES LIKE 'status%'", "VARIABLES"},
      {"DESC t", "DESCRIBE"},
  };
  for (const Case& c : cases) {
    auto req = ShowRequest::Read(c.statement);
    ASSERT_TRUE(req.has_value()) << c.statement;
    EXPECT_EQ(req->header(), c.header) << c.statement;
  }
}

TEST(ShowRequestTest, NamesAndAccounts) {
  auto req = ShowRequest::Read("SHOW COLUMNS FROM `t` FROM shop");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->NameAfter({"FROM", "IN"})->name, "t");
  EXPECT_EQ(req->SecondNameAfter({"FROM", "IN"})->name, "shop");

  req = ShowRequest::Read("SHOW CREATE TABLE shop . `my``t`");
  // Spaces around the dot still make one qualified name, and the doubled backquote inside quotes
  // stands for a single one.
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->NameAfterHeader()->db, "shop");
  EXPECT_EQ(req->NameAfterHeader()->name, "my`t");

  req = ShowRequest::Read("SHOW GRANTS FOR 'app'@'10.0.0.%'");
  ASSERT_TRUE(req.has_value());
  auto account = req->GrantsAccount();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->first, "app");
  EXPECT_EQ(account->second, "10.0.0.%");
  // CURRENT_USER names no particular account, so the request reads well but gives none.
  EXPECT_FALSE(ShowRequest::Read("SHOW GRANTS FOR CURRENT_USER")->GrantsAccount().has_value());
}

TEST(ShowRequestTest, BadWhereAndUnterminatedLiteralFail) {
  EXPECT_FALSE(ShowRequest::Read("SHOW TABLES WHERE (").has_value());
  EXPECT_FALSE(ShowRequest::Read("SHOW TABLES LIKE 'abc").has_value());
}

TEST(ShowFilterTest, LikeKeepsTheBackslashEscape) {
  // The pattern is x\_y%, where the escaped underscore matches only itself, so "xAyz" fails. The
  // last argument turns on matching without regard to case.
  EXPECT_TRUE(MatchesLike("x\\_y%", "x_yz", false));
  EXPECT_FALSE(MatchesLike("x\\_y%", "xAyz", false));
  EXPECT_TRUE(MatchesLike("VERSION%", "version_comment", true));
  EXPECT_FALSE(MatchesLike("ORD%", "orders", false));
}

TEST(ShowFilterTest, WhereFiltersByColumnLabel) {
  // Row a fails both sides, b passes by name although its Value is NULL, and c passes because 10 >
  // 5 as numbers; compared as text, "10" would sort before "5".
  auto req = ShowRequest::Read("SHOW STATUS WHERE Variable_name = 'b' OR Value > 5");
  ASSERT_TRUE(req.has_value());
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Variable_name", 256), TextColumn("Value", 256)};
  AddRow(rs, {"a", "1"});
  AddRow(rs, {"b", std::nullopt});
  AddRow(rs, {"c", "10"});
  ASSERT_TRUE(ApplyShowFilter(rs, req->Filter()).ok());
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][0].data, "b");
  EXPECT_TRUE(rs.rows[0][1].is_null);
  EXPECT_EQ(rs.rows[1][0].data, "c");
}

}  // namespace
}  // namespace brenvik::introspection
