#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "e2e/child_process.h"
#include "e2e/connection.h"

namespace brenvik::e2e {

// One line of config.ini: `key=value` in `[section]`.
struct ConfigSetting {
  std::string section;
  std::string key;
  std::string value;
};

struct ServerOptions {
  // The server program; empty means $BRENVIK_BINARY.
  std::string binary;
  // Written as server.root_password (unless `root_password_in_config` is
  // false: the server then seeds root with its built-in password, which
  // this should then be); Connect's default password.
  std::string root_password = "vemq";
  bool root_password_in_config = true;
  // Added to the server's environment ("NAME=value").
  std::vector<std::string> env;
  // 0: pick a free loopback port at every launch (retrying when another
  // process takes it first). Otherwise exactly this port, no retry.
  uint16_t port = 0;
  // Added to the generated config.ini after the fixture's own settings; a
  // setting with the same section and key replaces the fixture's.
  std::vector<ConfigSetting> settings;
  // The data directory's name below the server's directory ("data", which
  // is also ./data of the server's working directory).
  std::string data_dir_name = "data";
  // How long a launch may take until the server listens, and how long the
  // server may take to exit after SIGTERM before it is killed. Generous
  // because sanitizer builds start slowly, and reloading a large table
  // after a kill on a busy machine with few cores takes a while.
  std::chrono::milliseconds start_timeout{120000};
  std::chrono::milliseconds stop_timeout{15000};
};

// The real server binary running in a fresh temporary working directory.
//
// The directory holds config.ini (bind 127.0.0.1, a free port, the absolute
// data directory "<dir>/data", the root password), stdout.log and
// stderr.log (appended to across launches). The directory is removed when
// the object is destroyed unless `KeepDirectory(true)` was called (the
// gtest fixture does so for a failed test); a running server is killed
// then. Not thread-safe, except that `Connect` and the getters may be
// called from several threads while no other method runs.
class TestServer {
 public:
  // Creates the directory and launches the server (see Launch).
  static common::Result<std::unique_ptr<TestServer>> Start(ServerOptions options = {});
  // Creates the directory and writes nothing else; call Launch to start.
  static common::Result<std::unique_ptr<TestServer>> Create(ServerOptions options = {});

  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Writes config.ini and starts the binary, returning once the process has
  // a socket listening on its port (checked without connecting, so the first
  // client gets connection id 1). Fails, with the server's stderr in the
  // message, when the process exits first or the start timeout passes (the
  // process is then killed). REQUIRES: no server running.
  common::Status Launch();

  // Sends SIGTERM and waits for the exit; returns the exit code. Fails, with
  // stderr, when the process ended by a signal, did not end within the stop
  // timeout (it is then killed), had already ended before the call (a server
  // that died early is a fault; use WaitForExit or exit_status for a
  // process expected to end), or was never launched.
  common::Result<int> Stop();
  // Kills the process with SIGKILL and reaps it (for crash tests). OK when
  // nothing runs.
  common::Status Kill();
  // Stop (requiring exit code 0) when running, then Launch with the same
  // directory and data. After Kill it just launches.
  common::Status Restart();
  // Waits up to `timeout` for the process to end on its own; its exit code,
  // or a failure as for Stop. Does not signal it.
  common::Result<int> WaitForExit(std::chrono::milliseconds timeout);

  // Whether the launched process is still running.
  bool running();
  // How the last launched process ended; nullopt while it runs or before
  // any launch.
  std::optional<ExitStatus> exit_status();

  // Logs in to the running server. A password left out is the root
  // password for "root" and empty for other users.
  ClientResult<Connection> Connect(const std::string& user = "root",
                                   std::optional<std::string> password = std::nullopt,
                                   const std::string& database = "") const;
  // Connection parameters for Connect-like calls with other settings.
  ConnectParams Params(const std::string& user = "root",
                       std::optional<std::string> password = std::nullopt,
                       const std::string& database = "") const;

  uint16_t port() const { return port_; }
  const std::string& directory() const { return dir_; }
  const std::string& data_dir() const { return data_dir_; }
  const ServerOptions& options() const { return options_; }
  // Changes take effect at the next Launch, which writes config.ini and
  // passes the environment again.
  ServerOptions& mutable_options() { return options_; }
  // The process id of the running (or last) server; -1 before Launch.
  int pid() const { return child_ ? child_->pid() : -1; }

  // Everything the server printed so far, across launches.
  std::string Stdout() const;
  std::string Stderr() const;
  // Stderr since the current launch began, for failure messages: its first
  // and last max_bytes/2 bytes when longer, "(nothing)" when empty.
  std::string StderrTail(size_t max_bytes = 8000) const;

  void KeepDirectory(bool keep) { keep_dir_ = keep; }

 private:
  TestServer(ServerOptions options, std::string dir);
  common::Status WriteConfig(uint16_t port) const;
  // One launch attempt on `port`. `port_taken` is set when the server
  // exited because the port was in use.
  common::Status LaunchOnce(uint16_t port, bool& port_taken);
  common::Status WaitUntilListening(bool& port_taken);
  common::Result<int> ExitCodeOf(const ExitStatus& status, std::string_view what) const;

  ServerOptions options_;
  std::string dir_;
  std::string data_dir_;
  uint16_t port_ = 0;
  std::optional<ChildProcess> child_;
  size_t stderr_offset_ = 0;  // size of stderr.log when the current launch began
  bool keep_dir_ = false;
};

// The statement texts of the query events (type 0) of the server's binary
// log files, in order; the layout is docs/formats/binlog.md.
std::vector<std::string> LoggedStatements(const TestServer& server);
// `logged` without the events that set a replay's session context before a
// statement (SET TIMESTAMP, SET INSERT_ID, SET LAST_INSERT_ID), for a test
// that looks at the statements alone.
std::vector<std::string> WithoutContextEvents(std::vector<std::string> logged);

}  // namespace brenvik::e2e
