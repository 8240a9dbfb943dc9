// The limits of the front door, end to end: a configuration that does not
// read stops the start, the connection limit, the login deadline, the size
// of what a client may send before and after its login, and the server-wide
// cap on prepared statements.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/net_probe.h"
#include "protocol/packet.h"
#include "server_core/raw_client.h"

namespace brenvik::e2e {
namespace {

using brenvik::testing::RawClient;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The server's resident memory in KiB, from /proc/<pid>/status.
int64_t ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "VmRSS:") {
      int64_t kib = 0;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

// A frame header announcing `length` payload bytes.
std::string Header(uint32_t length, uint8_t sequence) {
  std::string h;
  protocol::AppendUint24(h, length);
  protocol::AppendUint8(h, sequence);
  return h;
}

// Calls `attempt` until it succeeds or `timeout` passes (the server ends a
// closed session's task a moment after the client has gone).
template <typename F>
bool Eventually(F attempt, milliseconds timeout = milliseconds(10000)) {
  auto deadline = steady_clock::now() + timeout;
  while (steady_clock::now() < deadline) {
    if (attempt()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return attempt();
}

ServerOptions WithSettings(std::vector<ConfigSetting> settings) {
  ServerOptions o;
  o.settings = std::move(settings);
  return o;
}

// A config.ini that exists but holds a value that does not convert stops
// the start: exit status 1, the file, line and key named, nothing listening
// (no fallback to 0.0.0.0:3306 and the built-in root password).
TEST(ConfigurationStartTest, BadValueStopsTheStart) {
  const std::vector<ConfigSetting> bad[] = {
      {{"ha", "priority", "high"}},
      {{"connection", "max_connections", "0"}},
      {{"memory", "buffer_pool_size", "lots"}},
  };
  for (const auto& settings : bad) {
    auto created = TestServer::Create(WithSettings(settings));
    ASSERT_OK(created);
    TestServer& server = **created;
    EXPECT_FALSE(server.Launch().ok());
    std::optional<ExitStatus> status = server.exit_status();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->Exited(1)) << status->ToString();
    std::string err = server.Stderr();
    EXPECT_NE(err.find("Failed to load config.ini: "), std::string::npos) << err;
    EXPECT_NE(err.find("config.ini: line "), std::string::npos) << err;
    EXPECT_NE(err.find(settings[0].section + "." + settings[0].key), std::string::npos) << err;
    EXPECT_EQ(err.find("using defaults"), std::string::npos) << err;
    EXPECT_EQ(server.Stdout().find("Starting server"), std::string::npos);
    EXPECT_FALSE(AcceptsConnections(server.port()));
  }
}

class ConnectionLimitTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    return WithSettings({{"connection", "max_connections", "2"}});
  }
};

TEST_F(ConnectionLimitTest, TheConnectionPastTheLimitIsRefused) {
  std::optional<Connection> first;
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    first.emplace(std::move(c));
  }
  ASSERT_OK(first->Execute("CREATE USER joe IDENTIFIED BY 'pw'"));
  ASSERT_OK(first->Execute("CREATE USER boss IDENTIFIED BY 'pw'"));
  ASSERT_OK(first->Execute("GRANT SUPER ON *.* TO boss"));
  ASSERT_OK_AND_ASSIGN(auto shown, first->Query("SHOW VARIABLES LIKE 'max_connections'"));
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_EQ(shown.rows[0][1], "2");
  ASSERT_OK_AND_ASSIGN(auto selected, first->Query("SELECT @@max_connections"));
  EXPECT_EQ(selected.rows[0][0], "2");
  {
    // A client still in its login counts as well: the limit is reached.
    ASSERT_OK_AND_ASSIGN(RawClient waiting, RawClient::Connect(server_->port()));
    // An ordinary account finds the administrator's slot and is refused
    // after its login; root and SUPER accounts get that one slot.
    auto refused = server_->Connect("joe", "pw");
    ASSERT_TRUE(FailsWith(refused, 1040));
    EXPECT_EQ(refused.error().sqlstate, "08004");
    EXPECT_EQ(refused.error().message, "Too many connections");
    for (const char* admin : {"root", "boss"}) {
      std::optional<Connection> extra;
      ASSERT_TRUE(Eventually([&] {
        auto c = server_->Connect(admin, std::string(admin) == "root" ? "vemq" : "pw");
        if (c.has_value()) extra.emplace(std::move(*c));
        return extra.has_value();
      })) << admin;
      EXPECT_OK(extra->Ping());
      // The slot is taken once: the next is refused before its login.
      auto second = server_->Connect();
      ASSERT_TRUE(FailsWith(second, 1040)) << admin;
      EXPECT_EQ(second.error().message, "Too many connections");
    }
  }
  // The waiting client has gone: its place is free again.
  std::optional<Connection> second;
  ASSERT_TRUE(Eventually([&] {
    auto c = server_->Connect("joe", "pw");
    if (c.has_value()) second.emplace(std::move(*c));
    return second.has_value();
  }));
  EXPECT_TRUE(FailsWith(server_->Connect("joe", "pw"), 1040));
  EXPECT_OK(first->Ping());  // the sessions in place are unaffected
  first.reset();
  EXPECT_TRUE(Eventually([&] { return server_->Connect().has_value(); }));
}

// A connection thread whose client has gone is kept for the next login
// (no thread is started for it), is no connection for the limit, starts
// each session afresh, and ends on its own after a few idle seconds.
TEST_F(ConnectionLimitTest, KeptThreadsServeLaterLoginsAndAreNoConnections) {
  std::optional<Connection> first;
  {
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
    first.emplace(std::move(c));
  }
  ASSERT_OK(first->Execute("CREATE USER joe IDENTIFIED BY 'pw'"));
  ASSERT_OK(first->Execute("GRANT ALL ON d.* TO joe"));
  ASSERT_OK(first->Execute("CREATE DATABASE d"));
  ASSERT_OK(first->Execute("CREATE TABLE d.t (id INT PRIMARY KEY)"));
  const auto status = [&](const char* name) -> int64_t {
    auto r = first->Query(std::string("SHOW GLOBAL STATUS LIKE '") + name + "'");
    if (!r.has_value() || r->rows.size() != 1 || !r->rows[0][1].has_value()) return -1;
    return std::stoll(*r->rows[0][1]);
  };
  const auto one_idle = [&] { return status("Threads_cached") == 1; };
  const int64_t created_before = status("Threads_created");
  ASSERT_GE(created_before, 1);
  std::optional<std::string> first_charset;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {
      ASSERT_TRUE(Eventually(one_idle)) << "login " << i;
    }
    ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("joe", "pw"));
    // Nothing of the session before on this thread: its variable, its
    // character set and its transaction's row ended with it.
    ASSERT_OK_AND_ASSIGN(auto fresh, c.Query("SELECT @v, @@character_set_client"));
    EXPECT_EQ(fresh.rows[0][0], std::nullopt) << "login " << i;
    if (i == 0) first_charset = fresh.rows[0][1];
    EXPECT_EQ(fresh.rows[0][1], first_charset) << "login " << i;
    EXPECT_NE(fresh.rows[0][1], "ascii") << "login " << i;
    ASSERT_OK_AND_ASSIGN(auto rows, c.Query("SELECT COUNT(*) FROM d.t"));
    EXPECT_EQ(rows.rows[0][0], "0") << "login " << i;
    ASSERT_OK(c.Execute("SET @v = 1"));
    ASSERT_OK(c.Execute("SET NAMES ascii"));
    ASSERT_OK(c.Execute("BEGIN"));
    ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (" + std::to_string(i) + ")"));
  }
  ASSERT_TRUE(Eventually(one_idle));
  EXPECT_EQ(status("Threads_created"), created_before + 1);
  // The idle thread takes no place: two ordinary sessions fit the limit of
  // two, and the next ordinary one finds only the administrator's slot.
  ASSERT_OK_AND_ASSIGN(Connection second, server_->Connect("joe", "pw"));
  EXPECT_OK(second.Ping());
  EXPECT_TRUE(FailsWith(server_->Connect("joe", "pw"), 1040));
  EXPECT_EQ(status("Threads_connected"), 2);
  // Unused, a kept thread ends after its wait. (The refused login above
  // holds the administrator's slot until its thread has closed it.)
  std::optional<Connection> third;
  ASSERT_TRUE(Eventually([&] {
    auto c = server_->Connect();
    if (c.has_value()) third.emplace(std::move(*c));
    return third.has_value();
  }));
  third.reset();
  ASSERT_TRUE(Eventually([&] { return status("Threads_cached") >= 1; }));
  EXPECT_TRUE(Eventually([&] { return status("Threads_cached") == 0; }, milliseconds(15000)));
}

// A stop does not wait out the idle threads' wait: they are woken and end.
TEST_F(ConnectionLimitTest, StopEndsKeptThreadsAtOnce) {
  ASSERT_OK_AND_ASSIGN(Connection watcher, server_->Connect());
  {
    ASSERT_OK_AND_ASSIGN(Connection a, server_->Connect());
    ASSERT_OK_AND_ASSIGN(Connection b, server_->Connect());
  }
  ASSERT_TRUE(Eventually([&] {
    auto r = watcher.Query("SHOW GLOBAL STATUS LIKE 'Threads_cached'");
    return r.has_value() && r->rows.size() == 1 && r->rows[0][1] == "2";
  }));
  const auto started = steady_clock::now();
  ASSERT_OK_AND_ASSIGN(int code, server_->Stop());
  EXPECT_EQ(code, 0) << server_->StderrTail();
  EXPECT_LT(steady_clock::now() - started, milliseconds(3000));
}

// After the login a packet that has begun must arrive whole within
// net_read_timeout, and a client that does not read its results is let go
// after net_write_timeout; both default as MySQL's do and may be set per
// session.
class NetTimeoutTest : public ServerTest {};

TEST_F(NetTimeoutTest, StalledClientsAreDisconnected) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  EXPECT_EQ(RowsText(root, "SELECT @@net_read_timeout, @@net_write_timeout"), "30,60");

  ASSERT_OK_AND_ASSIGN(RawClient stalled, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(auto ok, stalled.Login("root", "vemq"));
  ASSERT_EQ(ok.payload[0], '\0');
  ASSERT_OK_AND_ASSIGN(auto set, stalled.Command(3, "SET SESSION net_read_timeout = 1"));
  ASSERT_EQ(set.payload[0], '\0');
  // Waiting for a command to begin is not bounded by it...
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_OK_AND_ASSIGN(auto pong, stalled.Command(14));  // COM_PING
  EXPECT_EQ(pong.payload[0], '\0');
  // ... but a command cut off half-way through its packet is.
  auto start = steady_clock::now();
  ASSERT_OK(stalled.WriteRaw(Header(100, 0) + "\x03SELE"));
  stalled.SetReadTimeout(milliseconds(15000));
  EXPECT_TRUE(stalled.PeerClosed());
  EXPECT_LT(steady_clock::now() - start, milliseconds(10000));

  // A client that asks for a large answer (24 MiB, beyond what socket
  // buffers hold) and never reads it.
  ASSERT_OK(root.Execute("CREATE DATABASE net"));
  ASSERT_OK(root.Execute("CREATE TABLE net.big (s LONGTEXT)"));
  const std::string value(3 << 19, 'x');
  for (int i = 0; i < 4; ++i) {
    ASSERT_OK(root.Execute("INSERT INTO net.big VALUES ('" + value + "')"));
  }
  ASSERT_OK_AND_ASSIGN(RawClient deaf, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(ok, deaf.Login("root", "vemq"));
  ASSERT_EQ(ok.payload[0], '\0');
  ASSERT_OK_AND_ASSIGN(set, deaf.Command(3, "SET SESSION net_write_timeout = 1"));
  ASSERT_EQ(set.payload[0], '\0');
  auto sessions = [&] {
    auto list = root.Query("SHOW PROCESSLIST");
    return list.has_value() ? list->rows.size() : 0;
  };
  ASSERT_TRUE(Eventually([&] { return sessions() == 2; }));  // root and the deaf client
  ASSERT_OK(deaf.WriteFrame("\x03SELECT a.s FROM net.big a, net.big b", 0));
  EXPECT_TRUE(Eventually([&] { return sessions() == 1; }, milliseconds(60000)))
      << RowsText(root, "SHOW PROCESSLIST");
  EXPECT_OK(root.Ping());
}

class LoginDeadlineTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    return WithSettings({{"connection", "connect_timeout", "1"}});
  }
};

TEST_F(LoginDeadlineTest, AClientThatDoesNotLogInIsClosed) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK_AND_ASSIGN(auto shown, root.Query("SELECT @@connect_timeout"));
  EXPECT_EQ(shown.rows[0][0], "1");

  auto start = steady_clock::now();
  ASSERT_OK_AND_ASSIGN(RawClient silent, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(RawClient trickling, RawClient::Connect(server_->port()));
  ASSERT_OK(silent.ReadFrame());
  ASSERT_OK(trickling.ReadFrame());
  // A response that never completes does not move the deadline.
  ASSERT_OK(trickling.WriteRaw(Header(100, 1).substr(0, 3)));
  silent.SetReadTimeout(milliseconds(15000));
  trickling.SetReadTimeout(milliseconds(15000));
  EXPECT_TRUE(silent.PeerClosed());
  EXPECT_TRUE(trickling.PeerClosed());
  EXPECT_LT(steady_clock::now() - start, milliseconds(10000));

  // Once logged in, the deadline no longer applies.
  ASSERT_OK_AND_ASSIGN(RawClient logged_in, RawClient::Connect(server_->port()));
  ASSERT_OK_AND_ASSIGN(auto ok, logged_in.Login("root", "vemq"));
  ASSERT_EQ(ok.payload[0], '\0');
  std::this_thread::sleep_for(milliseconds(1500));  // past the deadline on purpose
  logged_in.SetReadTimeout(milliseconds(15000));
  ASSERT_OK_AND_ASSIGN(auto pong, logged_in.Command(14));  // COM_PING
  EXPECT_EQ(pong.payload[0], '\0');
}

class PacketSizeTest : public ServerTest {};

// Before the login a client may send no more than a handshake response
// needs; an announced length is never allocated before its bytes arrive,
// before or after the login.
TEST_F(PacketSizeTest, AnnouncedLengthsHoldNoMemory) {
  const int pid = server_->pid();
  const int64_t before = ResidentKiB(pid);
  ASSERT_GT(before, 0);

  constexpr int kClients = 8;
  std::vector<RawClient> anonymous;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_OK_AND_ASSIGN(RawClient c, RawClient::Connect(server_->port()));
    ASSERT_OK(c.ReadFrame());
    // 16 MiB announced (a frame to be continued), 1 KiB sent.
    ASSERT_OK(c.WriteRaw(Header(0xFFFFFF, 1) + std::string(1024, 'x')));
    anonymous.push_back(std::move(c));
  }
  for (RawClient& c : anonymous) {
    c.SetReadTimeout(milliseconds(15000));
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    // Just past the cap is refused as well; the server goes on.
    ASSERT_OK_AND_ASSIGN(RawClient c, RawClient::Connect(server_->port()));
    ASSERT_OK(c.ReadFrame());
    ASSERT_OK(c.WriteRaw(Header(protocol::kMaxLoginPacketSize + 1, 1)));
    c.SetReadTimeout(milliseconds(15000));
    EXPECT_TRUE(c.PeerClosed());
  }

  std::vector<RawClient> logged_in;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_OK_AND_ASSIGN(RawClient c, RawClient::Connect(server_->port()));
    ASSERT_OK_AND_ASSIGN(auto ok, c.Login("root", "vemq"));
    ASSERT_EQ(ok.payload[0], '\0');
    ASSERT_OK(c.WriteRaw(Header(0xFFFFFF, 0) + std::string(1024, 'x')));
    logged_in.push_back(std::move(c));
  }
  // Reading those headers would have cost 16 x 16 MiB; give the server
  // time to read them, then look at its memory.
  int64_t peak = 0;
  auto until = steady_clock::now() + milliseconds(500);
  while (steady_clock::now() < until) {
    peak = std::max(peak, ResidentKiB(pid));
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_LT(peak - before, 48 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  EXPECT_OK(root.Ping());
}

class PreparedCapTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    return WithSettings({{"connection", "max_prepared_stmt_count", "3"}});
  }
};

// Prepares `sql` on `c`; the statement handle, or the error's number.
struct Prepared {
  MYSQL_STMT* stmt = nullptr;
  unsigned error = 0;
  std::string message;
};

Prepared Prepare(Connection& c, const std::string& sql) {
  Prepared p;
  p.stmt = mysql_stmt_init(c.raw());
  if (mysql_stmt_prepare(p.stmt, sql.data(), sql.size()) != 0) {
    p.error = mysql_stmt_errno(p.stmt);
    p.message = mysql_stmt_error(p.stmt);
    mysql_stmt_close(p.stmt);
    p.stmt = nullptr;
  }
  return p;
}

TEST_F(PreparedCapTest, TheCapCountsTheWholeServer) {
  ASSERT_OK_AND_ASSIGN(Connection a, server_->Connect());
  ASSERT_OK_AND_ASSIGN(Connection b, server_->Connect());
  std::vector<MYSQL_STMT*> held;
  for (int i = 0; i < 2; ++i) {
    Prepared p = Prepare(a, "SELECT 1");
    ASSERT_EQ(p.error, 0u) << p.message;
    held.push_back(p.stmt);
  }
  Prepared third = Prepare(b, "SELECT 2");
  ASSERT_EQ(third.error, 0u) << third.message;
  Prepared refused = Prepare(a, "SELECT 3");
  EXPECT_EQ(refused.error, 1461u);
  EXPECT_EQ(refused.message,
            "Can't create more than max_prepared_stmt_count statements (current value: 3)");
  EXPECT_EQ(Prepare(b, "SHOW DATABASES").error, 1461u);

  // Closing one frees its place (on the connection that closed it: the
  // close has no reply, so only that connection's next command is sure to
  // come after it).
  mysql_stmt_close(third.stmt);
  Prepared again = Prepare(b, "SELECT 4");
  ASSERT_EQ(again.error, 0u) << again.message;
  held.push_back(again.stmt);

  // The limit can be changed while the server runs, by SUPER only.
  EXPECT_TRUE(FailsWith(a.Execute("SET SESSION max_prepared_stmt_count = 5"), 1229));
  ASSERT_OK(a.Execute("SET GLOBAL max_prepared_stmt_count = 4"));
  ASSERT_OK_AND_ASSIGN(auto shown, b.Query("SHOW VARIABLES LIKE 'max_prepared_stmt_count'"));
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_EQ(shown.rows[0][1], "4");
  Prepared fourth = Prepare(b, "SELECT 5");
  ASSERT_EQ(fourth.error, 0u) << fourth.message;
  EXPECT_EQ(Prepare(b, "SELECT 6").error, 1461u);

  // A session that ends gives back every statement it held, closed or not.
  { Connection gone = std::move(a); }
  std::vector<MYSQL_STMT*> more;
  ASSERT_TRUE(Eventually([&] {
    Prepared p = Prepare(b, "SELECT 7");
    if (p.stmt != nullptr) more.push_back(p.stmt);
    return more.size() == 2;
  }));
  for (MYSQL_STMT* s : more) mysql_stmt_close(s);
  for (MYSQL_STMT* s : held) mysql_stmt_close(s);  // already detached by the close
  mysql_stmt_close(fourth.stmt);
}

}  // namespace
}  // namespace brenvik::e2e
