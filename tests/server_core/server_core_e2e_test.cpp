// The server core against the real binary: the connection phase byte by
// byte, the command loop, concurrency, stopping and start-up failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "e2e/e2e_test_util.h"
#include "protocol/packet.h"
#include "server_core/raw_client.h"

namespace brenvik::e2e {
namespace {

using ::brenvik::testing::RawClient;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint8_t kOk = 0x00, kErr = 0xFF;

uint16_t ErrCode(const RawClient::Frame& f) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f.payload[1]) |
                               (static_cast<uint8_t>(f.payload[2]) << 8));
}

class ServerCoreTest : public ServerTest {
 protected:
  RawClient LoggedIn() {
    auto client = RawClient::Connect(server_->port());
    EXPECT_OK(client);
    auto reply = client->Login("root", "vemq");
    EXPECT_OK(reply);
    EXPECT_EQ(static_cast<uint8_t>(reply->payload[0]), kOk);
    return std::move(*client);
  }
};

TEST_F(ServerCoreTest, GreetingAndLoginPacketsHaveTheirExactLayout) {
  ASSERT_OK_AND_ASSIGN(RawClient client, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(auto reply, client.Login("root", "vemq"));
  const std::string& g = client.greeting();
  ASSERT_EQ(g.size(), 59u);
  EXPECT_EQ(g.substr(0, 19), std::string("\x0a" "5.7.0-brenvik\0\x01\0\0\0", 19));
  EXPECT_EQ(g.substr(27, 9), std::string("\0\x9f\xa7\x2e\x02\0\x80\0\x15", 9));
  EXPECT_EQ(g.substr(36), std::string(23, '\0'));  // reserved, then the 12 zero challenge bytes
  // The login's OK carries sequence 2, zero counts and the autocommit status.
  EXPECT_EQ(reply.sequence, 2);
  EXPECT_EQ(reply.payload, std::string("\0\0\0\x02\0\0\0", 7));
}

TEST_F(ServerCoreTest, LoginIsCheckedAgainstTheStoredPassword) {
  ASSERT_OK_AND_ASSIGN(Connection ok, server_->Connect("root", "vemq"));
  EXPECT_OK(ok.Ping());
  EXPECT_TRUE(FailsWith(server_->Connect("root", "wrong"), 1045));
  EXPECT_TRUE(FailsWith(server_->Connect("root", ""), 1045));
  EXPECT_TRUE(FailsWith(server_->Connect("nobody", "vemq"), 1045));

  ASSERT_OK_AND_ASSIGN(RawClient raw, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(auto refused, raw.Login("root", "wrong"));
  EXPECT_EQ(refused.sequence, 2);
  EXPECT_EQ(ErrCode(refused), 1045);
  EXPECT_EQ(refused.payload.substr(3, 6), "#28000");
  EXPECT_TRUE(raw.PeerClosed());
}

TEST_F(ServerCoreTest, CommandLoopAnswersEachCommandKind) {
  RawClient c = LoggedIn();
  ASSERT_OK_AND_ASSIGN(auto ping, c.Command(14));
  EXPECT_EQ(ping.sequence, 1);
  EXPECT_EQ(ping.payload, std::string("\0\0\0\x02\0\0\0", 7));

  ASSERT_OK_AND_ASSIGN(auto no_db, c.Command(4, std::string("t1\0", 3)));
  EXPECT_EQ(ErrCode(no_db), 1046);

  ASSERT_OK_AND_ASSIGN(auto init_unknown, c.Command(2, "nosuch"));
  EXPECT_EQ(ErrCode(init_unknown), 1049);
  ASSERT_OK_AND_ASSIGN(auto created, c.Command(3, "CREATE DATABASE d"));
  ASSERT_EQ(static_cast<uint8_t>(created.payload[0]), kOk) << created.payload;
  ASSERT_OK_AND_ASSIGN(auto table, c.Command(3,
      "CREATE TABLE d.t1 (id INT NOT NULL PRIMARY KEY AUTO_INCREMENT, name varchar(20))"));
  ASSERT_EQ(static_cast<uint8_t>(table.payload[0]), kOk) << table.payload;
  ASSERT_OK_AND_ASSIGN(auto init, c.Command(2, "d"));
  EXPECT_EQ(static_cast<uint8_t>(init.payload[0]), kOk);
  ASSERT_OK_AND_ASSIGN(auto empty_name, c.Command(4, ""));
  EXPECT_EQ(ErrCode(empty_name), 1046);  // an empty name reads as no database
  ASSERT_OK_AND_ASSIGN(auto missing, c.Command(4, "nosuch"));
  EXPECT_EQ(ErrCode(missing), 1146);
  EXPECT_THAT(missing.payload, HasSubstr("Table 'd.nosuch' doesn't exist"));

  // The field list: one definition per column, numbered on from the
  // command, then EOF; no column count and no EOF before the definitions.
  ASSERT_OK_AND_ASSIGN(auto id_def, c.Command(4, std::string("`t1`\0%", 6)));
  EXPECT_EQ(id_def.sequence, 1);
  protocol::PayloadReader def(id_def.payload);
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.emplace_back(*def.ReadStringLengthEncoded());
  EXPECT_EQ(texts, (std::vector<std::string>{"def", "d", "t1", "t1", "id", "id"}));
  EXPECT_EQ(*def.ReadUint8(), 0x0C);
  // A text column in the character set of the client's handshake (33,
  // utf8mb3_general_ci); INT too, as the definitions of this list do.
  EXPECT_EQ(*def.ReadUint16(), 33);
  EXPECT_EQ(*def.ReadUint32(), 11u);   // INT's default length
  EXPECT_EQ(*def.ReadUint8(), 3);      // LONG
  EXPECT_EQ(*def.ReadUint16(), 515);   // NOT NULL | PRIMARY KEY | AUTO_INCREMENT
  ASSERT_OK_AND_ASSIGN(auto name_def, c.ReadFrame());
  EXPECT_EQ(name_def.sequence, 2);
  EXPECT_THAT(name_def.payload, HasSubstr("name"));
  ASSERT_OK_AND_ASSIGN(auto eof, c.ReadFrame());
  EXPECT_EQ(eof.sequence, 3);
  EXPECT_EQ(static_cast<uint8_t>(eof.payload[0]), 0xFE);

  ASSERT_OK_AND_ASSIGN(auto stats, c.Command(9));
  EXPECT_EQ(static_cast<uint8_t>(stats.payload[0]), kErr);
  EXPECT_EQ(ErrCode(stats), 1047);
  EXPECT_EQ(stats.payload.substr(3), "#08S01Unknown command: 9");

  // Commands without a reply: close-statement, send-long-data and an empty
  // packet. The next ping's reply is the first thing that comes back.
  ASSERT_OK(c.WriteFrame(std::string("\x19\x01\0\0\0", 5), 0));
  ASSERT_OK(c.WriteFrame(std::string("\x18\x01\0\0\0\0\0x", 8), 0));
  ASSERT_OK(c.WriteFrame("", 0));
  ASSERT_OK_AND_ASSIGN(auto after, c.Command(14));
  EXPECT_EQ(after.payload, std::string("\0\0\0\x02\0\0\0", 7));
  ASSERT_OK_AND_ASSIGN(auto reset, c.Command(26, std::string("\x01\0\0\0", 4)));
  EXPECT_EQ(ErrCode(reset), 1243);  // no statement 1 was prepared

  ASSERT_OK_AND_ASSIGN(auto empty_query, c.Command(3, "  "));
  EXPECT_EQ(ErrCode(empty_query), 1065);

  ASSERT_OK(c.WriteFrame("\x01", 0));  // quit: no reply, the server closes
  EXPECT_TRUE(c.PeerClosed());
}

TEST_F(ServerCoreTest, OversizedPacketGetsErr1153AndTheConnectionCloses) {
  RawClient c = LoggedIn();
  std::string frame_body(protocol::kMaxPacketSize, 'x');
  frame_body[0] = 3;  // a query command
  std::thread writer([&] {
    for (int i = 0; i < 4; ++i) (void)c.WriteFrame(frame_body, static_cast<uint8_t>(i));
    (void)c.WriteFrame("one byte over", 4);
  });
  auto reply = c.ReadFrame();
  writer.join();
  ASSERT_OK(reply);
  EXPECT_EQ(ErrCode(*reply), 1153);
  EXPECT_TRUE(c.PeerClosed());
  ASSERT_OK_AND_ASSIGN(Connection other, server_->Connect());  // the server goes on
  EXPECT_OK(other.Ping());
}

TEST_F(ServerCoreTest, MalformedHandshakesEndOnlyTheirConnection) {
  std::string long_auth(32, '\0');
  long_auth[0] = static_cast<char>(0x00);
  long_auth[1] = static_cast<char>(0x82);  // secure connection
  long_auth += std::string("root\0\xc8short", 11);  // auth length 200 in a short payload
  const std::string bad_responses[] = {std::string(20, 'a'), long_auth,
                                       std::string(40, 'b')};  // no NUL after the user name
  for (const std::string& bad : bad_responses) {
    ASSERT_OK_AND_ASSIGN(RawClient c, RawClient::Connect(server_->port()));
    ASSERT_OK(c.ReadFrame());
    ASSERT_OK(c.WriteFrame(bad, 1));
    EXPECT_TRUE(c.PeerClosed());
  }
  // A client that disconnects mid-frame.
  {
    ASSERT_OK_AND_ASSIGN(RawClient c, RawClient::Connect(server_->port()));
    ASSERT_OK(c.ReadFrame());
    ASSERT_OK(c.WriteRaw(std::string("\xff\xff\x00\x01partial", 11)));
  }
  ASSERT_OK_AND_ASSIGN(Connection ok, server_->Connect());
  EXPECT_OK(ok.Ping());
}

TEST_F(ServerCoreTest, TwoHundredClientsPingingAtOnceAreAllServed) {
  constexpr int kClients = 200;
  std::atomic<int> served{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      auto conn = server_->Connect();
      if (!conn) {
        ++failed;
        return;
      }
      for (int p = 0; p < 20; ++p) {
        if (!conn->Ping()) {
          ++failed;
          return;
        }
      }
      ++served;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(served.load(), kClients);
}

TEST_F(ServerCoreTest, StopEndsPromptlyWithSessionsAndSilentClientsOpen) {
  // The silent client's login deadline is set far beyond the bound below,
  // so a stop that waited for it cannot pass on a slow, loaded machine.
  server_.reset();
  ServerOptions options;
  options.settings.push_back({"connection", "connect_timeout", "120"});
  ASSERT_OK_AND_ASSIGN(server_, TestServer::Start(options));
  ASSERT_OK_AND_ASSIGN(Connection idle, server_->Connect());
  // A client that connects and never answers the greeting.
  ASSERT_OK_AND_ASSIGN(RawClient silent, RawClient::Connect(server_->port()));
  ASSERT_OK(silent.ReadFrame());
  auto start = std::chrono::steady_clock::now();
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 0) << server_->StderrTail();
  // Generous against slow sanitizer builds on a busy machine; a stop that
  // waited on the silent client would take its whole 120 s.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(silent.PeerClosed());
}

TEST_F(ServerCoreTest, SecondServerOnABusyPortExitsWithStatusOne) {
  ServerOptions options;
  options.port = server_->port();
  ASSERT_OK_AND_ASSIGN(auto second, TestServer::Create(options));
  EXPECT_FALSE(second->Launch().ok());
  auto status = second->exit_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(1)) << status->ToString();
  EXPECT_THAT(second->Stderr(),
              HasSubstr("Server failed to start: failed to listen on 127.0.0.1:" +
                        std::to_string(server_->port())));
  EXPECT_THAT(second->Stdout(), Not(HasSubstr("Server started successfully")));
  ASSERT_OK_AND_ASSIGN(Connection still, server_->Connect());
  EXPECT_OK(still.Ping());
}

TEST_F(ServerCoreTest, AccountsSurviveRestartAndAnUnreadableFileStopsStartUp) {
  ASSERT_OK(server_->Restart());
  {
    ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect("root", "vemq"));
    EXPECT_OK(again.Ping());
  }
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  ASSERT_EQ(code, 0);

  std::string users = server_->data_dir() + "/auth/users.json";
  { std::ofstream(users, std::ios::trunc) << "{ not json"; }
  EXPECT_FALSE(server_->Launch().ok());
  auto status = server_->exit_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(1)) << status->ToString();
  EXPECT_THAT(server_->Stderr(), HasSubstr("Failed to load user accounts"));
  std::ifstream in(users);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "{ not json");  // never re-seeded over
}

}  // namespace
}  // namespace brenvik::e2e
