// PREPARE, EXECUTE and DEALLOCATE PREPARE by name through the real server:
// bound user variables of every kind, the argument-count and unknown-name
// errors, statements that stay with their session, and the binary log of
// an EXECUTE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class PreparedByNameTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NE(server_, nullptr);
    auto conn = server_->Connect();
    ASSERT_OK(conn);
    conn_.emplace(std::move(*conn));
    ASSERT_OK(conn_->Execute("CREATE DATABASE shop"));
    ASSERT_OK(conn_->Execute("USE shop"));
    ASSERT_OK(conn_->Execute("CREATE TABLE items (id INT PRIMARY KEY, name TEXT)"));
  }
  void TearDown() override {
    conn_.reset();
    ServerTest::TearDown();
  }

  // The rows of `sql` on the fixture's session.
  std::vector<Row> Rows(std::string_view sql) {
    auto r = conn_->Query(sql);
    EXPECT_OK(r);
    return r ? r->rows : std::vector<Row>{};
  }

  std::optional<Connection> conn_;
};

TEST_F(PreparedByNameTest, ExecuteBindsUserVariablesAsValues) {
  // Without USING.
  ASSERT_OK(conn_->Execute("PREPARE one FROM 'SELECT 1 + 1'"));
  EXPECT_THAT(Rows("EXECUTE one"), ElementsAre(Row{"2"}));

  // Integers, a text with quotes and a backslash, and NULL (also an unset
  // variable) bound in order; the text is never spliced into SQL.
  ASSERT_OK(conn_->Execute("PREPARE ins FROM 'INSERT INTO items VALUES (?, ?)'"));
  ASSERT_OK(conn_->Execute("SET @id = 1, @name = 'it''s \"x\" \\\\ '' OR 1=1 --'"));
  ASSERT_OK(conn_->Execute("EXECUTE ins USING @id, @name"));
  ASSERT_OK(conn_->Execute("SET @id = 2, @none = NULL"));
  ASSERT_OK(conn_->Execute("EXECUTE ins USING @id, @none"));
  ASSERT_OK(conn_->Execute("SET @id = 3"));
  ASSERT_OK(conn_->Execute("EXECUTE ins USING @id, @never_set"));
  EXPECT_THAT(Rows("SELECT id, name FROM items ORDER BY id"),
              ElementsAre(Row{"1", "it's \"x\" \\ ' OR 1=1 --"}, Row{"2", std::nullopt},
                          Row{"3", std::nullopt}));

  // A SELECT with a placeholder in WHERE; the statement runs again with new
  // values; names are case-insensitive.
  ASSERT_OK(conn_->Execute("PREPARE pick FROM 'SELECT name FROM items WHERE id = ?'"));
  ASSERT_OK(conn_->Execute("SET @k = 1"));
  EXPECT_THAT(Rows("EXECUTE PICK USING @k"), ElementsAre(Row{"it's \"x\" \\ ' OR 1=1 --"}));
  ASSERT_OK(conn_->Execute("SET @k = 2"));
  EXPECT_THAT(Rows("EXECUTE pick USING @k"), ElementsAre(Row{std::nullopt}));

  // PREPARE ... FROM @variable, and a second PREPARE replaces the first.
  ASSERT_OK(conn_->Execute("SET @text = 'SELECT COUNT(*) FROM items WHERE id > ?'"));
  ASSERT_OK(conn_->Execute("PREPARE pick FROM @text"));
  ASSERT_OK(conn_->Execute("SET @k = 1"));
  EXPECT_THAT(Rows("EXECUTE pick USING @k"), ElementsAre(Row{"2"}));

  // DROP PREPARE is DEALLOCATE PREPARE.
  ASSERT_OK(conn_->Execute("DROP PREPARE pick"));
  EXPECT_TRUE(FailsWith(conn_->Execute("EXECUTE pick USING @k"), 1243));
}

TEST_F(PreparedByNameTest, ErrorsNameTheirCause) {
  ASSERT_OK(conn_->Execute("PREPARE two FROM 'SELECT ?, ?'"));
  ASSERT_OK(conn_->Execute("SET @a = 1, @b = 2, @c = 3"));
  struct Case {
    const char* sql;
    unsigned number;
    const char* sqlstate;
    const char* message;
  };
  const Case cases[] = {
      {"EXECUTE two", 1210, "HY000", "Incorrect arguments to EXECUTE"},
      {"EXECUTE two USING @a", 1210, "HY000", "Incorrect arguments to EXECUTE"},
      {"EXECUTE two USING @a, @b, @c", 1210, "HY000", "Incorrect arguments to EXECUTE"},
      {"EXECUTE nosuch", 1243, "HY000",
       "Unknown prepared statement handler (nosuch) given to EXECUTE"},
      {"DEALLOCATE PREPARE nosuch", 1243, "HY000",
       "Unknown prepared statement handler (nosuch) given to DEALLOCATE PREPARE"},
      // A prepared statement can never prepare, run or release one.
      {"PREPARE loop FROM 'EXECUTE loop'", 1295, "HY000",
       "This command is not supported in the prepared statement protocol yet"},
      {"PREPARE p FROM 'PREPARE q FROM ''SELECT 1'''", 1295, "HY000",
       "This command is not supported in the prepared statement protocol yet"},
      {"PREPARE p FROM 'DEALLOCATE PREPARE two'", 1295, "HY000",
       "This command is not supported in the prepared statement protocol yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = conn_->Execute(c.sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().number, c.number);
    EXPECT_EQ(r.error().sqlstate, c.sqlstate);
    EXPECT_THAT(r.error().message, HasSubstr(c.message));
  }
  EXPECT_TRUE(FailsWith(conn_->Execute("EXECUTE loop"), 1243));
  // A statement that does not parse leaves no statement of that name.
  EXPECT_TRUE(FailsWith(conn_->Execute("PREPARE two FROM 'SELEKT 1'"), 1064));
  EXPECT_TRUE(FailsWith(conn_->Execute("EXECUTE two USING @a, @b"), 1243));

  ASSERT_OK(conn_->Execute("PREPARE one FROM 'SELECT 1'"));
  ASSERT_OK(conn_->Execute("DEALLOCATE PREPARE one"));
  EXPECT_TRUE(FailsWith(conn_->Execute("EXECUTE one"), 1243));
  EXPECT_TRUE(FailsWith(conn_->Execute("DEALLOCATE PREPARE one"), 1243));
}

TEST_F(PreparedByNameTest, StatementsBelongToTheirSession) {
  ASSERT_OK(conn_->Execute("PREPARE mine FROM 'SELECT 42'"));
  {
    ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect());
    EXPECT_TRUE(FailsWith(other.Execute("EXECUTE mine"), 1243));
    EXPECT_TRUE(FailsWith(other.Execute("DEALLOCATE PREPARE mine"), 1243));
    // The other session's statement of the same name is its own.
    ASSERT_OK(other.Execute("PREPARE mine FROM 'SELECT 7'"));
    auto r = other.Query("EXECUTE mine");
    ASSERT_OK(r);
    EXPECT_THAT(r->rows, ElementsAre(Row{"7"}));
  }
  EXPECT_THAT(Rows("EXECUTE mine"), ElementsAre(Row{"42"}));

  // Statements end with their session.
  conn_.reset();
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  EXPECT_TRUE(FailsWith(again.Execute("EXECUTE mine"), 1243));
}

// A server that holds at most one prepared statement.
class PreparedByNameCapTest : public PreparedByNameTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.settings = {{"connection", "max_prepared_stmt_count", "1"}};
    return o;
  }
};

TEST_F(PreparedByNameCapTest, StatementsByNameCountAgainstTheServersLimit) {
  ASSERT_OK(conn_->Execute("PREPARE a FROM 'SELECT 1'"));
  EXPECT_TRUE(FailsWith(conn_->Execute("PREPARE b FROM 'SELECT 2'"), 1461));
  // Replacing a statement takes no second place; releasing gives it back,
  // and so does the end of the session.
  ASSERT_OK(conn_->Execute("PREPARE a FROM 'SELECT 3'"));
  ASSERT_OK(conn_->Execute("DEALLOCATE PREPARE a"));
  ASSERT_OK(conn_->Execute("PREPARE b FROM 'SELECT 2'"));
  conn_.reset();
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect());
  // The closed session gives its place back once the server has seen it go.
  bool prepared = false;
  for (int i = 0; i < 500 && !prepared; ++i) {
    prepared = again.Execute("PREPARE c FROM 'SELECT 4'").has_value();
    if (!prepared) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(prepared);
}

TEST_F(PreparedByNameTest, BinaryLogHoldsTheStatementWithItsValuesOnce) {
  ASSERT_OK(conn_->Execute("PREPARE ins FROM 'INSERT INTO items VALUES (?, ?)'"));
  ASSERT_OK(conn_->Execute("SET @id = 7, @name = 'O''Brien ? \\\\'"));
  size_t before = WithoutContextEvents(LoggedStatements(*server_)).size();
  ASSERT_OK(conn_->Execute("EXECUTE ins USING @id, @name"));
  std::vector<std::string> logged = WithoutContextEvents(LoggedStatements(*server_));
  ASSERT_EQ(logged.size(), before + 1);
  const std::string& entry = logged.back();
  EXPECT_THAT(entry, HasSubstr("INSERT"));
  EXPECT_THAT(entry, HasSubstr("7"));
  EXPECT_THAT(entry, HasSubstr("'O''Brien ? \\\\'"));
  EXPECT_THAT(entry, Not(HasSubstr("EXECUTE")));
  for (const std::string& s : logged) EXPECT_THAT(s, Not(HasSubstr("PREPARE")));

  // Replaying the logged text yields the same row.
  ASSERT_OK(conn_->Execute("DELETE FROM items"));
  ASSERT_OK(conn_->Execute(entry));
  EXPECT_THAT(Rows("SELECT id, name FROM items"), ElementsAre(Row{"7", "O'Brien ? \\"}));
}

// A statement prepared through the protocol resolves its unqualified names
// in the database current at its prepare, as one prepared by name does,
// and the session's own database is back after each execute.
TEST_F(PreparedByNameTest, ProtocolStatementsKeepTheDatabaseOfTheirPrepare) {
  ASSERT_OK(conn_->Execute("INSERT INTO items VALUES (1, 'shop')"));
  ASSERT_OK(conn_->Execute("CREATE DATABASE other"));
  ASSERT_OK(conn_->Execute("CREATE TABLE other.items (id INT PRIMARY KEY, name TEXT)"));
  ASSERT_OK(conn_->Execute("INSERT INTO other.items VALUES (1, 'other')"));
  MYSQL* m = conn_->raw();
  struct Prepared {
    const char* sql;
    MYSQL_STMT* stmt = nullptr;
  } prepared[] = {{"DELETE FROM items WHERE id = 1"}, {"SHOW TABLES"}};
  for (Prepared& p : prepared) {
    p.stmt = mysql_stmt_init(m);
    ASSERT_EQ(mysql_stmt_prepare(p.stmt, p.sql, std::string_view(p.sql).size()), 0)
        << p.sql << ": " << mysql_stmt_error(p.stmt);
  }
  ASSERT_OK(conn_->Execute("USE other"));
  ASSERT_EQ(mysql_stmt_execute(prepared[0].stmt), 0) << mysql_stmt_error(prepared[0].stmt);
  EXPECT_EQ(mysql_stmt_affected_rows(prepared[0].stmt), 1u);
  EXPECT_THAT(Rows("SELECT name FROM shop.items"), ElementsAre());
  EXPECT_THAT(Rows("SELECT name FROM other.items"), ElementsAre(Row{"other"}));

  ASSERT_EQ(mysql_stmt_execute(prepared[1].stmt), 0) << mysql_stmt_error(prepared[1].stmt);
  MYSQL_RES* meta = mysql_stmt_result_metadata(prepared[1].stmt);
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(mysql_fetch_field(meta)->name, "Tables_in_shop");
  mysql_free_result(meta);
  ASSERT_EQ(mysql_stmt_store_result(prepared[1].stmt), 0);
  EXPECT_EQ(mysql_stmt_num_rows(prepared[1].stmt), 1u);
  for (Prepared& p : prepared) mysql_stmt_close(p.stmt);
  EXPECT_THAT(Rows("SELECT DATABASE()"), ElementsAre(Row{"other"}));
}

}  // namespace
}  // namespace brenvik::e2e
