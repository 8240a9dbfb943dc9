// Renaming a table takes ALTER and DROP on the old table and CREATE and
// INSERT on the new name, for RENAME TABLE and ALTER TABLE ... RENAME TO.
#include <gtest/gtest.h>

#include "auth/auth_manager.h"
#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

// Each account is tested over its own connection with shop as the default database, so the
// unqualified t, t2 and t3 all resolve there.
TEST(RenamePrivilegesTest, AlterAloneDoesNotMoveATable) {
  auto created = TestServer::Create();
  ASSERT_OK(created);
  std::unique_ptr<TestServer> server = std::move(*created);
  {
    // The accounts are written straight into the data directory before Launch, and this block ends
    // the manager's lifetime before the server starts.
    auto accounts = auth::AuthManager::Open(server->data_dir() + "/auth", "vemq");
    ASSERT_OK(accounts);
    ASSERT_OK((*accounts)->CreateUser("alter_only", "pw", "%", 0));
    // A grant on the whole database also covers names that do not exist yet, such as t2.
    ASSERT_OK((*accounts)->GrantPrivilege("alter_only", "%", auth::kLevelDatabase, "shop", "", "",
                                          auth::kPrivilegeAlter | auth::kPrivilegeSelect));
    ASSERT_OK((*accounts)->CreateUser("mover", "pw", "%", 0));
    ASSERT_OK((*accounts)->GrantPrivilege(
        "mover", "%", auth::kLevelDatabase, "shop", "", "",
        auth::kPrivilegeAlter | auth::kPrivilegeDrop | auth::kPrivilegeCreate |
            auth::kPrivilegeInsert | auth::kPrivilegeSelect));
  }
  ASSERT_OK(server->Launch());
  {
    ASSERT_OK_AND_ASSIGN(Connection root, server->Connect());
    ASSERT_OK(root.Execute("CREATE DATABASE shop"));
    ASSERT_OK(root.Execute("CREATE TABLE shop.t (a INT)"));
    ASSERT_OK(root.Execute("INSERT INTO shop.t VALUES (1)"));
  }
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server->Connect("alter_only", "pw", "shop"));
    EXPECT_TRUE(FailsWith(c.Execute("RENAME TABLE t TO t2"), 1142));
    EXPECT_TRUE(FailsWith(c.Execute("ALTER TABLE t RENAME TO t2"), 1142));
    // Succeeds only if ALTER itself works and both refused renames left the table under its old
    // name.
    EXPECT_OK(c.Execute("ALTER TABLE t ADD COLUMN b INT"));
    EXPECT_OK(c.Execute("SELECT a, b FROM t"));
  }
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server->Connect("mover", "pw", "shop"));
    EXPECT_OK(c.Execute("RENAME TABLE t TO t2"));
    // Builds on the rename before it: t became t2 and now t3, where root's single row must still
    // be found.
    EXPECT_OK(c.Execute("ALTER TABLE t2 RENAME TO t3"));
    ASSERT_OK_AND_ASSIGN(StatementResult r, c.Query("SELECT a FROM t3"));
    EXPECT_EQ(r.rows.size(), 1u);
  }
  // EXPECT is used from here on because a failing ASSERT would return before the KeepDirectory
  // call.
  auto code = server->Stop();
  EXPECT_OK(code);
  if (code) {
    EXPECT_EQ(*code, 0) << server->StderrTail();
  }
  if (::testing::Test::HasFailure()) server->KeepDirectory(true);
}

}  // namespace
}  // namespace brenvik::e2e
