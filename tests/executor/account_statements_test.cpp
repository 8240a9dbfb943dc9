// The executor's account statements: what each writes to the binary log
// (stored password forms and hosts, never a clear password), the stored
// form accepted back, and who may change which password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/default_auth_manager.h"
#include "binlog/binlog_manager.h"
#include "binlog/binlog_test_util.h"
#include "config/config.h"
#include "metadata/catalog.h"
#include "platform/fs.h"
#include "sql/executor/executor.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::executor {
namespace {

using common::ErrorKind;

// The registry, the catalog and the binary log are process-wide, so one
// set serves the suite; each test uses account names of its own.
class AccountStatementsTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Config and catalog get the same data directory, and the log
  // goes to a sibling directory that Logged() later lists. An ASSERT here returns from this
  // function only.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/brenvik-acct-exec-XXXXXX";
    // mkdtemp overwrites the X's in place, so the template has to be a writable array, and the
    // path is copied only after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    config::Config cfg = config::DefaultConfig();
    cfg.data_dir = *dir_ + "/data";
    config::SetConfig(cfg);
    metadata::CatalogOptions options;
    options.data_dir = *dir_ + "/data";
    metadata::SetGlobalCatalog(metadata::NewCatalog(options));
    binlog::BinlogConfig log;
    log.log_dir = *dir_ + "/binlog";
    auto made = binlog::NewBinlogManager(log);
    ASSERT_TRUE(made.has_value()) << made.error().ToString();
    binlog_ = new std::shared_ptr<binlog::BinlogManager>(std::move(*made));
  }
  // dir_ is still read by RemoveAll, so it is deleted last. Deleting binlog_ drops only this
  // suite's reference to the manager.
  static void TearDownTestSuite() {
    (void)platform::RemoveAll(*dir_);
    delete binlog_;
    delete dir_;
  }

  // gtest builds a new fixture for each test, so exec_ starts fresh and a database chosen in one
  // test does not carry into the next.
  void SetUp() override { exec_.SetUser("root", "127.0.0.1"); }

  // Parse errors and execution errors come back through the same Status, so a test can compare
  // kind() without knowing which stage refused the statement.
  static common::Status Run(Executor& exec, std::string_view sql) {
    auto tree = parser::ParseSQL(sql);
    if (!tree.has_value()) return tree.error();
    auto result = exec.Execute(**tree);
    return result.has_value() ? common::Status::OK() : result.error();
  }
  common::Status Run(std::string_view sql) { return Run(exec_, sql); }

  // The query events logged so far, oldest first.
  static std::vector<std::string> Logged() {
    // Reads the log files again on each call, so the result includes statements of earlier tests
    // and of other executors on the same log. Tests therefore compare the last entry or a count
    // taken before.
    std::vector<std::string> out;
    auto names = platform::ListDir(*dir_ + "/binlog");
    if (!names) return out;
    for (const std::string& name : *names) {
      for (const auto& e : binlog::testing::ReadEvents(*dir_ + "/binlog/" + name)) {
        if (e.header.type == binlog::testing::TypeOf(binlog::BinlogEventType::kQuery)) {
          out.push_back(e.payload);
        }
      }
    }
    return out;
  }
  static std::string LastLogged() {
    auto all = Logged();
    return all.empty() ? "" : all.back();
  }
  // Encodes both hashes the registry holds now, so the result changes with each password change. A
  // missing account and an unavailable registry give the same answer.
  static std::string Stored(const std::string& user, const std::string& host) {
    auto registry = auth::DefaultAuthManager();
    if (!registry) return "";
    auto u = (*registry)->FindUser(user, host);
    return u ? auth::EncodeStoredPassword({u->password_hash, u->native_password_hash}) : "";
  }

  static std::string* dir_;
  static std::shared_ptr<binlog::BinlogManager>* binlog_;
  // Initialised when the fixture object is built, which is after SetUpTestSuite has filled
  // binlog_.
  Executor exec_{*binlog_};
};

std::string* AccountStatementsTest::dir_ = nullptr;
std::shared_ptr<binlog::BinlogManager>* AccountStatementsTest::binlog_ = nullptr;

TEST_F(AccountStatementsTest, LogTextsCarryStoredFormsAndHosts) {
  // The GRANT and REVOKE cases name a bare table; this database is what turns items into
  // shop.items in the log.
  exec_.SetDatabase("shop");
  struct Case {
    const char* sql;
    std::function<std::string()> logged;  // built after the statement ran
  };
  // The cases depend on their order: the first creates lt1 and lt2, the third gives lt2 a
  // password, the sixth renames it to lt3 and the last drops it. A host left out is logged as '%'.
  const Case cases[] = {
      {"CREATE USER IF NOT EXISTS lt1 IDENTIFIED BY 'pw1', lt2@localhost",
       [] {
         // lt2 has no password clause, and none is added to the logged text.
         return "CREATE USER IF NOT EXISTS 'lt1'@'%' IDENTIFIED BY PASSWORD '" +
                Stored("lt1", "%") + "', 'lt2'@'localhost'";
       }},
      {"ALTER USER lt1 IDENTIFIED BY 'pw2'",
       [] { return "ALTER USER 'lt1'@'%' IDENTIFIED BY PASSWORD '" + Stored("lt1", "%") + "'"; }},
      {"SET PASSWORD FOR lt2@localhost = 'pw3'",
       [] {
         // SET PASSWORD is logged as an ALTER USER carrying the stored form.
         return "ALTER USER 'lt2'@'localhost' IDENTIFIED BY PASSWORD '" +
                Stored("lt2", "localhost") + "'";
       }},
      {"GRANT SELECT, INSERT ON items TO lt1 WITH GRANT OPTION",
       [] {
         return std::string("GRANT SELECT, INSERT ON shop.items TO 'lt1'@'%' WITH GRANT OPTION");
       }},
      {"REVOKE INSERT ON items FROM lt1",
       [] { return std::string("REVOKE INSERT ON shop.items FROM 'lt1'@'%'"); }},
      {"RENAME USER lt2@localhost TO lt3",
       [] { return std::string("RENAME USER 'lt2'@'localhost' TO 'lt3'@'%'"); }},
      {"DROP USER IF EXISTS lt3, nobody",
       [] { return std::string("DROP USER IF EXISTS 'lt3'@'%', 'nobody'@'%'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // ASSERT rather than EXPECT, because later cases need the accounts this one leaves.
    ASSERT_TRUE(Run(c.sql).ok());
    EXPECT_EQ(LastLogged(), c.logged());
  }
  // A failed statement is not logged.
  const size_t before = Logged().size();
  // lt1 still exists here, as only lt2, renamed to lt3, was dropped.
  EXPECT_EQ(Run("CREATE USER lt1 IDENTIFIED BY 'pw4'").kind(), ErrorKind::kAccountOperationFailed);
  EXPECT_EQ(Run("GRANT SELECT ON *.* TO nobody").kind(), ErrorKind::kNoMatchingAccount);
  EXPECT_EQ(Logged().size(), before);
  // Every clear password in this test starts with "pw", so one search covers them all, including
  // the one in the refused CREATE USER.
  for (const std::string& text : Logged()) EXPECT_EQ(text.find("pw"), std::string::npos) << text;
}

TEST_F(AccountStatementsTest, StoredFormIsFiledAsGiven) {
  auto forms = auth::MakePasswordForms("hidden", {});
  ASSERT_TRUE(forms.has_value());
  // The form is made outside the executor, so finding it unchanged in the registry shows that it
  // was not hashed a second time.
  const std::string form = auth::EncodeStoredPassword(*forms);
  ASSERT_TRUE(Run("CREATE USER hf1 IDENTIFIED BY PASSWORD '" + form + "'").ok());
  EXPECT_EQ(Stored("hf1", "%"), form);
  EXPECT_EQ(LastLogged(), "CREATE USER 'hf1'@'%' IDENTIFIED BY PASSWORD '" + form + "'");

  EXPECT_EQ(Run("CREATE USER hf2 IDENTIFIED BY PASSWORD 'hidden'").kind(),
            ErrorKind::kPasswordHashFormat);
  // One character short, so it no longer has the stored format.
  EXPECT_EQ(Run("ALTER USER hf1 IDENTIFIED BY PASSWORD '" + form.substr(1) + "'").kind(),
            ErrorKind::kPasswordHashFormat);
  // Neither refused statement had an effect: hf2 was not created and hf1 keeps its form.
  EXPECT_EQ(Stored("hf2", "%"), "");
  EXPECT_EQ(Stored("hf1", "%"), form);
}

TEST_F(AccountStatementsTest, WhoMayChangeWhichPassword) {
  ASSERT_TRUE(Run("CREATE USER sp1 IDENTIFIED BY 'a', sp2 IDENTIFIED BY 'b'").ok());
  // A second session on the same log, so LastLogged() sees its statements too.
  Executor sp1(*binlog_);
  sp1.SetUser("sp1", "10.0.0.1");  // logged in through the account sp1@%
  const std::string sp2_before = Stored("sp2", "%");

  ASSERT_TRUE(Run(sp1, "SET PASSWORD = 'a2'").ok());
  EXPECT_EQ(LastLogged(),
            "ALTER USER 'sp1'@'%' IDENTIFIED BY PASSWORD '" + Stored("sp1", "%") + "'");
  // Naming one's own account explicitly counts as changing one's own password.
  ASSERT_TRUE(Run(sp1, "SET PASSWORD FOR sp1@'%' = 'a3'").ok());
  // Another account's password is a change of mysql's rows.
  EXPECT_EQ(Run(sp1, "SET PASSWORD FOR sp2 = 'x'").kind(), ErrorKind::kDbAccessDenied);
  EXPECT_EQ(Run(sp1, "SET PASSWORD FOR root = 'x'").kind(), ErrorKind::kDbAccessDenied);
  // ALTER USER is refused even for the session's own account, and with a different error kind than
  // SET PASSWORD.
  EXPECT_EQ(Run(sp1, "ALTER USER sp1 IDENTIFIED BY 'x'").kind(), ErrorKind::kSpecificAccessDenied);
  EXPECT_EQ(Stored("sp2", "%"), sp2_before);

  // The session's own account gone: nothing to change.
  ASSERT_TRUE(Run("DROP USER sp1").ok());
  // The sp1 session is still open, but its account is looked up when the statement runs.
  EXPECT_EQ(Run(sp1, "SET PASSWORD = 'a4'").kind(), ErrorKind::kNoMatchingAccount);
  // SetUser is not called on this executor, so it has no account to change.
  Executor nobody(*binlog_);
  EXPECT_EQ(Run(nobody, "SET PASSWORD = 'a5'").kind(), ErrorKind::kNoMatchingAccount);

  // A password inside a list of other assignments is refused, not ignored.
  EXPECT_EQ(Run("SET @x = 1, PASSWORD = 'y'").kind(), ErrorKind::kUnsupported);
}

}  // namespace
}  // namespace brenvik::sql::executor
