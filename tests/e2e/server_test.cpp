// The fixture against the real server: logging in, stopping, restarting and
// crashing, as every end-to-end test relies on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;

class FixtureServerTest : public ServerTest {};

TEST_F(FixtureServerTest, FirstClientIsConnectionOneAndLogsIn) {
  // Waiting for the server opened no connection, so ids start at 1.
  ASSERT_OK_AND_ASSIGN(Connection first, server_->Connect());
  EXPECT_EQ(first.thread_id(), 1u);
  EXPECT_OK(first.Ping());
  ASSERT_OK_AND_ASSIGN(Connection second, server_->Connect());
  EXPECT_EQ(second.thread_id(), 2u);
  EXPECT_TRUE(FailsWith(server_->Connect("root", "not the password"), 1045));
  EXPECT_THAT(server_->Stdout(), HasSubstr("Server started successfully\n"));
}

TEST_F(FixtureServerTest, StopsWithStatusZeroWhileSessionsAreOpen) {
  ASSERT_OK_AND_ASSIGN(Connection a, server_->Connect());
  ASSERT_OK_AND_ASSIGN(Connection b, server_->Connect());
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  EXPECT_EQ(code, 0) << server_->StderrTail();
  auto lost = a.Ping();
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().IsConnectionLost()) << lost.error().ToString();
}

TEST_F(FixtureServerTest, RestartAndKillStartAFreshProcessOnTheSameData) {
  std::string data_dir = server_->data_dir();
  ASSERT_OK_AND_ASSIGN(Connection before, server_->Connect());
  ASSERT_OK(server_->Restart());
  EXPECT_EQ(server_->data_dir(), data_dir);
  ASSERT_OK_AND_ASSIGN(Connection after_restart, server_->Connect());
  EXPECT_EQ(after_restart.thread_id(), 1u);  // a new process counts from 1
  EXPECT_FALSE(before.Ping().has_value());

  ASSERT_OK(server_->Kill());
  EXPECT_FALSE(server_->running());
  EXPECT_FALSE(after_restart.Ping().has_value());
  ASSERT_OK(server_->Launch());
  ASSERT_OK_AND_ASSIGN(Connection after_kill, server_->Connect());
  EXPECT_OK(after_kill.Ping());
}

}  // namespace
}  // namespace brenvik::e2e
