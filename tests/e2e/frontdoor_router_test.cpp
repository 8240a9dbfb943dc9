// The statement router end to end: one case per row of its table, by the
// upper-cased statement, checking who answered (an OK, an ERR and its
// number, the executor's error, or rows); and TRUNCATE's checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/reader_account_test.h"

namespace brenvik::e2e {
namespace {

using ::testing::StartsWith;

// What answers a statement.
enum class Answer {
  kOk,        // an OK packet
  kErr,       // an ERR with `number`
  kExecutor,  // an ERR from the parser or the executor (its prefix shows it)
  kRows,      // a result set of `number` columns
};

// `number` is read according to `answer`: an error number for kErr, a column count for kRows, and
// unused for kOk and kExecutor. So {"CHECKSUM TABLE t", kRows, 2} expects two columns, while
// {"KILL 424242", kErr, 1094} expects error 1094.
struct Case {
  std::string sql;
  Answer answer;
  // The default suits kOk and kExecutor. A kErr or kRows case has to give its own number, because
  // 0 would be compared as it stands.
  unsigned number = 0;
};

// Words for a failure message. The error is looked at first because `r->` may be used only when
// the result holds a value.
std::string Describe(const ClientResult<StatementResult>& r) {
  if (!r.has_value()) return r.error().ToString();
  if (r->has_result_set()) return std::to_string(r->columns.size()) + " columns";
  return "OK";
}

::testing::AssertionResult Answers(const ClientResult<StatementResult>& r, const Case& k) {
  // Stays false unless the branch for the expected kind finds a match, so a result of another kind
  // falls through to the failure text.
  bool good = false;
  switch (k.answer) {
    case Answer::kOk:
      // Success alone is not enough: a statement that comes back with a result set fails a kOk
      // case.
      good = r.has_value() && !r->has_result_set();
      break;
    case Answer::kErr:
      // The error number decides and the message is not compared, so rewording an error does not
      // break these cases.
      good = !r.has_value() && r.error().number == k.number;
      break;
    case Answer::kExecutor:
      // Here the message prefix decides and the number is ignored. It tells that the statement got
      // as far as the parser or the executor, whatever they found wrong with it.
      good = !r.has_value() && (r.error().message.starts_with("Execute error: ") ||
                                r.error().message.starts_with("Parse error: "));
      break;
    case Answer::kRows:
      // Columns are counted, not rows, so a query that finds nothing still passes if its shape is
      // right.
      good = r.has_value() && r->columns.size() == k.number;
      break;
  }
  if (good) return ::testing::AssertionSuccess();
  // The statement is part of the text because the loops below add no other trace of which case
  // failed.
  return ::testing::AssertionFailure() << k.sql << " answered " << Describe(r);
}

// Both tests on this fixture create the database `shop` and assert that this succeeds, so each
// relies on starting without one.
class RouterTableTest : public ServerTest {};

TEST_F(RouterTableTest, EveryRowOfTheTableReachesItsAnswer) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE shop"));
  ASSERT_OK(c.Execute("USE shop"));
  ASSERT_OK(c.Execute("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10))"));
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (1, 'x')"));
  const std::vector<Case> cases = {
      {"SET @R = 1", Answer::kOk},
      {"USE SHOP", Answer::kOk},  // database names ignore letter case
      {"CREATE DATABASE R1", Answer::kOk},
      {"CREATE TABLE R2 (A INT)", Answer::kOk},
      {"CREATE VIEW V AS SELECT 1", Answer::kOk},
      {"CREATE FUNCTION NO_DB.F() RETURNS INT RETURN 1", Answer::kExecutor},
      {"CREATE TRIGGER TR BEFORE INSERT ON NO_TABLE FOR EACH ROW SET @X = 1", Answer::kExecutor},
      {"CREATE EVENT NO_DB.E ON SCHEDULE EVERY 1 DAY DO SET @X = 1", Answer::kExecutor},
      {"CREATE USER", Answer::kExecutor},
      {"CREATE INDEX I ON t (b)", Answer::kOk},
      // The earlier CREATE TABLE row takes CREATE TABLESPACE (no word
      // boundary after TABLE), so the executor refuses it; likewise DROP and
      // ALTER TABLESPACE.
      {"CREATE TABLESPACE TS ADD DATAFILE 'x'", Answer::kErr, 1235},
      {"CREATE SERVER S FOREIGN DATA WRAPPER W OPTIONS (HOST 'h')", Answer::kErr, 1235},
      {"DROP DATABASE R1", Answer::kOk},
      {"DROP TABLE R2", Answer::kOk},
      {"DROP VIEW NO_VIEW", Answer::kExecutor},
      {"DROP FUNCTION NO_FUNCTION", Answer::kExecutor},
      {"DROP PROCEDURE NO_PROCEDURE", Answer::kExecutor},
      {"DROP TRIGGER NO_TRIGGER", Answer::kExecutor},
      {"DROP EVENT NO_EVENT", Answer::kExecutor},
      {"DROP USER 'no_such_user'@'%'", Answer::kExecutor},
      {"DROP INDEX I ON t", Answer::kOk},
      {"DROP TABLESPACE TS", Answer::kErr, 1235},
      {"DROP SERVER S", Answer::kErr, 1235},
      {"ALTER TABLE NO_TABLE ADD INDEX (A)", Answer::kErr, 1146},
      {"ALTER DATABASE NO_DB CHARACTER SET utf8mb4", Answer::kExecutor},
      {"ALTER EVENT NO_EVENT DISABLE", Answer::kExecutor},
      {"ALTER USER 'no_such_user'@'%' IDENTIFIED BY 'x'", Answer::kExecutor},
      {"ALTER VIEW NO_VIEW AS SELECT 1", Answer::kExecutor},
      {"ALTER PROCEDURE NO_PROCEDURE COMMENT 'x'", Answer::kExecutor},
      {"ALTER TABLESPACE TS ADD DATAFILE 'y'", Answer::kErr, 1235},
      {"ALTER SERVER S OPTIONS (HOST 'h')", Answer::kErr, 1235},
      {"RENAME TABLE NO_TABLE TO OTHER", Answer::kExecutor},
      {"RENAME USER 'no_such_user'@'%' TO 'x'@'%'", Answer::kExecutor},
      {"TRUNCATE TABLE NO_TABLE", Answer::kErr, 1146},
      {"REPLACE INTO t VALUES (2, 'y')", Answer::kOk},
      {"INSERT INTO t VALUES (3, 'z')", Answer::kOk},
      {"INSERT INTO t VALUES (3, 'z')", Answer::kErr, 1062},
      {"DELETE FROM t WHERE a = 3", Answer::kOk},
      {"UPDATE t SET NO_COLUMN = 1", Answer::kErr, 1054},
      {"GRANT SELECT ON NO_DB.* TO 'no_such_user'@'%'", Answer::kExecutor},
      {"REVOKE SELECT ON NO_DB.* FROM 'no_such_user'@'%'", Answer::kExecutor},
      {"KILL 424242", Answer::kErr, 1094},
      {"LOAD DATA INFILE 'x' INTO TABLE t", Answer::kErr, 1148},
      {"FLUSH TABLES", Answer::kOk},
      {"RESET QUERY CACHE", Answer::kErr, 1235},
      {"RESET MASTER", Answer::kErr, 1235},
      {"PURGE BINARY LOGS BEFORE NOW()", Answer::kErr, 1235},
      {"LOCK TABLES t READ", Answer::kOk},
      {"UNLOCK TABLES", Answer::kOk},
      {"SAVEPOINT SP", Answer::kOk},  // no transaction: nothing to mark
      {"RELEASE SAVEPOINT SP", Answer::kErr, 1305},
      {"ANALYZE TABLE t", Answer::kRows, 4},
      {"OPTIMIZE TABLE t", Answer::kRows, 4},
      {"REPAIR TABLE t", Answer::kRows, 4},
      {"CHECKSUM TABLE t", Answer::kRows, 2},
      {"CHECK TABLE t", Answer::kRows, 4},
      {"DO 1", Answer::kOk},
      {"HELP 'SELECT'", Answer::kRows, 1},
      {"HANDLER t OPEN", Answer::kErr, 1235},
      {"INSTALL PLUGIN P SONAME 'p.so'", Answer::kErr, 1235},
      {"UNINSTALL PLUGIN P", Answer::kErr, 1235},
      {"BINLOG 'AAAA'", Answer::kErr, 1235},
      {"CACHE INDEX t IN HOT", Answer::kRows, 4},
      {"LOAD INDEX INTO CACHE t", Answer::kRows, 4},
      {"CHANGE MASTER TO MASTER_HOST = 'h'", Answer::kErr, 1235},
      {"START SLAVE", Answer::kErr, 1235},
      {"STOP SLAVE", Answer::kErr, 1235},
      {"START TRANSACTION", Answer::kOk},
      {"BEGIN", Answer::kOk},
      {"COMMIT", Answer::kOk},
      {"ROLLBACK", Answer::kOk},
      // The last three choices: not a SELECT, a SELECT, a SELECT on
      // INFORMATION_SCHEMA.
      {"WITH", Answer::kErr, 1064},
      {"SELECT a FROM t WHERE a = 1", Answer::kRows, 1},
      {"SELECT NO_COLUMN FROM t", Answer::kErr, 1054},
      // The INFORMATION_SCHEMA answers build their tables' rows; a table
      // they do not know is an error, never an empty set.
      {"SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA", Answer::kRows, 1},
      {"SELECT * FROM INFORMATION_SCHEMA.NO_SUCH_TABLE", Answer::kErr, 1109},
  };
  for (const Case& k : cases) {
    // EXPECT lets the rest of the table run after a mismatch. A case that depends on the failed
    // one may then fail too, so read the first failure first.
    EXPECT_TRUE(Answers(c.Query(k.sql), k));
  }
}

// Routing never looks inside literals, quoted names or comments, and the
// handler receives the text as it was sent.
TEST_F(RouterTableTest, LiteralsQuotedNamesAndCommentsDoNotRoute) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE shop"));
  ASSERT_OK(c.Execute("USE shop"));
  // The leading comment names another statement. The table must really be created here, since
  // every case below uses it.
  ASSERT_OK(c.Execute("/* CREATE DATABASE x */ CREATE TABLE t (a INT, note VARCHAR(20))"));
  // Order matters here too: the INSERT adds the single row, and the UPDATE then replaces its note
  // with the text that is read back at the end.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1, 'create table')", Answer::kOk},
      {"SELECT a FROM t WHERE note = 'create table'", Answer::kRows, 1},
      {"UPDATE t SET note = 'drop table t' WHERE a = 1", Answer::kOk},
      {"SELECT a AS `create` FROM t", Answer::kRows, 1},
      {"-- KILL 1\nSELECT note FROM t", Answer::kRows, 1},
      {"SELECT 'INFORMATION_SCHEMA.TABLES' AS x", Answer::kRows, 1},
      {"select a from t where note like '%begin%'", Answer::kRows, 1},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(Answers(c.Query(k.sql), k));
  }
  // The answers above show where each statement went; this reads back what was stored. Had the
  // handler been given an upper-cased copy, the note would be 'DROP TABLE T' and the comparison
  // would fail.
  ASSERT_OK_AND_ASSIGN(auto note, c.Query("SELECT note FROM t"));
  ASSERT_EQ(note.rows.size(), 1u);
  EXPECT_EQ(note.rows[0][0], "drop table t");
}

// The test below uses the database `shop` and the account `bob` without creating them; both come
// from the base fixture.
class TruncateAccountsTest : public ReaderAccountTest {};

// Everything the binary log files of the server hold, as bytes.
std::string BinlogBytes(const std::string& dir) {
  std::string all;
  // With an error code, a directory that cannot be opened gives an empty loop instead of an
  // exception, and the result is an empty string. Files come in no particular order, so the bytes
  // suit a search for a word but not a check of sequence.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/binlog", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// The refused attempts come first, while the table is full and the log has no TRUNCATE; root's
// succeeds afterwards. The log search covers everything written so far, so the check for absence
// cannot move below root's statement.
TEST_F(TruncateAccountsTest, TruncateNeedsTheDropPrivilegeAndIsLogged) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("CREATE TABLE shop.orders (id INT PRIMARY KEY)"));
  ASSERT_OK(root.Execute("INSERT INTO shop.orders VALUES (1), (2)"));
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw", "shop"));
  // Two spellings are tried, with TABLE and a bare name, then without TABLE and with a qualified
  // name, so that neither form gets past the privilege check.
  EXPECT_TRUE(FailsWith(bob.Query("TRUNCATE TABLE orders"), 1142));
  EXPECT_TRUE(FailsWith(bob.Query("TRUNCATE shop.orders"), 1142));
  // Bob may still read, and both rows being there shows that the refusals came before anything was
  // removed.
  ASSERT_OK_AND_ASSIGN(auto rows, bob.Query("SELECT id FROM orders"));
  EXPECT_EQ(rows.rows.size(), 2u);
  // This would also hold if there were no log files at all; the opposite check at the end shows
  // that the search does look at a log being written.
  EXPECT_EQ(BinlogBytes(server_->directory()).find("TRUNCATE"), std::string::npos);

  EXPECT_OK(root.Execute("TRUNCATE TABLE shop.orders"));
  // Bob's connection was open before the TRUNCATE, so this also shows that another session sees
  // the emptied table.
  ASSERT_OK_AND_ASSIGN(rows, bob.Query("SELECT id FROM orders"));
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_NE(BinlogBytes(server_->directory()).find("TRUNCATE"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::e2e
