// Stored routines, triggers and events end to end: their files below a data
// directory that is not ./data, restarts, DROP DATABASE, SHOW CREATE output
// fed back after DROP, EXECUTE and definition visibility, and bodies that
// the mariadb client splits at their semicolons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The data directory is "store": ./data of the server's working directory
// is somebody else's and must stay untouched.
class RoutinesTest : public ServerTest {
 protected:
  // With the data directory named store, a path from Store() and one from WorkingData() can't
  // coincide, so a file put below ./data by mistake fails a check instead of passing for the right
  // one.
  ServerOptions Options() override {
    ServerOptions options;
    options.data_dir_name = "store";
    return options;
  }

  std::string Store(const std::string& rel) const { return server_->data_dir() + "/" + rel; }
  // The "/data/" part is fixed here and doesn't follow data_dir_name, so this keeps pointing at
  // the working directory's own ./data whatever Options() says.
  std::string WorkingData(const std::string& rel) const {
    return server_->directory() + "/data/" + rel;
  }

  // The one cell of a one-row answer.
  static std::string Cell(const StatementResult& r, size_t column) {
    // The helper returns a value, so it can't use the ASSERT macros, which need a void function.
    // The failed expectation lets it run on, and the next line must therefore guard the access
    // itself. A missing row, a short row and a SQL NULL read the same, "<null>".
    EXPECT_EQ(r.rows.size(), 1u);
    if (r.rows.empty() || r.rows[0].size() <= column || !r.rows[0][column]) return "<null>";
    return *r.rows[0][column];
  }
};

// Goes through create, restart, drop, re-create and a second restart. The first restart shows that
// definitions come back from the files, the second that nothing was left for a new database of the
// same name to pick up.
TEST_F(RoutinesTest, FilesLieUnderTheDataDirectoryAndLeaveWithTheDatabase) {
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect());
  ASSERT_OK(conn.Execute("CREATE DATABASE shop"));
  ASSERT_OK(conn.Execute("USE shop"));
  ASSERT_OK(conn.Execute("CREATE TABLE t (id INT PRIMARY KEY, v INT)"));
  // With k = 4 and total = 1, the call below inserts (4, 40) and hands back 5, so a single call
  // shows both the body's INSERT and the INOUT parameter at work.
  ASSERT_OK(conn.Execute(
      "CREATE PROCEDURE put(IN k INT, INOUT total INT) BEGIN INSERT INTO t VALUES (k, k * 10); "
      "SET total = total + k; END"));
  ASSERT_OK(conn.Execute("CREATE FUNCTION tenfold(x INT) RETURNS INT RETURN x * 10"));
  ASSERT_OK(conn.Execute("CREATE TRIGGER t_ins BEFORE INSERT ON t FOR EACH ROW SET @seen = 1"));
  // A run between the CALL and the SELECT below would empty t; the interval is far longer than the
  // test.
  ASSERT_OK(conn.Execute("CREATE EVENT ev ON SCHEDULE EVERY 1 DAY DO DELETE FROM t"));

  // Procedures and functions share one directory and are told apart by the suffix, .proc.dat or
  // .func.dat, while triggers and events each have a directory of their own.
  EXPECT_TRUE(fs::exists(Store("shop/functions/put.proc.dat")));
  EXPECT_TRUE(fs::exists(Store("shop/functions/tenfold.func.dat")));
  EXPECT_TRUE(fs::exists(Store("shop/triggers/t_ins.dat")));
  EXPECT_TRUE(fs::exists(Store("shop/events/ev.json")));
  // This must come before the decoy directory is made below, or it would find that one.
  EXPECT_FALSE(fs::exists(WorkingData("shop")));
  // A directory of the same name below the working directory's ./data is
  // not the server's: DROP DATABASE must leave it alone.
  fs::create_directories(WorkingData("shop"));
  // The unnamed stream is closed at the end of the statement, so the file is complete on disk
  // before the restart.
  std::ofstream(WorkingData("shop/keep.txt")) << "not the server's";

  ASSERT_OK(server_->Restart());
  // The old connection belonged to the stopped server. The new one names shop as its database, so
  // no USE is needed.
  ASSERT_OK_AND_ASSIGN(conn, server_->Connect("root", std::nullopt, "shop"));
  // User variables live in the session, so @total has to be set after reconnecting.
  ASSERT_OK(conn.Execute("SET @total = 1"));
  ASSERT_OK(conn.Execute("CALL put(4, @total)"));
  // 1 + 4 gives 5. The stored v is 4 * 10 = 40, and tenfold makes it 400.
  ASSERT_OK_AND_ASSIGN(auto r, conn.Query("SELECT @total, tenfold(v) FROM t"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"5", "400"}}));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SHOW CREATE TRIGGER t_ins"));
  // Column 2, counted from 0, holds the statement text, after the trigger's name and the sql_mode.
  EXPECT_THAT(Cell(r, 2), HasSubstr("BEFORE INSERT ON `t`"));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SHOW EVENTS"));
  EXPECT_EQ(r.rows.size(), 1u);

  ASSERT_OK(conn.Execute("DROP DATABASE shop"));
  EXPECT_FALSE(fs::exists(Store("shop")));
  EXPECT_TRUE(fs::exists(WorkingData("shop/keep.txt")));
  // Re-creating the name and restarting gives any leftover definition a place to load into, which
  // a dropped database alone wouldn't show.
  ASSERT_OK(conn.Execute("CREATE DATABASE shop"));
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(conn, server_->Connect("root", std::nullopt, "shop"));
  // 1305 is the error for an unknown routine, 1360 for an unknown trigger and 1539 for an unknown
  // event.
  EXPECT_TRUE(FailsWith(conn.Query("SELECT tenfold(1)"), 1305));
  EXPECT_TRUE(FailsWith(conn.Execute("CALL put(1, @total)"), 1305));
  EXPECT_TRUE(FailsWith(conn.Execute("DROP TRIGGER t_ins"), 1360));
  EXPECT_TRUE(FailsWith(conn.Execute("DROP EVENT ev"), 1539));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SHOW PROCEDURE STATUS"));
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(fs::exists(WorkingData("shop/keep.txt")));
}

// Feeds the shown text back as a statement, so quoting, semicolons and dashes inside literals must
// survive the round trip, as must the doubled quote in the COMMENT.
TEST_F(RoutinesTest, ShowCreateOutputRecreatesTheObjectAfterDrop) {
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect());
  ASSERT_OK(conn.Execute("CREATE DATABASE shop"));
  ASSERT_OK(conn.Execute("USE shop"));
  ASSERT_OK(conn.Execute("CREATE TABLE t (id INT PRIMARY KEY, note VARCHAR(40))"));
  // The check statement runs only after the object has been made again from its shown text.
  const struct {
    std::string create, show, drop, check;
  } objects[] = {
      {"CREATE PROCEDURE note_it(IN k INT, OUT n VARCHAR(40), INOUT c INT) "
       "COMMENT 'it''s a note' "
       "BEGIN INSERT INTO t VALUES (k, 'a;b -- not a comment'); "
       "SELECT note INTO n FROM t WHERE id = k; SET c = c + 1; END",
       "SHOW CREATE PROCEDURE note_it", "DROP PROCEDURE note_it",
       "CALL note_it(7, @n, @c)"},
      {"CREATE FUNCTION label(x INT) RETURNS VARCHAR(20) DETERMINISTIC "
       "RETURN CONCAT('#', x, ';')",
       "SHOW CREATE FUNCTION label", "DROP FUNCTION label", "SELECT label(3)"},
      {"CREATE TRIGGER t_upd AFTER UPDATE ON t FOR EACH ROW SET @changed = 'yes;no'",
       "SHOW CREATE TRIGGER t_upd", "DROP TRIGGER t_upd", "SHOW TRIGGERS"},
  };
  for (const auto& o : objects) {
    SCOPED_TRACE(o.create);
    ASSERT_OK(conn.Execute(o.create));
    ASSERT_OK_AND_ASSIGN(auto shown, conn.Query(o.show));
    // The text is copied out before the DROP, since it is then the only source for making the
    // object again. Column 2 holds the statement for all three kinds.
    const std::string text = Cell(shown, 2);
    ASSERT_OK(conn.Execute(o.drop));
    // Proves that the DROP took effect, so the CREATE after it can't succeed or fail because of
    // the old object. Triggers have an error number of their own.
    EXPECT_TRUE(FailsWith(conn.Query(o.show), o.show.find("TRIGGER") != std::string::npos ? 1360 : 1305));
    ASSERT_OK(conn.Execute(text));
    ASSERT_OK_AND_ASSIGN(auto again, conn.Query(o.show));
    // Showing the re-created object must give the same text, so repeated dumps and reloads don't
    // drift.
    EXPECT_EQ(Cell(again, 2), text);
    EXPECT_OK(conn.Execute(o.check));
  }
  // The check in the loop called note_it with @c never set, and NULL + 1 stays NULL. Starting from
  // 0 makes the expected count 0 + 1 = 1.
  ASSERT_OK(conn.Execute("SET @c = 0"));
  ASSERT_OK(conn.Execute("DELETE FROM t"));
  ASSERT_OK(conn.Execute("CALL note_it(8, @n, @c)"));
  ASSERT_OK_AND_ASSIGN(auto r, conn.Query("SELECT @n, @c, label(5)"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"a;b -- not a comment", "1", "#5;"}}));
}

TEST_F(RoutinesTest, ExecutePrivilegeAndDefinitionsShownOnlyToTheirDefiner) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("CREATE DATABASE shop"));
  ASSERT_OK(root.Execute("USE shop"));
  ASSERT_OK(root.Execute("CREATE PROCEDURE secret() SET @x = 'root body'"));
  ASSERT_OK(root.Execute("CREATE FUNCTION one() RETURNS INT RETURN 1"));
  ASSERT_OK(root.Execute("CREATE USER bob IDENTIFIED BY 'pw'"));
  // CREATE ROUTINE without EXECUTE: bob may make routines in shop but not yet run those of root.
  ASSERT_OK(root.Execute("GRANT SELECT, CREATE ROUTINE ON shop.* TO bob"));

  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw", "shop"));
  EXPECT_TRUE(FailsWith(bob.Execute("CALL secret()"), 1370));
  EXPECT_TRUE(FailsWith(bob.Query("SELECT one()"), 1370));
  // The statement itself succeeds with one row whose text is NULL. Cell() still expects that row,
  // so an empty answer would fail here.
  ASSERT_OK_AND_ASSIGN(auto shown, bob.Query("SHOW CREATE PROCEDURE secret"));
  EXPECT_EQ(Cell(shown, 2), "<null>");
  ASSERT_OK(bob.Execute("CREATE PROCEDURE mine() SET @x = 'bob body'"));
  // As the definer, bob sees the body of his own procedure.
  ASSERT_OK_AND_ASSIGN(shown, bob.Query("SHOW CREATE PROCEDURE mine"));
  EXPECT_THAT(Cell(shown, 2), HasSubstr("bob body"));
  // CREATE ROUTINE is checked in the database the name resolves to.
  ASSERT_OK(root.Execute("CREATE DATABASE other"));
  // His current database is shop, where he has the privilege, so a check against the current
  // database would wrongly let this through. 1044 is access denied to a database.
  EXPECT_TRUE(FailsWith(bob.Execute("CREATE PROCEDURE other.p() SET @x = 1"), 1044));

  // The grant has to reach bob's open session, since he doesn't reconnect.
  ASSERT_OK(root.Execute("GRANT EXECUTE ON shop.* TO bob"));
  EXPECT_OK(bob.Execute("CALL secret()"));
  // The procedure of root sets @x in the session of its caller. Bob never called mine(), so the
  // value can only come from secret().
  ASSERT_OK_AND_ASSIGN(auto r, bob.Query("SELECT @x, one()"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"root body", "1"}}));
}

// The mariadb client without DELIMITER sends a body in pieces, split at its
// semicolons.
class MariadbClientRoutinesTest : public RoutinesTest {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // An unset PATH gives an empty stream, so the loop doesn't run and the test is skipped below.
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && ::access((dir + "/mariadb").c_str(), X_OK) == 0) {
        client_ = dir + "/mariadb";
        break;
      }
    }
    // The skip returns from SetUp before the base class's set-up is run.
    if (client_.empty()) GTEST_SKIP() << "no mariadb client on PATH";
    RoutinesTest::SetUp();
  }

  // Runs the client over `input` (with --force, so it goes on after an
  // error, and -vvv, so it prints every reply); returns stdout + stderr.
  std::string RunBatch(const std::string& input) {
    const std::string dir = server_->directory();
    std::ofstream(dir + "/client.sql", std::ios::binary) << input;
    const std::string command = "'" + client_ + "' --no-defaults --force -vvv -h127.0.0.1 -P" +
                                std::to_string(server_->port()) + " -uroot -p" +
                                server_->options().root_password + " < '" + dir + "/client.sql'";
    // The shell is there for the input redirection.
    auto child = ChildProcess::Spawn(
        {{"/bin/sh", "-c", command}, dir, dir + "/client.out", dir + "/client.err"});
    EXPECT_OK(child);
    if (!child.has_value()) return "";
    // The files are read only once the client has ended. Its exit value isn't looked at; callers
    // judge by the text.
    EXPECT_TRUE(child->WaitFor(std::chrono::seconds(60)).has_value());
    auto read = [](const std::string& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Errors follow all of stdout here, so callers can look for pieces of text but not for their
    // order across the two streams.
    return read(dir + "/client.out") + read(dir + "/client.err");
  }

  std::string client_;
};

TEST_F(MariadbClientRoutinesTest, BodiesSplitAtTheirSemicolonsAreErrorsAndTheRestRuns) {
  // The pieces are CREATE PROCEDURE up to VALUES (1), then INSERT (2) alone, then END. The trigger
  // is cut after SET @x = 1 in the same way.
  const std::string out = RunBatch(
      "CREATE DATABASE d;\n"
      "USE d;\n"
      "CREATE TABLE t (a INT PRIMARY KEY);\n"
      "CREATE PROCEDURE two()\n"
      "BEGIN\n"
      "  INSERT INTO t VALUES (1);\n"
      "  INSERT INTO t VALUES (2);\n"
      "END;\n"
      "CALL two();\n"
      "DELIMITER //\n"
      "CREATE PROCEDURE labelled() lbl: BEGIN INSERT INTO t VALUES (3); END lbl//\n"
      "DELIMITER ;\n"
      "INSERT INTO t VALUES (4);\n"
      "CALL labelled();\n"
      "CREATE TRIGGER td BEFORE INSERT ON t FOR EACH ROW BEGIN SET @x = 1;\n"
      "SELECT CONCAT('triggers:', COUNT(*)) FROM information_schema.TRIGGERS;\n"
      "SELECT CONCAT('row:', a) FROM t;\n"
      "CREATE TABLE cl (a INT);\n"
      "DROP TABLE cl;\n");
  // The client sent the first piece of the split body as a statement: it
  // is refused, the INSERT after it ran on its own, and the lone END is
  // refused too; the body with its own delimiter was made and ran.
  for (const char* row : {"row:2", "row:3", "row:4", "triggers:0"}) {
    EXPECT_THAT(out, HasSubstr(row));
  }
  EXPECT_THAT(out, Not(HasSubstr("row:1")));
  size_t refusals = 0;
  for (size_t at = out.find("ERROR 1064"); at != std::string::npos;
       at = out.find("ERROR 1064", at + 1)) {
    ++refusals;
  }
  // The three are the head of two(), the lone END and the cut trigger td.
  EXPECT_EQ(refusals, 3u) << out;
  EXPECT_THAT(out, HasSubstr("ERROR 1305"));
  // Looks at the server's state over a separate connection. 1146, an unknown table, shows that
  // even the batch's last statement, DROP TABLE cl, was carried out.
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect("root", std::nullopt, "d"));
  EXPECT_TRUE(FailsWith(conn.Execute("CALL two()"), 1305));
  EXPECT_TRUE(FailsWith(conn.Execute("SHOW CREATE TRIGGER td"), 1360));
  EXPECT_TRUE(FailsWith(conn.Execute("SELECT a FROM cl"), 1146));
}

}  // namespace
}  // namespace brenvik::e2e
