// The mariadb command-line client against the real server: a batch file
// on stdin (DELIMITER, a statement over several lines, \G, an error that
// stops the batch), and an interactive session on a terminal (start-up
// queries, USE with the table and column lists read for completion, SHOW,
// errors as the client prints them).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The mariadb client on PATH, or nullopt.
std::optional<std::string> FindClient() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/mariadb";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads what the terminal shows until `want` appears, the child closes it
// or the deadline passes.
void ReadUntil(int fd, std::string& out, std::string_view want,
               std::chrono::steady_clock::time_point deadline) {
  size_t from = out.size();
  while (std::chrono::steady_clock::now() < deadline) {
    if (out.find(want, from) != std::string::npos) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, static_cast<size_t>(n));
  }
}

// `s` as one word of /bin/sh.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

class MariadbClientTest : public ServerTest {
 protected:
  void SetUp() override {
    std::optional<std::string> client = FindClient();
    if (!client) GTEST_SKIP() << "no mariadb client on PATH";
    client_ = *client;
    ServerTest::SetUp();
  }

  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> argv = {client_, "--no-defaults", "-h127.0.0.1",
                                     "-P" + std::to_string(server_->port()), "-uroot",
                                     "-p" + server_->options().root_password};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Runs the client on `input` as its stdin; returns its exit code and
  // fills `out` and `err`.
  int RunBatch(const std::string& input, std::vector<std::string> extra, std::string& out,
               std::string& err) {
    const std::string dir = server_->directory();
    const std::string in_path = dir + "/client.sql";
    std::ofstream(in_path, std::ios::binary) << input;
    std::string command;
    for (const std::string& a : Args(std::move(extra))) command += ShellQuoted(a) + " ";
    command += "< '" + in_path + "'";
    auto child = ChildProcess::Spawn({{"/bin/sh", "-c", command},
                                      dir,
                                      dir + "/client.out",
                                      dir + "/client.err"});
    EXPECT_OK(child);
    if (!child.has_value()) return -1;
    std::optional<ExitStatus> status = child->WaitFor(std::chrono::seconds(60));
    out = ReadAll(dir + "/client.out");
    err = ReadAll(dir + "/client.err");
    std::filesystem::remove(dir + "/client.out");
    std::filesystem::remove(dir + "/client.err");
    if (!status.has_value() || status->signaled) return -1;
    return status->code;
  }

  std::string client_;
};

TEST_F(MariadbClientTest, BatchFileWithDelimiterVerticalOutputAndAnError) {
  const std::string batch =
      "CREATE DATABASE shop;\n"
      "USE shop\n"
      "CREATE TABLE t (\n"
      "  id INT PRIMARY KEY,\n"
      "  name VARCHAR(20)\n"
      ");\n"
      "INSERT INTO t VALUES (1, 'ann'), (2, 'bob');\n"
      "DELIMITER //\n"
      "SELECT name\n"
      "  FROM t\n"
      "  WHERE id = 1//\n"
      "DELIMITER ;\n"
      "SELECT id, name FROM t WHERE id = 2\\G\n"
      "SHOW TABLES;\n"
      "SELECT DATABASE();\n"
      "SELECT * FROM missing;\n"
      "SELECT 'not reached';\n";
  std::string out, err;
  int code = RunBatch(batch, {}, out, err);
  EXPECT_EQ(code, 1) << out << err;
  EXPECT_THAT(out, HasSubstr("name\nann\n"));
  EXPECT_THAT(out, HasSubstr("*************************** 1. row ***************************\n"
                             "  id: 2\n"
                             "name: bob\n"));
  EXPECT_THAT(out, HasSubstr("Tables_in_shop\nt\n"));
  EXPECT_THAT(out, HasSubstr("DATABASE()\nshop\n"));
  EXPECT_THAT(out, Not(HasSubstr("not reached")));
  EXPECT_THAT(err, HasSubstr("ERROR 1146 (42S02) at line 16: "));
  EXPECT_THAT(err, HasSubstr("Table 'shop.missing' doesn't exist"));

  // The rows are there for another client.
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("root", std::nullopt, "shop"));
  ASSERT_OK_AND_ASSIGN(auto rows, c.Query("SELECT name FROM t ORDER BY id"));
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[1][0], "bob");

  // -e with several statements, one of them a transaction with a savepoint.
  code = RunBatch("", {"shop", "-e",
                       "BEGIN; INSERT INTO t VALUES (3, 'cy'); SAVEPOINT s;"
                       " INSERT INTO t VALUES (4, 'dee'); ROLLBACK TO SAVEPOINT s; COMMIT;"
                       " SELECT id FROM t WHERE id > 2"},
                  out, err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(out, "id\n3\n");
}

TEST_F(MariadbClientTest, InteractiveSessionOnATerminal) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE shop"));
  ASSERT_OK(c.Execute("CREATE TABLE shop.t (id INT PRIMARY KEY, name VARCHAR(20))"));
  ASSERT_OK(c.Execute("CREATE TABLE shop.u (k INT)"));
  ASSERT_OK(c.Execute("INSERT INTO shop.t VALUES (1, 'ann')"));

  std::vector<std::string> args = Args({});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fd = -1;
  pid_t pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string screen;
  auto send = [&](const std::string& line, std::string_view until) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ReadUntil(fd, screen, until, deadline);
  };
  // The greeting: the start-up query for the version comment answered.
  ReadUntil(fd, screen, "[(none)]> ", deadline);
  EXPECT_THAT(screen, HasSubstr("Brenvik Server"));
  // USE reads the table and column lists for completion (COM_INIT_DB,
  // SHOW TABLES, a field list per table) and then answers.
  send("USE shop;", "[shop]> ");
  EXPECT_THAT(screen, HasSubstr("Database changed"));
  send("SELECT name FROM t WHERE id = 1;", "[shop]> ");
  EXPECT_THAT(screen, HasSubstr("| ann  |"));
  send("SHOW TABLES;", "[shop]> ");
  EXPECT_THAT(screen, HasSubstr("| Tables_in_shop |"));
  EXPECT_THAT(screen, HasSubstr("| u              |"));
  send("SELECT nope FROM t;", "[shop]> ");
  EXPECT_THAT(screen, HasSubstr("ERROR 1054 (42S22): "));
  send("SELECT * FROM t\\G", "[shop]> ");
  EXPECT_THAT(screen, HasSubstr("  id: 1\r\nname: ann"));
  // The client says goodbye and ends; the terminal is read to its end so
  // the client never blocks writing to it.
  send("quit", "\x01never shown");
  // A client that hangs past the deadline is killed, never left behind.
  int status = 0;
  pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  while (reaped == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reaped = ::waitpid(pid, &status, WNOHANG);
  }
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    reaped = ::waitpid(pid, &status, 0);
  }
  ::close(fd);
  ASSERT_EQ(reaped, pid);
  EXPECT_THAT(screen, HasSubstr("Bye"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("ERROR 2")));  // no client-side failure
  // The server is in step and well after the client's session.
  EXPECT_OK(c.Ping());
}

}  // namespace
}  // namespace brenvik::e2e
