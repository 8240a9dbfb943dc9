// The query front door against the real server: batches and their
// more-results flag, DELIMITER and routine collection, SET and USE, KILL,
// the statements the session answers itself, and the prepared-statement
// commands of the protocol.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_manager.h"
#include "auth/privilege.h"
#include "e2e/e2e_test_util.h"
#include "e2e/reader_account_test.h"
#include "server_core/raw_client.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;

// Tested with & and not with ==, because the status word carries other bits as well, such as the
// autocommit state.
constexpr unsigned kMoreResults = SERVER_MORE_RESULTS_EXIST;

class FrontDoorTest : public ServerTest {
 protected:
  // With multi_statements false the client does not ask for batches at login, and the server then
  // treats a text holding two statements as a syntax error.
  Connection Connect(bool multi_statements = true) {
    ConnectParams params = server_->Params();
    params.multi_statements = multi_statements;
    auto conn = Connection::Open(params);
    EXPECT_OK(conn);
    return std::move(*conn);
  }

  // The single cell of a one-row, one-column answer.
  static std::string Scalar(Connection& c, std::string_view sql) {
    // Failures are returned as text and not asserted, so a comparison in the caller prints the
    // server's error or "not one cell" next to the expected value. SQL NULL becomes the string
    // "NULL" and cannot be told apart from a cell holding that word.
    auto r = c.Query(sql);
    if (!r.has_value()) return "ERROR " + r.error().ToString();
    if (r->rows.size() != 1 || r->rows[0].size() != 1) return "not one cell";
    return r->rows[0][0].value_or("NULL");
  }
};

TEST_F(FrontDoorTest, BatchRepliesCarryTheMoreResultsFlagUntilTheLast) {
  Connection c = Connect();
  ASSERT_OK_AND_ASSIGN(auto replies,
                       c.QueryAll("SET @a = 1; SELECT @@version_comment; SET @b = 2;\n"
                                  "SELECT DATABASE()"));
  // Three separators and no trailing one make four statements, each with its own reply. A SET
  // yields a reply without a result set, so replies 0 and 2 still take an index of their own.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_FALSE(replies[0].has_result_set());
  EXPECT_TRUE(replies[1].has_result_set());
  EXPECT_EQ(replies[1].rows[0][0], "Brenvik Server");
  EXPECT_TRUE(replies[3].has_result_set());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(replies[i].server_status & kMoreResults) << i;
  EXPECT_FALSE(replies[3].server_status & kMoreResults);
  // A single statement carries no flag.
  ASSERT_OK_AND_ASSIGN(auto one, c.QueryAll("SELECT @@version"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].server_status & kMoreResults);
}

TEST_F(FrontDoorTest, BatchStopsAtTheFirstError) {
  Connection c = Connect();
  // The first statement sets autocommit to 1 and the last would set it to 0, so the value read at
  // the end tells whether the batch went on past the error. QueryAll reports the error for the
  // whole batch although its first statement succeeded.
  auto r = c.QueryAll("SET autocommit = 1; SELEC 2; SET autocommit = 0");
  EXPECT_TRUE(FailsWith(r, 1064));
  EXPECT_THAT(r.error().message, HasSubstr("Parse error: "));
  // The statement after the failure did not run, and the connection is in
  // step for the next command.
  EXPECT_EQ(Scalar(c, "SELECT @@autocommit"), "1");
}

TEST_F(FrontDoorTest, EmptyQueriesAndClientsWithoutMultiStatements) {
  Connection c = Connect();
  EXPECT_TRUE(FailsWith(c.Query(""), 1065));
  // Separators and spaces alone count as an empty query, the same as a zero-length text.
  EXPECT_TRUE(FailsWith(c.Query(" ;; ; "), 1065));
  Connection single = Connect(/*multi_statements=*/false);
  // Without the multi-statement option the second statement is a parse error, but a single
  // trailing ";" is still accepted, as the next line shows.
  EXPECT_TRUE(FailsWith(single.QueryAll("SET @a = 1; SET @b = 2"), 1064));
  EXPECT_OK(single.Query("SET @a = 1;"));
  EXPECT_EQ(Scalar(single, "SELECT @@version"), "5.7.0-brenvik");
}

TEST_F(FrontDoorTest, DelimiterChangesWhereStatementsSplit) {
  Connection c = Connect();
  // DELIMITER is sent to the server as a statement here, and the setting lasts for the following
  // commands of this connection.
  EXPECT_OK(c.Execute("DELIMITER $$"));
  ASSERT_OK_AND_ASSIGN(auto replies, c.QueryAll("SELECT @@version$$SELECT @@port$$"));
  // The text ends in "$$", yet there is no third reply: nothing after the last delimiter does not
  // count as an empty statement.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].columns[0].name, "@@port");
  // ";" no longer splits: the text is one statement and fails to parse.
  EXPECT_TRUE(FailsWith(c.QueryAll("SELECT @@version; SELECT @@port"), 1064));
  // The keyword is matched without regard to case, and the command is recognised while "$$" is
  // still the delimiter. The batch that failed above then splits into two again.
  EXPECT_OK(c.Execute("delimiter ;"));
  ASSERT_OK_AND_ASSIGN(replies, c.QueryAll("SELECT @@version; SELECT @@port"));
  EXPECT_EQ(replies.size(), 2u);
}

TEST_F(FrontDoorTest, AnUnfinishedBodyIsAnErrorAndTheNextStatementRuns) {
  Connection c = Connect();
  ASSERT_OK(c.Execute("CREATE DATABASE ub"));
  ASSERT_OK(c.Execute("USE ub"));
  ASSERT_OK(c.Execute("CREATE TABLE t (a INT)"));
  ASSERT_OK(c.Execute("INSERT INTO t VALUES (1), (2)"));
  int round = 0;
  // Each text opens a BEGIN block that is never properly closed. In the last one the END is
  // present but the IF inside is still open, so the body remains incomplete.
  for (const char* unfinished :
       {"CREATE TRIGGER td BEFORE INSERT ON t FOR EACH ROW BEGIN SET @x = 1",
        "CREATE PROCEDURE p() BEGIN", "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2",
        "CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1",
        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN SET @x = 1",
        "CREATE PROCEDURE p() BEGIN IF 1 THEN SET @x = 1; END"}) {
    EXPECT_TRUE(FailsWith(c.Query(unfinished), 1064)) << unfinished;
    // Each following statement runs, as its own.
    ASSERT_OK_AND_ASSIGN(auto r, c.Query("SHOW TRIGGERS"));
    // An empty list shows both that the unfinished trigger was not created and that SHOW TRIGGERS
    // ran as a statement and was not collected into the pending body.
    EXPECT_TRUE(r.rows.empty()) << unfinished;
    EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM t"), "2") << unfinished;
    // Each pass uses a new name, cl0 to cl5, so a table left behind by one pass cannot affect the
    // next.
    const std::string table = "cl" + std::to_string(round++);
    ASSERT_OK(c.Execute("CREATE TABLE " + table + " (a INT)"));
    EXPECT_OK(c.Execute("DROP TABLE " + table));
    // Error 1146, no such table, confirms that the DROP took effect.
    EXPECT_TRUE(FailsWith(c.Query("SELECT a FROM " + table), 1146)) << unfinished;
  }
  // The rest of a body a client split is no statement either.
  EXPECT_TRUE(FailsWith(c.Query("END"), 1064));
  // None of the failed texts may have left its routine or event behind: 1305 is the answer for a
  // missing procedure or function, 1539 for a missing event.
  EXPECT_TRUE(FailsWith(c.Query("CALL p()"), 1305));
  EXPECT_TRUE(FailsWith(c.Query("SELECT f()"), 1305));
  EXPECT_TRUE(FailsWith(c.Query("SHOW CREATE EVENT e"), 1539));
  // A whole body in one command is made as before.
  EXPECT_OK(c.Execute("CREATE PROCEDURE p() BEGIN SET @x = 5; END"));
  EXPECT_OK(c.Execute("CALL p()"));
  EXPECT_EQ(Scalar(c, "SELECT @x"), "5");
}

TEST_F(FrontDoorTest, SetAndUse) {
  Connection c = Connect();
  EXPECT_OK(c.Execute("SET NAMES utf8mb4"));
  EXPECT_OK(c.Execute("SET CHARACTER SET utf8"));
  // One SET mixes a user variable, a session variable and a global one. The "=" inside 'x=y'
  // belongs to the literal and must not be taken for an assignment.
  EXPECT_OK(c.Execute("SET @a = 'x=y', @@session.sql_mode = 'ANSI', GLOBAL max_connections = 10"));
  EXPECT_OK(c.Execute("SET @b = @@version_comment, @c = -5, @d = NULL"));
  EXPECT_TRUE(FailsWith(c.Query("SET @a ="), 1064));
  EXPECT_TRUE(FailsWith(c.Query("SET @e = @@no_such_variable"), 1193));

  EXPECT_OK(c.Execute("SET autocommit = 0"));
  EXPECT_EQ(Scalar(c, "SELECT @@autocommit"), "0");
  // ON and 1 are the same value, and reading the variable back gives the number.
  EXPECT_OK(c.Execute("SET @@session.autocommit = ON"));
  EXPECT_EQ(Scalar(c, "select @@session.autocommit"), "1");
  // A refused value must leave the old one in place, so autocommit still reads 1 afterwards.
  EXPECT_TRUE(FailsWith(c.Query("SET autocommit = 7"), 1231));
  EXPECT_EQ(Scalar(c, "SELECT @@autocommit"), "1");

  // A connection opened without a database has none selected, which DATABASE() reports as NULL.
  EXPECT_EQ(Scalar(c, "SELECT DATABASE()"), "NULL");
  EXPECT_TRUE(FailsWith(c.Query("USE shop"), 1049));
  ASSERT_OK(c.Execute("CREATE DATABASE shop"));
  ASSERT_OK(c.Execute("CREATE DATABASE other"));
  // The database was created as shop, so the name is matched without regard to case. The session
  // keeps the spelling given to USE, and SCHEMA() returns Shop.
  EXPECT_OK(c.Execute("USE `Shop`"));
  EXPECT_EQ(Scalar(c, "SELECT SCHEMA()"), "Shop");
  // Selecting through the client call changes the same session state that USE changes, as the
  // query below shows. That query also covers the lower-case form with an alias and a LIMIT.
  EXPECT_OK(c.SelectDatabase("other"));
  EXPECT_EQ(Scalar(c, "select database() as db limit 1"), "other");
  // USE without a name is a syntax error and leaves other selected.
  EXPECT_TRUE(FailsWith(c.Query("USE"), 1064));
  EXPECT_EQ(Scalar(c, "SELECT DATABASE()"), "other");

  // The handshake's database is applied like USE.
  ASSERT_OK_AND_ASSIGN(Connection with_db, server_->Connect("root", std::nullopt, "shop"));
  EXPECT_EQ(Scalar(with_db, "SELECT DATABASE()"), "shop");
}

TEST_F(FrontDoorTest, SystemVariableShortcuts) {
  Connection c = Connect();
  ASSERT_OK_AND_ASSIGN(auto r, c.Query("SELECT @@version_comment LIMIT 1"));
  ASSERT_EQ(r.columns.size(), 1u);
  // Without an alias the column is named after the expression as it was written, with an alias
  // after the alias.
  EXPECT_EQ(r.columns[0].name, "@@version_comment");
  ASSERT_OK_AND_ASSIGN(r, c.Query("SELECT @@max_allowed_packet, @@port AS p"));
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(r.columns[1].name, "p");
  ASSERT_EQ(r.rows.size(), 1u);
  // 67108864 bytes are 64 MiB.
  EXPECT_EQ(r.rows[0][0], "67108864");
  EXPECT_EQ(r.rows[0][1], std::to_string(server_->port()));
  // One unknown variable fails the whole statement, even though the first one could be answered.
  EXPECT_TRUE(FailsWith(c.Query("SELECT @@max_allowed_packet, @@nope"), 1193));
  ASSERT_OK_AND_ASSIGN(r, c.Query("SELECT VERSION()"));
  EXPECT_EQ(r.rows[0][0], "5.7.0-brenvik");
  // Anything more than the exact forms goes to the executor, which reads
  // the same variables.
  ASSERT_OK_AND_ASSIGN(r, c.Query("SELECT 1, @@version"));
  EXPECT_EQ(r.rows[0][1], "5.7.0-brenvik");
  // No database was selected on this connection, so the unqualified table t fails with 1046 before
  // its existence matters.
  EXPECT_TRUE(FailsWith(c.Query("SELECT * FROM t WHERE db = DATABASE()"), 1046));
}

TEST_F(FrontDoorTest, StatementsTheSessionAnswersItself) {
  Connection c = Connect();
  struct Case {
    std::string sql;
    // The error number expected from the server, where 0 stands for a statement that must succeed.
    unsigned error;  // 0: success
  };
  // The cases run in order on one connection with no database selected, which is why those that
  // look up the bare name t end in 1046. LOAD DATA names t too but gives 1148, so the refusal of
  // the command takes precedence. The transaction statements also share the session: the COMMIT
  // ends what START TRANSACTION READ ONLY opened.
  const std::vector<Case> cases = {
      {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t", 1148},
      {"CHANGE MASTER TO MASTER_HOST = 'h'", 1235},
      {"START SLAVE", 1235},
      {"PURGE BINARY LOGS TO 'x'", 1373},  // no such file
      {"LOCK TABLES t WRITE", 1046},  // its tables are checked
      {"UNLOCK TABLES", 0},
      {"FLUSH PRIVILEGES", 0},
      {"DO 1", 0},
      {"KILL nonsense", 1064},
      {"ANALYZE TABLE t", 1046},
      {"CHECKSUM TABLE t", 1046},
      {"SELECT 'INFORMATION_SCHEMA'", 0},  // the word is only in a literal
      {"RENAME USER a TO b", 1396},  // no account a
      {"BEGIN WORK", 0},
      {"START TRANSACTION READ ONLY", 0},
      {"START TRANSACTION NOW", 1064},
      {"COMMIT", 0},
      {"ROLLBACK TO SAVEPOINT", 1064},
      // SET PASSWORD changes an account, which the executor does.
      {"SET PASSWORD FOR nobody = 'secret'", 1133},
  };
  for (const Case& k : cases) {
    auto r = c.Query(k.sql);
    if (k.error == 0) {
      EXPECT_OK(r) << k.sql;
    } else {
      EXPECT_TRUE(FailsWith(r, k.error)) << k.sql;
    }
  }
  ASSERT_OK_AND_ASSIGN(auto help, c.Query("HELP 'contents'"));
  ASSERT_EQ(help.columns.size(), 1u);
  EXPECT_EQ(help.columns[0].name, "help_topic");
  // HELP answers with a result set that has its column but no rows, which is not the same as an
  // error or a plain OK.
  EXPECT_TRUE(help.rows.empty());
  ASSERT_OK_AND_ASSIGN(auto cache, c.Query("CACHE INDEX t IN hot_cache"));
  ASSERT_EQ(cache.rows.size(), 1u);
  // CACHE INDEX returns one row per table, with the operation's name in the second column, even
  // with no database selected.
  EXPECT_EQ(cache.rows[0][1], "assign_to_keycache");
  ASSERT_OK_AND_ASSIGN(auto tables, c.Query("SELECT * FROM information_schema . tables"));
  // The spaces around the dot must not stop information_schema from being recognised as the
  // qualifier.
  ASSERT_EQ(tables.columns.size(), 21u);
  EXPECT_EQ(tables.columns[0].name, "TABLE_CATALOG");
}

TEST_F(FrontDoorTest, KillEndsAnotherSessionOrItsQuery) {
  Connection a = Connect();
  Connection b = Connect();
  Connection idle = Connect();
  EXPECT_TRUE(FailsWith(a.Query("KILL 99999"), 1094));
  // KILL QUERY ends a running statement and not the session. The idle session has none running, so
  // it must answer its next query normally.
  EXPECT_OK(a.Execute("KILL QUERY " + std::to_string(idle.thread_id())));
  EXPECT_EQ(Scalar(idle, "SELECT @@version"), "5.7.0-brenvik");

  // Plain KILL ends the whole session. The client of b notices only when it next uses the
  // connection, hence the ping.
  EXPECT_OK(a.Execute("KILL " + std::to_string(b.thread_id())));
  auto lost = b.Ping();
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().IsConnectionLost()) << lost.error().ToString();
  // The killed session leaves the process list once its task has ended.
  std::string again = "KILL CONNECTION " + std::to_string(b.thread_id());
  // The deadline limits the wait for the killed session's task to 10 seconds, with a new attempt
  // every 10 milliseconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto r = a.Query(again);
  // A KILL that still succeeds means the session is still listed. The loop ends at the first error
  // or at the deadline, and on a timeout r still holds a success, so the check for 1094 below
  // fails.
  while (r.has_value() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r = a.Query(again);
  }
  EXPECT_TRUE(FailsWith(r, 1094));
  // The session that issued the kills must itself be unharmed.
  EXPECT_OK(a.Ping());
}

class AccountsFrontDoorTest : public ReaderAccountTest {
 protected:
  // Both databases have to exist for the tests below: bob is expected to reach shop and to be
  // refused other, so a refusal comes from privileges and not from a missing database.
  std::vector<std::string> Databases() override { return {"shop", "other"}; }
};

TEST_F(AccountsFrontDoorTest, DatabasesNeedAPrivilegeOnThem) {
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw"));
  EXPECT_OK(bob.Execute("USE shop"));
  // The SQL statement and the client call must enforce the same check, so both are tried and both
  // give 1044.
  EXPECT_TRUE(FailsWith(bob.Query("USE other"), 1044));
  EXPECT_TRUE(FailsWith(bob.SelectDatabase("other"), 1044));
  // information_schema can be selected without a grant on it. The name read back also shows that
  // the two refused attempts did not end the session.
  EXPECT_OK(bob.Execute("USE information_schema"));
  ASSERT_OK_AND_ASSIGN(auto db, bob.Query("SELECT DATABASE()"));
  EXPECT_EQ(db.rows[0][0], "information_schema");
  // A database named at login that the account may not use refuses the
  // login with the same error as USE.
  EXPECT_TRUE(FailsWith(server_->Connect("bob", "pw", "other"), 1044));
  ASSERT_OK_AND_ASSIGN(Connection chosen, server_->Connect("bob", "pw", "shop"));
  ASSERT_OK_AND_ASSIGN(db, chosen.Query("SELECT DATABASE()"));
  EXPECT_EQ(db.rows[0][0], "shop");
}

TEST_F(AccountsFrontDoorTest, GlobalVariablesAndOtherAccountsSessionsNeedSuper) {
  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection bob2, server_->Connect("bob", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  EXPECT_TRUE(FailsWith(bob.Query("SET GLOBAL max_connections = 10"), 1227));
  // Session variables and user variables affect nobody else, so bob may set them without the
  // privilege that the GLOBAL form requires.
  EXPECT_OK(bob.Execute("SET SESSION sql_mode = 'ANSI', @mine = 1"));
  EXPECT_OK(root.Execute("SET GLOBAL max_connections = 10"));

  // Error 1095 says that the session belongs to another account. The ping afterwards checks that
  // root's session was not ended despite the error.
  EXPECT_TRUE(FailsWith(bob.Query("KILL " + std::to_string(root.thread_id())), 1095));
  EXPECT_OK(root.Ping());
  // bob2 is a second session of the same account, and an account may end its own sessions without
  // the extra privilege.
  EXPECT_OK(bob.Execute("KILL " + std::to_string(bob2.thread_id())));
  EXPECT_FALSE(bob2.Ping().has_value());
  // bob goes last because its connection is needed for the kills above.
  EXPECT_OK(root.Execute("KILL " + std::to_string(bob.thread_id())));
  EXPECT_FALSE(bob.Ping().has_value());
}

// --- prepared statements through Connector/C -------------------------------

class Stmt {
 public:
  // The object owns the handle from here until its destructor closes it. In the tests it is
  // declared after its Connection, so it is destroyed first and can still tell the server to close
  // the statement.
  explicit Stmt(MYSQL* mysql) : stmt_(mysql_stmt_init(mysql)) {}
  ~Stmt() {
    if (stmt_ != nullptr) mysql_stmt_close(stmt_);
  }
  // A copy would hold the same handle and close it a second time, so copying is disabled.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  MYSQL_STMT* get() const { return stmt_; }
  // Folds success and failure into one number, 0 or the statement's error code, so a test can
  // compare it directly, for example with 1064u.
  unsigned Prepare(std::string_view sql) {
    return mysql_stmt_prepare(stmt_, sql.data(), sql.size()) == 0 ? 0 : mysql_stmt_errno(stmt_);
  }
  unsigned Execute() { return mysql_stmt_execute(stmt_) == 0 ? 0 : mysql_stmt_errno(stmt_); }
  // The text belongs to the latest call on this statement, so it has to be read before the next
  // one.
  std::string Error() const { return mysql_stmt_error(stmt_); }

 private:
  MYSQL_STMT* stmt_;
};

TEST_F(FrontDoorTest, PrepareAnnouncesParametersAndColumns) {
  Connection c = Connect();
  ASSERT_OK(c.Execute("CREATE DATABASE shop"));
  ASSERT_OK(c.Execute("USE shop"));
  ASSERT_OK(c.Execute("CREATE TABLE sbtest1 (id INT PRIMARY KEY, c VARCHAR(120))"));
  ASSERT_OK(c.Execute("CREATE TABLE t (a INT, b INT, c VARCHAR(10))"));
  struct Case {
    std::string sql;
    unsigned params;
    unsigned columns;
  };
  // A question mark inside quotes is text: "SELECT ?, ? AS b, '?'" has two parameters but three
  // columns. A statement without a result set announces 0 columns, and the star is already
  // expanded at prepare time to the three columns of t.
  const std::vector<Case> cases = {
      {"SELECT c FROM sbtest1 WHERE id = ?", 1, 1},
      {"SELECT ?, ? AS b, '?'", 2, 3},
      {"INSERT INTO t VALUES (?, ?, '?')", 2, 0},
      {"SELECT * FROM t WHERE a = ?", 1, 3},
      {"SET @a = ?", 1, 0},
  };
  for (const Case& k : cases) {
    Stmt s(c.raw());
    ASSERT_EQ(s.Prepare(k.sql), 0u) << k.sql << ": " << s.Error();
    EXPECT_EQ(mysql_stmt_param_count(s.get()), k.params) << k.sql;
    EXPECT_EQ(mysql_stmt_field_count(s.get()), k.columns) << k.sql;
  }
  Stmt bad(c.raw());
  // Syntax errors surface when the statement is prepared, not when it is first executed.
  EXPECT_EQ(bad.Prepare("SELEC 1"), 1064u);
  EXPECT_THAT(bad.Error(), HasSubstr("Prepare error: "));
  Stmt select(c.raw());
  // With no parameters the statement runs without any bind call.
  ASSERT_EQ(select.Prepare("SELECT 1"), 0u);
  EXPECT_EQ(select.Execute(), 0u) << select.Error();
}

TEST_F(FrontDoorTest, ExecuteDecodesEveryParameterType) {
  Connection c = Connect();
  Stmt s(c.raw());
  // One statement serves every type below. Each new binding makes the client send the parameter's
  // type again, so the server must not hold on to the type of the previous execution.
  ASSERT_EQ(s.Prepare("SET @v = ?"), 0u) << s.Error();

  int8_t tiny = -5;
  int16_t small = 300;
  int32_t medium = -70000;
  // The largest unsigned 64-bit value, which would read as -1 if the unsigned flag in its binding
  // were lost.
  uint64_t big = 18446744073709551615ull;
  float f = 1.5f;
  double d = -2.25;
  // The blob is given its length of 3 because it starts with a NUL byte. The decimal is bound as
  // its text.
  std::string decimal = "12.345", text = "h\xc3\xa9llo", blob("\0\1\2", 3);
  MYSQL_TIME date{};
  date.year = 2024;
  date.month = 2;
  date.day = 29;
  date.time_type = MYSQL_TIMESTAMP_DATE;
  // Copies the date fields and adds the clock part. time_type must then change as well, or the
  // value would still be sent as a plain date.
  MYSQL_TIME datetime = date;
  datetime.hour = 23;
  datetime.minute = 59;
  datetime.second = 58;
  // Counted in microseconds, so the value is 23:59:58.123456.
  datetime.second_part = 123456;
  datetime.time_type = MYSQL_TIMESTAMP_DATETIME;
  MYSQL_TIME time{};
  // The sign is a field of its own and the hour may pass 23, so this is -25:01:00.
  time.neg = 1;
  time.hour = 25;
  time.minute = 1;
  time.time_type = MYSQL_TIMESTAMP_TIME;

  std::vector<MYSQL_BIND> values = {
      Bind(MYSQL_TYPE_TINY, &tiny),
      Bind(MYSQL_TYPE_SHORT, &small),
      Bind(MYSQL_TYPE_LONG, &medium),
      Bind(MYSQL_TYPE_LONGLONG, &big, 0, true),
      Bind(MYSQL_TYPE_FLOAT, &f),
      Bind(MYSQL_TYPE_DOUBLE, &d),
      Bind(MYSQL_TYPE_NEWDECIMAL, decimal.data(), decimal.size()),
      Bind(MYSQL_TYPE_STRING, text.data(), text.size()),
      Bind(MYSQL_TYPE_BLOB, blob.data(), blob.size()),
      Bind(MYSQL_TYPE_DATE, &date),
      Bind(MYSQL_TYPE_DATETIME, &datetime),
      Bind(MYSQL_TYPE_TIME, &time),
      Bind(MYSQL_TYPE_NULL, nullptr),
  };
  // The loop checks that the server accepts and decodes each type without an error, it does not
  // read @v back. That a bound value arrives is checked at the end with autocommit.
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_FALSE(mysql_stmt_bind_param(s.get(), &values[i])) << i << ": " << s.Error();
    EXPECT_EQ(s.Execute(), 0u) << "parameter type " << values[i].buffer_type << ": " << s.Error();
  }
  // Long data stands in for a parameter's value.
  MYSQL_BIND long_bind = Bind(MYSQL_TYPE_BLOB, nullptr);
  // The bind comes first because the library accepts long data only for a parameter already bound
  // to a string or blob type.
  ASSERT_FALSE(mysql_stmt_bind_param(s.get(), &long_bind));
  // The chunks for parameter 0 are appended in the order sent, giving "part one, part two", 10 and
  // 8 bytes. They go to the server at once, before the execute.
  ASSERT_FALSE(mysql_stmt_send_long_data(s.get(), 0, "part one, ", 10));
  ASSERT_FALSE(mysql_stmt_send_long_data(s.get(), 0, "part two", 8));
  EXPECT_EQ(s.Execute(), 0u) << s.Error();

  // The bound value reaches the statement.
  Stmt autocommit(c.raw());
  ASSERT_EQ(autocommit.Prepare("SET autocommit = ?"), 0u);
  // autocommit is used because its effect can be read back: the bound integer 0 must turn it off,
  // then the bound string "ON" must turn it on through the same statement.
  int32_t zero = 0;
  MYSQL_BIND zero_bind = Bind(MYSQL_TYPE_LONG, &zero);
  ASSERT_FALSE(mysql_stmt_bind_param(autocommit.get(), &zero_bind));
  EXPECT_EQ(autocommit.Execute(), 0u) << autocommit.Error();
  EXPECT_EQ(Scalar(c, "SELECT @@autocommit"), "0");
  std::string on = "ON";
  MYSQL_BIND on_bind = Bind(MYSQL_TYPE_STRING, on.data(), on.size());
  ASSERT_FALSE(mysql_stmt_bind_param(autocommit.get(), &on_bind));
  EXPECT_EQ(autocommit.Execute(), 0u) << autocommit.Error();
  EXPECT_EQ(Scalar(c, "SELECT @@autocommit"), "1");
}

TEST_F(FrontDoorTest, ResetCloseAndUnknownStatements) {
  Connection c = Connect();
  Stmt s(c.raw());
  ASSERT_EQ(s.Prepare("SET @v = 1"), 0u);
  // A reset clears the execution state but keeps the statement prepared, so the execute after it
  // needs no new prepare.
  EXPECT_FALSE(mysql_stmt_reset(s.get())) << s.Error();
  EXPECT_EQ(s.Execute(), 0u) << s.Error();
  // Ids are per session and counted from 1; a statement the server does
  // not know answers 1243 (the client thinks it holds id 999).
  unsigned long real_id = s.get()->stmt_id;
  EXPECT_GE(real_id, 1u);
  // Overwrites the id in the client's own structure, so the next execute names a statement that
  // this session never prepared.
  s.get()->stmt_id = 999;
  EXPECT_EQ(s.Execute(), 1243u);
  // The true id has to be restored before s is destroyed, since the close sends whatever id the
  // structure holds. The execute after it shows that the failed one did no harm.
  s.get()->stmt_id = real_id;
  EXPECT_EQ(s.Execute(), 0u) << s.Error();
  // Closing gets no reply: the next command is answered normally.
  {
    Stmt closed(c.raw());
    ASSERT_EQ(closed.Prepare("SET @w = 2"), 0u);
  }
  EXPECT_OK(c.Ping());
}

// --- raw packets -------------------------------------------------------------

// The error number of an ERR payload, 0 for anything else.
unsigned ErrorNumber(const std::string& p) {
  // The cast matters where char is signed: the byte 0xFF would be -1 and never equal 0xFF as an
  // int. The size check covers the marker and both bytes of the number.
  if (p.size() < 3 || static_cast<unsigned char>(p[0]) != 0xFF) return 0;
  // The number is little-endian: the bytes DB 04 give 0xDB + 0x04 * 256 = 219 + 1024 = 1243.
  return static_cast<unsigned char>(p[1]) | (static_cast<unsigned char>(p[2]) << 8);
}

TEST_F(FrontDoorTest, MalformedExecuteAndUnknownIds) {
  ASSERT_OK_AND_ASSIGN(testing::RawClient raw, testing::RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(auto login, raw.Login("root", server_->options().root_password));
  ASSERT_EQ(login.payload[0], '\0');
  ASSERT_OK_AND_ASSIGN(auto prepared, raw.Command(0x16, "SELECT ?"));
  // The reply consists of a status byte, a 4-byte statement id, 2-byte counts of columns and
  // parameters, a filler byte and a 2-byte warning count, 12 bytes in all. The checks read the low
  // byte of each little-endian field, at offsets 1, 5 and 7.
  ASSERT_EQ(prepared.payload.size(), 12u);
  EXPECT_EQ(prepared.payload[0], '\0');
  EXPECT_EQ(prepared.payload[1], '\x01');                  // statement id 1
  EXPECT_EQ(prepared.payload[5], '\x01');                  // one column
  EXPECT_EQ(prepared.payload[7], '\x01');                  // one parameter
  // These are the parameter definition, an EOF, the column definition and an EOF. They must be
  // read here, or they would be taken for the replies to later commands.
  for (int i = 0; i < 4; ++i) ASSERT_OK(raw.ReadFrame());  // definitions and EOFs

  // The explicit length keeps the zero bytes, at which a plain C string would end.
  const std::string id1("\x01\x00\x00\x00", 4);
  // After the id come one byte of flags, 0, and a 4-byte iteration count of 1, which makes a
  // 9-byte header.
  const std::string header = id1 + std::string("\x00\x01\x00\x00\x00", 5);
  // The rest is a null bitmap of 00, the flag 01 saying that types follow, the type 03 00 for a
  // 32-bit integer, and the value 05 00 00 00, which is 5.
  const std::string good = header + std::string("\x00\x01\x03\x00\x05\x00\x00\x00", 8);
  struct Case {
    std::string payload;
    unsigned error;
  };
  // Each payload breaks off or goes wrong one step further into the layout of good. They must run
  // before good does: the case without types relies on no earlier execute having supplied any,
  // since a server may reuse types once sent.
  const std::vector<Case> cases = {
      {std::string("\x01\x00", 2), 1210},                              // short header
      {header, 1210},                                                  // no null bitmap
      {header + std::string("\x00\x01\x03", 3), 1210},                 // type cut short
      {header + std::string("\x00\x01\x03\x00\x01", 5), 1210},         // value cut short
      {header + std::string("\x00\x00", 2), 1210},                     // types never sent
      {header + std::string("\x00\x01\x64\x00", 4), 1210},             // unknown type
      {std::string("\x09\x00\x00\x00\x00\x01\x00\x00\x00", 9), 1243},  // unknown id
  };
  for (const Case& k : cases) {
    // Every malformed payload gets exactly one error packet, so the connection stays in step for
    // the next case, and the statement is still usable for the well-formed execute below.
    ASSERT_OK_AND_ASSIGN(auto reply, raw.Command(0x17, k.payload));
    EXPECT_EQ(ErrorNumber(reply.payload), k.error);
  }
  // A well-formed execute runs: a binary result set of one column and one
  // row (count, definition, EOF, row, EOF).
  ASSERT_OK_AND_ASSIGN(auto count, raw.Command(0x17, good));
  EXPECT_EQ(count.payload, "\x01");
  // All four frames are consumed so that the next reply read belongs to the reset.
  for (int i = 0; i < 4; ++i) ASSERT_OK(raw.ReadFrame());
  // Reset answers OK for a prepared statement and 1243 for an id the
  // session does not hold; close and long data get no reply, so the ping's
  // OK is the next packet.
  ASSERT_OK_AND_ASSIGN(auto reset, raw.Command(0x1a, id1));
  EXPECT_EQ(reset.payload[0], '\0');
  ASSERT_OK_AND_ASSIGN(auto reset_unknown, raw.Command(0x1a, std::string("\x09\x00\x00\x00", 4)));
  EXPECT_EQ(ErrorNumber(reset_unknown.payload), 1243u);
  // WriteFrame is used here because Command waits for a reply and none comes for this packet. The
  // body is the statement id, a 2-byte parameter number of 0, and then the data.
  ASSERT_OK(raw.WriteFrame("\x18" + id1 + std::string("\x00\x00", 2) + "data", 0));
  ASSERT_OK(raw.WriteFrame("\x19" + id1, 0));
  ASSERT_OK_AND_ASSIGN(auto pong, raw.Command(0x0e));
  EXPECT_EQ(pong.payload[0], '\0');
  // The closed statement is gone.
  ASSERT_OK_AND_ASSIGN(auto gone, raw.Command(0x17, good));
  // The same bytes that ran successfully before now give 1243, so the close took effect even
  // though it was not acknowledged.
  EXPECT_EQ(ErrorNumber(gone.payload), 1243u);
}

}  // namespace
}  // namespace brenvik::e2e
