// The stop request the row loops and lock waits poll, and the socket probe
// that finds a client gone.
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/error_kind.h"
#include "platform/socket.h"

namespace brenvik::platform {
namespace {

TEST(InterruptTest, AStopLastsOneStatementAnEndEveryLaterOne) {
  Interrupt i;
  EXPECT_FALSE(i.Poll());
  EXPECT_TRUE(i.Check().ok());
  i.RequestStop();
  EXPECT_TRUE(i.Poll());
  common::Status st = i.Check();
  EXPECT_EQ(st.kind(), common::ErrorKind::kQueryInterrupted);
  EXPECT_EQ(st.message(), "Query execution was interrupted");
  EXPECT_FALSE(i.ending());
  i.ClearStop();  // the next statement
  EXPECT_FALSE(i.Poll());

  i.RequestEnd();
  EXPECT_TRUE(i.ending());
  i.ClearStop();
  EXPECT_TRUE(i.Poll());
  EXPECT_TRUE(i.PollNow());
}

TEST(InterruptTest, TheProbeIsAskedRarelyAndAClientGoneEndsTheSession) {
  std::atomic<int> asked{0};
  std::atomic<bool> gone{false};
  Interrupt i([&] {
    ++asked;
    return gone.load();
  });
  // Many polls within one probe interval ask the probe at most once.
  for (int n = 0; n < 100'000; ++n) ASSERT_FALSE(i.Poll());
  EXPECT_LE(asked.load(), 2);
  gone = true;
  // Within about the interval the probe is asked again and the stop holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    stopped = i.Poll();
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(i.ending());
  i.ClearStop();
  EXPECT_TRUE(i.Poll());
}

TEST(InterruptTest, WaitingShowsTheStateForItsLifeAndNullIsHarmless) {
  Interrupt i;
  EXPECT_EQ(i.wait_state(), nullptr);
  {
    Interrupt::Waiting outer(&i, "outer");
    EXPECT_STREQ(i.wait_state(), "outer");
    {
      Interrupt::Waiting inner(&i, "inner");
      EXPECT_STREQ(i.wait_state(), "inner");
    }
    EXPECT_STREQ(i.wait_state(), "outer");
  }
  EXPECT_EQ(i.wait_state(), nullptr);
  Interrupt::Waiting none(nullptr, "ignored");
}

TEST(SocketPeerClosedTest, UnreadBytesAreNoCloseButAClosedPeerIs) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Socket mine(fds[0]);
  Socket peer(fds[1]);
  EXPECT_FALSE(mine.PeerClosed());
  ASSERT_TRUE(peer.WriteAll("next command").ok());
  EXPECT_FALSE(mine.PeerClosed());
  peer.Close();
  EXPECT_TRUE(mine.PeerClosed());
  // Nothing was read by the probe.
  char buf[32];
  auto n = mine.Read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "next command");
}

}  // namespace
}  // namespace brenvik::platform
