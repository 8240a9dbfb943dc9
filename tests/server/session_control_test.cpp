// What another session's KILL does to a session's control block: a KILL
// QUERY marks only a running statement, and a killed connection stays
// marked.
#include "server/session_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/socket.h"
#include "protocol/conn.h"

namespace brenvik::server {
namespace {

class SessionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn_.emplace(platform::Socket(fds[0]), 1);
    peer_ = platform::Socket(fds[1]);
    control_.emplace(*conn_);
  }
  void TearDown() override {
    if (control_) control_->Detach();
  }

  bool Killed() const { return control_->query_killed_flag().load(); }

  std::optional<protocol::Conn> conn_;
  platform::Socket peer_;
  std::optional<SessionControl> control_;
};

TEST_F(SessionControlTest, KillQueryMarksOnlyARunningStatement) {
  // Between statements: ignored, so the next statement runs.
  control_->KillQuery();
  EXPECT_FALSE(Killed());
  {
    RunningStatement running(*control_);
    EXPECT_FALSE(Killed());
    control_->KillQuery();
    EXPECT_TRUE(Killed());
  }
  // A mark left when the statement ended does not reach the next one.
  {
    RunningStatement next(*control_);
    EXPECT_FALSE(Killed());
  }
  control_->KillQuery();
  RunningStatement after(*control_);
  EXPECT_FALSE(Killed());
}

TEST_F(SessionControlTest, AKilledConnectionStaysMarked) {
  control_->KillConnection();
  EXPECT_TRUE(control_->connection_killed());
  RunningStatement running(*control_);
  EXPECT_TRUE(Killed());
  // After Detach a KILL finds no connection to close and does no harm.
  control_->Detach();
  control_->KillConnection();
  control_->KillQuery();
}

}  // namespace
}  // namespace brenvik::server
