// What an account without global privileges sees through SHOW: only the
// databases, tables, sessions and grants it holds something on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_test_util.h"
#include "e2e/reader_account_test.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Adds a table in shop, which bob may read, and a database hr, which he holds nothing on, so each
// test can compare the two.
class ShowPrivilegesTest : public ReaderAccountTest {
 protected:
  void SetUp() override {
    ReaderAccountTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the set-up would go on with a server that may not be running.
    if (HasFatalFailure()) return;
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    // The order matters: hr must exist before its table. shop is not created here, so the base
    // set-up has to provide it.
    for (const char* sql : {"CREATE DATABASE hr", "CREATE TABLE shop.items (id INT PRIMARY KEY)",
                            "CREATE TABLE hr.salaries (id INT PRIMARY KEY, amount INT)"}) {
      ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  static std::vector<std::string> FirstColumn(const StatementResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row[0].value_or("NULL"));
    return out;
  }
};

TEST_F(ShowPrivilegesTest, AnAccountSeesOnlyWhatItHoldsPrivilegesOn) {
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(auto dbs, bob.Query("SHOW DATABASES"));
  std::vector<std::string> names = FirstColumn(dbs);
  // Checks for single names, not the full list, so other databases in the answer do not matter.
  EXPECT_THAT(names, ::testing::Contains("shop"));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("hr")));

  ASSERT_OK_AND_ASSIGN(auto tables, bob.Query("SHOW TABLES FROM shop"));
  EXPECT_THAT(FirstColumn(tables), ElementsAre("items"));
  // A refused database answers 1044 and a refused table 1142, so the code depends on what the
  // statement names.
  EXPECT_TRUE(FailsWith(bob.Query("SHOW TABLES FROM hr"), 1044));
  EXPECT_TRUE(FailsWith(bob.Query("SHOW COLUMNS FROM hr.salaries"), 1142));
  EXPECT_TRUE(FailsWith(bob.Query("SHOW CREATE TABLE hr.salaries"), 1142));

  // The administrator still sees everything.
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK_AND_ASSIGN(auto all, root.Query("SHOW DATABASES"));
  EXPECT_THAT(FirstColumn(all), ::testing::Contains("hr"));
}

TEST_F(ShowPrivilegesTest, ProcessListAndGrantsAreTheAccountsOwn) {
  // Root connects first and stays connected while bob lists; otherwise his single row would prove
  // nothing.
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(auto mine, bob.Query("SHOW PROCESSLIST"));
  ASSERT_EQ(mine.rows.size(), 1u);  // root's session needs the PROCESS privilege to see
  EXPECT_EQ(mine.rows[0][1], "bob");
  ASSERT_OK_AND_ASSIGN(auto everyone, root.Query("SHOW PROCESSLIST"));
  // Exactly root and bob, so a further open connection in this test would break the count.
  EXPECT_EQ(everyone.rows.size(), 2u);

  ASSERT_OK_AND_ASSIGN(auto grants, bob.Query("SHOW GRANTS"));
  ASSERT_FALSE(grants.rows.empty());
  std::string all_grants;
  // Joins the rows because the wanted grant may stand in any of them.
  for (const auto& row : grants.rows) all_grants += row[0].value_or("") + "\n";
  EXPECT_THAT(all_grants, HasSubstr("SELECT ON `shop`.*"));
  EXPECT_TRUE(FailsWith(bob.Query("SHOW GRANTS FOR 'root'@'%'"), 1044));
}

}  // namespace
}  // namespace brenvik::e2e
