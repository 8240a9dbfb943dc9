#include "protocol/conn.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/packet.h"

namespace brenvik::protocol {
namespace {

// A Conn on one end of a socket pair; the test plays the client on the other.
class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn_ = std::make_unique<Conn>(platform::Socket(fds[0]), 7);
    peer_ = fds[1];
  }
  void TearDown() override { ::close(peer_); }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  static std::string Frame(std::string_view payload, uint8_t seq) {
    std::string out;
    AppendUint24(out, static_cast<uint32_t>(payload.size()));
    AppendUint8(out, seq);
    out.append(payload);
    return out;
  }
  // Reads one frame the Conn wrote: (sequence, payload).
  std::pair<int, std::string> Receive() {
    unsigned char h[4];
    ReadAll(reinterpret_cast<char*>(h), 4);
    size_t n = h[0] | (h[1] << 8) | (h[2] << 16);
    std::string payload(n, '\0');
    ReadAll(payload.data(), n);
    return {h[3], payload};
  }
  void ReadAll(char* out, size_t n) {
    while (n > 0) {
      ssize_t got = ::read(peer_, out, n);
      ASSERT_GT(got, 0);
      out += got;
      n -= static_cast<size_t>(got);
    }
  }

  std::unique_ptr<Conn> conn_;
  int peer_ = -1;
};

TEST_F(ConnTest, RepliesAreNumberedOnFromTheCommand) {
  Send(Frame("\x03select", 0));
  auto p = conn_->ReadPacket();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->data, "\x03select");

  ResultSet rs;
  ColumnDefinition column;
  column.name = "a";
  rs.columns.push_back(column);
  rs.rows.push_back({Value{kTypeVarString, "1", false}});
  rs.rows.push_back({Value{kTypeVarString, "", true}});
  ASSERT_TRUE(conn_->WriteResultSet(rs).ok());
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 6; ++i) got.push_back(Receive());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i].first, i + 1);
  EXPECT_EQ(got[0].second, "\x01");
  // A new connection is in autocommit mode: both EOFs say so.
  EXPECT_EQ(got[2].second, std::string("\xFE\0\0\x02\0", 5));
  EXPECT_EQ(got[3].second, "\x01\x31");
  EXPECT_EQ(got[4].second, "\xFB");
  EXPECT_EQ(got[5].second, std::string("\xFE\0\0\x02\0", 5));
}

TEST_F(ConnTest, BufferedPacketsLeaveTogetherWithTheNextFlushingWrite) {
  ASSERT_TRUE(conn_->BufferPacket("one").ok());
  ASSERT_TRUE(conn_->BufferPacket("two").ok());
  ASSERT_TRUE(conn_->BufferEOF().ok());
  // Nothing is on the socket yet.
  char byte = 0;
  EXPECT_EQ(::recv(peer_, &byte, 1, MSG_DONTWAIT), -1);
  ASSERT_TRUE(conn_->WriteEOF().ok());
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 4; ++i) got.push_back(Receive());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].first, i);
  EXPECT_EQ(got[0].second, "one");
  EXPECT_EQ(got[1].second, "two");
  EXPECT_EQ(got[2].second, std::string("\xFE\0\0\x02\0", 5));
  EXPECT_EQ(got[3].second, got[2].second);
}

TEST_F(ConnTest, JoinsContinuationFrames) {
  std::string big(kMaxPacketSize, 'a');
  std::thread writer([&] {
    Send(Frame(big, 0));
    Send(Frame("tail", 1));
  });
  auto p = conn_->ReadPacket();
  writer.join();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->data.size(), kMaxPacketSize + 4);
  EXPECT_EQ(p->data.substr(kMaxPacketSize), "tail");
  EXPECT_EQ(conn_->sequence(), 2);
}

TEST_F(ConnTest, SplitsLongRepliesIntoFrames) {
  std::string big(kMaxPacketSize + 10, 'b');
  std::thread writer([&] { ASSERT_TRUE(conn_->WritePacket(big).ok()); });
  auto first = Receive();
  auto second = Receive();
  writer.join();
  EXPECT_EQ(first.first, 0);
  EXPECT_EQ(first.second.size(), kMaxPacketSize);
  EXPECT_EQ(second.first, 1);
  EXPECT_EQ(second.second, std::string(10, 'b'));
}

TEST_F(ConnTest, ShortFrameOrClosedPeerFailsTheRead) {
  Send(std::string("\x10\x00\x00\x00" "abc", 7));  // header promises 16 bytes
  ::shutdown(peer_, SHUT_WR);
  auto p = conn_->ReadPacket();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), common::ErrorKind::kIo);
}

TEST_F(ConnTest, CloseFromAnotherTaskEndsABlockedRead) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    conn_->Close();
  });
  auto p = conn_->ReadPacket();
  closer.join();
  EXPECT_FALSE(p.has_value());
}

// A client that stops reading fails a write after net_write_timeout. Part of
// a packet may be out by then, so nothing may follow it: a later reply (the
// ERR the session would send) fails too and sends nothing, even once the
// client reads again and there is room.
TEST_F(ConnTest, AfterAFailedWriteNothingMoreIsSent) {
  conn_->SetWriteTimeout(std::chrono::milliseconds(100));
  const std::string big(8 << 20, 'x');  // beyond any socket buffer
  EXPECT_FALSE(conn_->WritePacket(big).ok());
  // Drain what reached the socket; the peer sees a cut packet and no more.
  std::vector<char> buf(1 << 16);
  size_t drained = 0;
  for (;;) {
    ::timeval tv{0, 200000};
    ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    ssize_t got = ::read(peer_, buf.data(), buf.size());
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
  EXPECT_LT(drained, big.size() + 4);
  EXPECT_FALSE(conn_->WriteErr(1105, "HY000", "late").ok());
  EXPECT_FALSE(conn_->WriteOK(0, 0).ok());
  ::timeval tv{0, 200000};
  ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  EXPECT_LE(::read(peer_, buf.data(), buf.size()), 0);
}

}  // namespace
}  // namespace brenvik::protocol
