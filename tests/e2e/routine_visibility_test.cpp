// What accounts learn of routines, triggers and events through a real
// client, and what a dump of a routine keeps. The expected answers are the
// ones a reference server gives to the same accounts: a routine is known
// to its definer and to holders of EXECUTE, CREATE ROUTINE or ALTER
// ROUTINE on its database (its body only with SELECT on mysql), a trigger
// to holders of TRIGGER on its table, an event to holders of EVENT on its
// database; administrative privileges and table grants show none of them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

enum Who {
  kNobody, kTabler, kDber, kProc, kRel, kEx, kEv, kViewer, kTrig, kCreator, kReader, kGranter,
  kRoot, kAccounts
};
constexpr std::array<const char*, kAccounts> kNames = {
    "nobody", "tabler", "dber", "proc", "rel", "ex", "ev", "viewer", "trig", "crr", "gsel", "g",
    "root"};

// What `sql` answers: "E<number>" for an error, else the cells at
// `columns` of every row joined as "a,b|c,d" ("NULL" for NULL).
std::string Answer(Connection& c, std::string_view sql, const std::vector<size_t>& columns) {
  auto all = c.QueryAll(sql);
  if (!all.has_value()) return "E" + std::to_string(all.error().number);
  std::string out;
  for (const StatementResult& r : *all) {
    for (const Row& row : r.rows) {
      std::string line;
      for (size_t i : columns) {
        AppendJoined(line, ',', (i < row.size() ? row[i].value_or("NULL") : "?"));
      }
      AppendJoined(out, '|', line);
    }
  }
  return out;
}

class RoutineVisibilityTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
    for (const char* sql : {
             "CREATE DATABASE shop",
             "CREATE TABLE shop.t (a INT)",
             "CREATE TABLE shop.u (b INT)",
             "CREATE VIEW shop.v AS SELECT a FROM shop.t",
             "CREATE PROCEDURE shop.q(IN x INT) SELECT x",
             "CREATE FUNCTION shop.f(x INT) RETURNS INT RETURN x+1",
             "CREATE TRIGGER shop.tr BEFORE INSERT ON shop.t FOR EACH ROW SET @x = 1",
             "CREATE EVENT shop.ev1 ON SCHEDULE EVERY 1 DAY DO SELECT 1",
             "CREATE USER nobody IDENTIFIED BY 'pw'",
             "CREATE USER tabler IDENTIFIED BY 'pw'",
             "GRANT SELECT ON shop.t TO tabler",
             "CREATE USER dber IDENTIFIED BY 'pw'",
             "GRANT SELECT ON shop.* TO dber",
             "CREATE USER proc IDENTIFIED BY 'pw'",
             "GRANT PROCESS ON *.* TO proc",
             "CREATE USER rel IDENTIFIED BY 'pw'",
             "GRANT RELOAD, SHUTDOWN, FILE ON *.* TO rel",
             "CREATE USER ex IDENTIFIED BY 'pw'",
             "GRANT EXECUTE ON shop.* TO ex",
             "CREATE USER ev IDENTIFIED BY 'pw'",
             "GRANT EVENT ON shop.* TO ev",
             "CREATE USER viewer IDENTIFIED BY 'pw'",
             "GRANT SELECT ON shop.v TO viewer",
             "CREATE USER trig IDENTIFIED BY 'pw'",
             "GRANT TRIGGER ON shop.t TO trig",
             "CREATE USER crr IDENTIFIED BY 'pw'",
             "GRANT CREATE ROUTINE ON shop.* TO crr",
             "CREATE USER gsel IDENTIFIED BY 'pw'",
             "GRANT SELECT ON *.* TO gsel",
             "CREATE USER g IDENTIFIED BY 'pw'",
             "GRANT ALL ON *.* TO g WITH GRANT OPTION",
             "REVOKE SUPER ON *.* FROM g",
         }) {
      ASSERT_OK(root.Execute(sql)) << sql;
    }
  }

  ClientResult<Connection> Login(int who) {
    if (who == kRoot) return server_->Connect();
    return server_->Connect(kNames[who], "pw");
  }

  struct Case {
    std::string sql;
    std::vector<size_t> columns;
    std::array<std::string, kAccounts> expected;
  };
  void RunMatrix(const std::vector<Case>& cases) {
    for (int who = 0; who < kAccounts; ++who) {
      auto conn = Login(who);
      ASSERT_OK(conn) << kNames[who];
      for (const Case& c : cases) {
        EXPECT_EQ(Answer(*conn, c.sql, c.columns), c.expected[who]) << kNames[who] << ": " << c.sql;
      }
    }
  }
};

TEST_F(RoutineVisibilityTest, RoutinesTriggersAndEventsShowOnlyToThoseWithARightOnThem) {
  const std::string body = "f,RETURN x+1|q,SELECT x";
  const std::string names = "f,NULL|q,NULL";
  const std::string params = "f,0|f,1|q,1";
  const std::string trigger = "tr,SET @x = 1";
  const std::string no_db = "E1044";
  const std::string no_routine = "E1305";
  const std::string no_trigger = "E1227";
  //  nobody tabler dber proc rel ex ev viewer trig crr gsel g root
  const std::vector<Case> cases = {
      {"SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES "
       "WHERE ROUTINE_SCHEMA = 'shop' ORDER BY 1",
       {0, 1},
       {"", "", "", "", "", names, "", "", "", names, body, body, body}},
      {"SELECT SPECIFIC_NAME, ORDINAL_POSITION FROM information_schema.PARAMETERS "
       "WHERE SPECIFIC_SCHEMA = 'shop' ORDER BY 1, 2",
       {0, 1},
       {"", "", "", "", "", params, "", "", "", params, params, params, params}},
      {"SELECT TRIGGER_NAME, ACTION_STATEMENT FROM information_schema.TRIGGERS "
       "WHERE TRIGGER_SCHEMA = 'shop'",
       {0, 1},
       {"", "", "", "", "", "", "", "", trigger, "", "", trigger, trigger}},
      {"SHOW PROCEDURE STATUS WHERE Db = 'shop'",
       {1},
       {"", "", "", "", "", "q", "", "", "", "q", "q", "q", "q"}},
      {"SHOW FUNCTION STATUS LIKE 'f'",
       {1},
       {"", "", "", "", "", "f", "", "", "", "f", "f", "f", "f"}},
      {"SHOW TRIGGERS FROM shop",
       {0, 3},
       {no_db, "", "", "", "", "", "", "", trigger, "", "", trigger, trigger}},
      {"SHOW EVENTS FROM shop",
       {1},
       {no_db, no_db, no_db, no_db, no_db, no_db, "ev1", no_db, no_db, no_db, no_db, "ev1",
        "ev1"}},
      {"SHOW CREATE PROCEDURE shop.q",
       {0},
       {no_routine, no_routine, no_routine, no_routine, no_routine, "q", no_routine, no_routine,
        no_routine, "q", "q", "q", "q"}},
      // The body only to those who may read the system database.
      {"SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_DEFINITION IS NOT NULL",
       {0},
       {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "2", "2", "2"}},
      {"SHOW CREATE FUNCTION shop.f",
       {0},
       {no_routine, no_routine, no_routine, no_routine, no_routine, "f", no_routine, no_routine,
        no_routine, "f", "f", "f", "f"}},
      {"SHOW CREATE TRIGGER shop.tr",
       {0},
       {no_trigger, no_trigger, no_trigger, no_trigger, no_trigger, no_trigger, no_trigger,
        no_trigger, "tr", no_trigger, no_trigger, "tr", "tr"}},
      {"SHOW CREATE EVENT shop.ev1",
       {0},
       {no_db, no_db, no_db, no_db, no_db, no_db, "ev1", no_db, no_db, no_db, no_db, "ev1",
        "ev1"}},
  };
  RunMatrix(cases);

  // SHOW CREATE PROCEDURE gives the text to its readers and NULL to an
  // account that may only run it.
  ASSERT_OK_AND_ASSIGN(Connection ex, Login(kEx));
  EXPECT_EQ(Answer(ex, "SHOW CREATE PROCEDURE shop.q", {2}), "NULL");
  ASSERT_OK_AND_ASSIGN(Connection reader, Login(kReader));
  EXPECT_NE(Answer(reader, "SHOW CREATE PROCEDURE shop.q", {2}).find("SELECT x"),
            std::string::npos);

  // A routine's maker knows it, body included, without any right on it.
  ASSERT_OK_AND_ASSIGN(Connection crr, Login(kCreator));
  ASSERT_OK(crr.Execute("CREATE PROCEDURE shop.mine() SELECT 3"));
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("REVOKE CREATE ROUTINE ON shop.* FROM crr"));
  EXPECT_EQ(Answer(crr, "SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES",
                   {0, 1}),
            "mine,SELECT 3");
  EXPECT_EQ(Answer(crr, "SHOW PROCEDURE STATUS", {1}), "mine");
  EXPECT_EQ(Answer(crr, "CALL shop.mine()", {0}), "3");

  // TRIGGER on one table makes and drops triggers of that table alone.
  ASSERT_OK_AND_ASSIGN(Connection trig, Login(kTrig));
  ASSERT_OK_AND_ASSIGN(Connection tabler, Login(kTabler));
  ASSERT_OK_AND_ASSIGN(Connection nobody, Login(kNobody));
  EXPECT_EQ(Answer(trig, "CREATE TRIGGER shop.tr_u BEFORE INSERT ON shop.u FOR EACH ROW SET @y = 1",
                   {0}),
            "E1142");
  EXPECT_EQ(Answer(trig, "CREATE TRIGGER shop.tr2 BEFORE INSERT ON shop.t FOR EACH ROW SET @y = 1",
                   {0}),
            "");
  EXPECT_EQ(Answer(tabler, "DROP TRIGGER shop.tr2", {0}), "E1142");
  EXPECT_EQ(Answer(nobody, "DROP TRIGGER shop.nosuch", {0}), "E1360");
  EXPECT_EQ(Answer(trig, "DROP TRIGGER shop.tr2", {0}), "");
  EXPECT_EQ(Answer(root, "SELECT COUNT(*) FROM information_schema.TRIGGERS", {0}), "1");
}

// Every routine runs with its caller's rights, so that is what every
// answer about it says, and what a dump made by mariadb-dump carries: the
// dump loaded back (here or anywhere) keeps the caller's rights.
TEST_F(RoutineVisibilityTest, ADumpOfARoutineKeepsTheCallersRights) {
  std::string dump_tool;
  for (const char* candidate : {"/usr/bin/mariadb-dump", "/usr/bin/mysqldump"}) {
    if (std::ifstream(candidate).good()) {
      dump_tool = candidate;
      break;
    }
  }
  if (dump_tool.empty()) GTEST_SKIP() << "no mariadb-dump";
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  for (const char* sql : {
           "CREATE TABLE shop.secret (s INT)",
           "INSERT INTO shop.secret VALUES (42)",
           "CREATE PROCEDURE shop.peek() SQL SECURITY INVOKER SELECT s FROM shop.secret",
           // Asked for, accepted, and still run with the caller's rights.
           "CREATE PROCEDURE shop.peek2() SQL SECURITY DEFINER SELECT s FROM shop.secret",
           "ALTER PROCEDURE shop.q SQL SECURITY DEFINER",
           "CREATE USER clerk IDENTIFIED BY 'pw'",
           "GRANT EXECUTE ON shop.* TO clerk",
       }) {
    ASSERT_OK(root.Execute(sql)) << sql;
  }
  auto check = [&](const std::string& when) {
    ASSERT_OK_AND_ASSIGN(Connection clerk, server_->Connect("clerk", "pw"));
    EXPECT_EQ(Answer(clerk, "CALL shop.peek()", {0}), "E1142") << when;
    EXPECT_EQ(Answer(clerk, "CALL shop.peek2()", {0}), "E1142") << when;
    ASSERT_OK_AND_ASSIGN(Connection admin, server_->Connect());
    EXPECT_EQ(Answer(admin, "CALL shop.peek()", {0}), "42") << when;
    EXPECT_EQ(Answer(admin,
                     "SELECT ROUTINE_NAME, SECURITY_TYPE FROM information_schema.ROUTINES "
                     "WHERE ROUTINE_SCHEMA = 'shop' AND ROUTINE_NAME LIKE 'peek%' ORDER BY 1",
                     {0, 1}),
              "peek,INVOKER|peek2,INVOKER")
        << when;
    EXPECT_EQ(Answer(admin, "SHOW PROCEDURE STATUS WHERE Db = 'shop' AND Name = 'q'", {1, 6}),
              "q,INVOKER")
        << when;
    for (const char* name : {"peek", "peek2", "q"}) {
      const std::string text =
          Answer(admin, std::string("SHOW CREATE PROCEDURE shop.") + name, {2});
      EXPECT_NE(text.find("SQL SECURITY INVOKER"), std::string::npos) << when << ": " << text;
      EXPECT_EQ(text.find("SQL SECURITY DEFINER"), std::string::npos) << when << ": " << text;
    }
  };
  check("before the dump");

  const std::string dir = server_->directory();
  const std::string file = dir + "/shop.sql";
  const std::string password = server_->options().root_password;
  const std::string command = "'" + dump_tool + "' --no-defaults -h127.0.0.1 -P" +
                              std::to_string(server_->port()) + " -uroot -p" + password +
                              " --routines --skip-triggers --skip-events --databases shop";
  auto dump = ChildProcess::Spawn({{"/bin/sh", "-c", command}, dir, file, dir + "/dump.err"});
  ASSERT_OK(dump);
  auto ended = dump->WaitFor(std::chrono::seconds(120));
  ASSERT_TRUE(ended.has_value());
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream err_in(dir + "/dump.err");
  const std::string err((std::istreambuf_iterator<char>(err_in)),
                        std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("CREATE DEFINER"), std::string::npos) << text << err;
  // Each routine (q, f, peek, peek2) says how it runs; the view keeps its
  // own DEFINER security.
  size_t invoker = 0;
  for (size_t at = 0; (at = text.find("SQL SECURITY INVOKER", at)) != std::string::npos; ++at) {
    ++invoker;
  }
  EXPECT_EQ(invoker, 4u) << text;

  ASSERT_OK(root.Execute("DROP DATABASE shop"));
  const std::string load = "mariadb --no-defaults -h127.0.0.1 -P" +
                           std::to_string(server_->port()) + " -uroot -p" + password + " < '" +
                           file + "'";
  auto loader =
      ChildProcess::Spawn({{"/bin/sh", "-c", load}, dir, dir + "/load.out", dir + "/load.err"});
  ASSERT_OK(loader);
  auto loaded = loader->WaitFor(std::chrono::seconds(120));
  ASSERT_TRUE(loaded.has_value());
  std::ifstream load_err(dir + "/load.err");
  const std::string load_text((std::istreambuf_iterator<char>(load_err)),
                              std::istreambuf_iterator<char>());
  EXPECT_EQ(load_text.find("ERROR"), std::string::npos) << load_text;
  check("after the dump was loaded");
}

}  // namespace
}  // namespace brenvik::e2e
