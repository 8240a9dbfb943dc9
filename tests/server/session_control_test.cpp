// What another session's KILL does to a session's control block: a KILL
// QUERY marks only a running statement, and a killed connection stays
// marked; what the process list reads of it; a client gone.
#include "server/session_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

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

  bool Killed() { return control_->interrupt().stop_requested(); }

  std::optional<protocol::Conn> conn_;
  platform::Socket peer_;
  std::optional<SessionControl> control_;
};

TEST_F(SessionControlTest, KillQueryMarksOnlyARunningStatement) {
  // Between statements: ignored, so the next statement runs.
  control_->KillQuery();
  EXPECT_FALSE(Killed());
  {
    RunningStatement running(*control_, "SELECT 1");
    EXPECT_FALSE(Killed());
    control_->KillQuery();
    EXPECT_TRUE(Killed());
  }
  // A mark left when the statement ended does not reach the next one.
  {
    RunningStatement next(*control_, "SELECT 2");
    EXPECT_FALSE(Killed());
  }
  control_->KillQuery();
  RunningStatement after(*control_, "SELECT 3");
  EXPECT_FALSE(Killed());
}

TEST_F(SessionControlTest, AKilledConnectionStaysMarked) {
  control_->KillConnection();
  EXPECT_TRUE(control_->connection_killed());
  RunningStatement running(*control_, "SELECT 1");
  EXPECT_TRUE(Killed());
  // After Detach a KILL finds no connection to close and does no harm.
  control_->Detach();
  control_->KillConnection();
  control_->KillQuery();
}

TEST_F(SessionControlTest, ActivityShowsTheOutermostRunningStatement) {
  control_->SetDatabase("shop");
  SessionActivity idle = control_->Activity();
  EXPECT_EQ(idle.command, "Sleep");
  EXPECT_EQ(idle.state, "");
  EXPECT_FALSE(idle.info.has_value());
  EXPECT_EQ(idle.db, "shop");
  {
    RunningStatement outer(*control_, "EXECUTE s", "Execute");
    {
      // A statement run inside another changes nothing.
      RunningStatement inner(*control_, "SHOW TABLES");
      SessionActivity a = control_->Activity();
      EXPECT_EQ(a.command, "Execute");
      EXPECT_EQ(a.info, "EXECUTE s");
    }
    SessionActivity a = control_->Activity();
    EXPECT_EQ(a.command, "Execute");
    EXPECT_EQ(a.state, "executing");
    EXPECT_GE(a.since, idle.since);
    // A KILL QUERY after the inner statement ended still reaches the outer.
    control_->KillQuery();
    EXPECT_TRUE(Killed());
    platform::Interrupt::Waiting waiting(&control_->interrupt(), "Waiting for table metadata lock");
    EXPECT_EQ(control_->Activity().state, "Waiting for table metadata lock");
  }
  EXPECT_EQ(control_->Activity().command, "Sleep");
  EXPECT_FALSE(control_->Activity().info.has_value());
}

TEST_F(SessionControlTest, AClientThatClosedItsSideEndsTheSession) {
  RunningStatement running(*control_, "SELECT 1");
  platform::Interrupt& interrupt = control_->interrupt();
  EXPECT_FALSE(interrupt.PollNow());
  peer_.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!interrupt.PollNow() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(interrupt.PollNow());
  EXPECT_TRUE(control_->connection_killed());
}

}  // namespace
}  // namespace brenvik::server
