// The start of the server: what its command line answers, and the
// configuration that stops it before it creates or binds anything.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"
#include "e2e/net_probe.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the server binary with `args` in a fresh directory that holds a
// config.ini naming a data directory there; its exit status, output, and
// what the directory holds afterwards.
struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
  std::vector<std::string> entries;
};

RunResult RunWith(const std::vector<std::string>& args) {
  RunResult run;
  char pattern[] = "/tmp/brenvik-startup-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  if (made == nullptr) return run;
  const std::string dir = made;
  {
    std::ofstream ini(dir + "/config.ini");
    ini << "[server]\nbind_address = 127.0.0.1\nport = 1\ndata_dir = " << dir
        << "/data\n[binlog]\nlog_dir = " << dir << "/binlog\n";
  }
  ChildProcess::Spec spec;
  spec.argv.push_back(std::getenv("BRENVIK_BINARY"));
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = dir;
  spec.stdout_path = dir + "/out.log";
  spec.stderr_path = dir + "/err.log";
  auto child = ChildProcess::Spawn(spec);
  EXPECT_TRUE(IsOk(child));
  if (child.has_value()) {
    auto status = child->WaitFor(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "still running with " << args.front();
    if (status.has_value()) run.status = *status;
  }
  run.out = ReadAll(dir + "/out.log");
  run.err = ReadAll(dir + "/err.log");
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name != "config.ini" && name != "out.log" && name != "err.log") run.entries.push_back(name);
  }
  fs::remove_all(dir);
  return run;
}

// --version and --help answer and exit 0; anything else is refused with
// exit 1 naming it. None of them creates a directory (the config.ini names
// port 1, which a server would fail to bind only after reading it).
TEST(CommandLineTest, AnswersAndExitsWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  };
  const Case cases[] = {
      {{"--version"}, 0, "brenvik Ver 5.7.0-brenvik", ""},
      {{"-V"}, 0, "brenvik Ver 5.7.0-brenvik", ""},
      {{"--help"}, 0, "config.ini in the working directory", ""},
      {{"-?"}, 0, "Usage: brenvik", ""},
      {{"--port=3307"}, 1, "", "unknown argument '--port=3307'"},
      {{"start"}, 1, "", "unknown argument 'start'"},
      {{"--version", "--bogus"}, 1, "", "unknown argument '--bogus'"},
  };
  for (const Case& c : cases) {
    RunResult run = RunWith(c.args);
    EXPECT_TRUE(run.status.Exited(c.code)) << c.args.front() << ": " << run.status.ToString();
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args.front() << ": " << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args.front() << ": " << run.err;
    EXPECT_EQ(run.out.find("Starting server"), std::string::npos) << c.args.front();
    EXPECT_TRUE(run.entries.empty()) << c.args.front() << " created " << run.entries.front();
  }
  // The usage names the file it reads, where.
  RunResult help = RunWith({"--help"});
  EXPECT_NE(help.out.find("/brenvik-startup-"), std::string::npos) << help.out;
}

ServerOptions WithSettings(std::vector<ConfigSetting> settings) {
  ServerOptions o;
  o.settings = std::move(settings);
  return o;
}

// A configuration the server cannot run as written stops the start with
// exit 1 and a message naming the problem, before it creates its data
// directory or listens: an unknown key or section, a listening address
// that cannot be bound, a data or binary-log directory that cannot be
// made.
TEST(ConfigurationStartTest, WhatCannotRunAsWrittenStopsTheStart) {
  struct Case {
    std::vector<ConfigSetting> settings;
    std::string message;     // a part of stderr
    bool data_dir_created;   // whether the data directory may be there
  };
  const Case cases[] = {
      {{{"server", "prot", "3307"}}, "config.ini: line ", false},
      {{{"server", "prot", "3307"}}, "server.prot: unknown key", false},
      {{{"connection", "max_conections", "5"}}, "connection.max_conections: unknown key", false},
      {{{"sever", "port", "3307"}}, "[sever]: unknown section", false},
      {{{"server", "bind_address", "192.0.2.1"}}, "failed to listen on 192.0.2.1", false},
      {{{"server", "data_dir", "/dev/null/data"}}, "data directory /dev/null/data", false},
      // Refused for the binary log, the start leaves no data directory either.
      {{{"binlog", "log_dir", "/dev/null/binlog"}}, "binary log directory /dev/null/binlog", false},
  };
  for (const Case& c : cases) {
    auto created = TestServer::Create(WithSettings(c.settings));
    ASSERT_OK(created);
    TestServer& server = **created;
    const std::string what = c.settings[0].section + "." + c.settings[0].key;
    EXPECT_FALSE(server.Launch().ok()) << what;
    std::optional<ExitStatus> status = server.exit_status();
    ASSERT_TRUE(status.has_value()) << what;
    EXPECT_TRUE(status->Exited(1)) << what << ": " << status->ToString();
    const std::string err = server.Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << what << ": " << err;
    EXPECT_EQ(server.Stdout().find("Starting server"), std::string::npos) << what;
    if (!c.data_dir_created) {
      EXPECT_FALSE(fs::exists(server.directory() + "/data")) << what;
    }
    // Never a fallback to a directory of the working directory.
    EXPECT_FALSE(fs::exists(server.directory() + "/binlog") && c.settings[0].section == "binlog")
        << what;
    EXPECT_FALSE(AcceptsConnections(server.port())) << what;
  }
}

}  // namespace
}  // namespace brenvik::e2e
