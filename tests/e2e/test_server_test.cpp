// The fixture's process handling, checked against a stand-in server
// (fake_server.cpp) so that it does not depend on the real one.
#include "e2e/test_server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "e2e/child_process.h"
#include "e2e/e2e_test_util.h"
#include "e2e/net_probe.h"
#include "platform/fs.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The mode reaches the fake through config.ini, like any other setting of a test. Ten seconds
// keeps a hanging fake from holding a test for the fixture's default of two minutes; tests that
// want a timeout to expire set a shorter one.
ServerOptions Fake(std::string mode, std::vector<ConfigSetting> more = {}) {
  ServerOptions options;
  options.binary = BRENVIK_FAKE_SERVER;
  options.settings = {{"fake", "mode", std::move(mode)}};
  options.settings.insert(options.settings.end(), more.begin(), more.end());
  options.start_timeout = std::chrono::seconds(10);
  options.stop_timeout = std::chrono::seconds(10);
  return options;
}

// The lines of the fake's launches.log that begin with `prefix`: "launch "
// for every start of the process (a start that found its port taken by
// another program on the machine included), "serving " for the starts that
// listened.
int LogLines(const TestServer& server, std::string_view prefix) {
  // A missing log reads as empty and counts as 0, which is also the result for a server that was
  // not launched.
  std::string log =
      platform::ReadFile(platform::JoinPath(server.data_dir(), "launches.log")).value_or("");
  int n = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    // The last line may lack its newline. end is then the size of the log, at becomes one more
    // than that, and the loop stops.
    if (end == std::string::npos) end = log.size();
    if (std::string_view(log).substr(at, end - at).starts_with(prefix)) ++n;
    at = end + 1;
  }
  return n;
}

// The launches that came up: a retried launch counts once.
int Launches(const TestServer& server) { return LogLines(server, "serving "); }
// Exceeds Launches by the number of starts that did not get to listen.
int Attempts(const TestServer& server) { return LogLines(server, "launch "); }

TEST(TestServerTest, WritesConfigAndReturnsExitCodeOnStop) {
  // The 7 shows that Stop hands a nonzero exit code back as a value and does not turn it into an
  // error.
  for (int code : {0, 7}) {
    ASSERT_OK_AND_ASSIGN(
        auto server, TestServer::Start(Fake("serve", {{"fake", "exit_code", std::to_string(code)},
                                                      {"server", "root_password", "s3cret"}})));
    ASSERT_TRUE(server->running());
    ASSERT_OK_AND_ASSIGN(bool listening, IsListening(server->pid(), server->port()));
    EXPECT_TRUE(listening);
    ASSERT_OK_AND_ASSIGN(std::string ini,
                         platform::ReadFile(platform::JoinPath(server->directory(), "config.ini")));
    // Matched as one string, which also checks the order of the lines and that the port written is
    // the one the server object reports.
    EXPECT_THAT(ini, HasSubstr("[server]\nbind_address=127.0.0.1\nport=" +
                               std::to_string(server->port()) + "\n"));
    EXPECT_THAT(ini, HasSubstr("data_dir=" + server->directory() + "/data\n"));
    EXPECT_EQ(server->data_dir().front(), '/');
    // A setting of the test replaces the fixture's own, in place.
    EXPECT_THAT(ini, HasSubstr("root_password=s3cret\n"));
    // Finding the new password is not enough: a leftover second root_password line would still
    // hold the default one.
    EXPECT_THAT(ini, Not(HasSubstr("vemq")));
    EXPECT_THAT(ini, HasSubstr("[fake]\nmode=serve\n"));

    ASSERT_OK_AND_ASSIGN(int exit_code, server->Stop());
    EXPECT_EQ(exit_code, code);
    EXPECT_FALSE(server->running());
    EXPECT_THAT(server->Stdout(), HasSubstr("Server started successfully\n"));
  }
}

TEST(TestServerTest, RestartAndKillKeepTheDataDirectory) {
  // The first attempt finds its port taken, as on a machine whose loopback
  // ports other servers share: only the launches asked for are counted.
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(Fake("busy_once")));
  EXPECT_EQ(Launches(*server), 1);
  std::string data_dir = server->data_dir();
  ASSERT_OK(server->Restart());
  EXPECT_EQ(Launches(*server), 2);
  EXPECT_TRUE(server->running());

  // Saved so that the process can be probed after its end.
  int pid = server->pid();
  ASSERT_OK(server->Kill());
  EXPECT_FALSE(server->running());
  ASSERT_TRUE(server->exit_status().has_value());
  EXPECT_TRUE(server->exit_status()->signaled);
  // For an end by a signal, code holds the signal number instead of an exit code.
  EXPECT_EQ(server->exit_status()->code, SIGKILL);
  // Signal 0 delivers nothing and just checks that the process exists. A zombie still counts as
  // existing, so the failure shows that Kill waited for the child.
  EXPECT_NE(kill(pid, 0), 0);  // reaped, not a zombie

  ASSERT_OK(server->Restart());  // after a kill it only launches
  EXPECT_EQ(Launches(*server), 3);
  EXPECT_EQ(server->data_dir(), data_dir);
  // Optional(0) asks for a result that holds a value and for that value to be 0, so an error from
  // Stop fails here too.
  EXPECT_THAT(server->Stop(), ::testing::Optional(0));
}

TEST(TestServerTest, LaunchFailuresCarryTheServersStderr) {
  // Start returns no server on failure, so the message must carry both the exit status and the
  // stderr text.
  auto failed = TestServer::Start(Fake("fail"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(), HasSubstr("exit status 3"));
  EXPECT_THAT(failed.error().message(), HasSubstr("fake: cannot start"));

  // A long stderr keeps both ends in the message.
  auto noisy = TestServer::Start(Fake("fail", {{"fake", "noise", "100000"}}));
  ASSERT_FALSE(noisy.has_value());
  EXPECT_THAT(noisy.error().message(), HasSubstr("fake: cannot start"));
  EXPECT_THAT(noisy.error().message(), HasSubstr("bytes left out"));
  EXPECT_THAT(noisy.error().message(), HasSubstr("fake: giving up"));
  // StderrTail keeps 8000 bytes by default, which leaves room below 10000 for the words around it.
  EXPECT_LT(noisy.error().message().size(), 10000u);

  ServerOptions hang = Fake("hang");
  // The whole timeout has to pass before the launch gives up, so it is kept short.
  hang.start_timeout = std::chrono::milliseconds(300);
  // Create and Launch are separate here so that the server object outlives the failed launch and
  // can be asked about its process.
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Create(hang));
  common::Status launched = server->Launch();
  EXPECT_THAT(launched.message(), HasSubstr("did not listen"));
  EXPECT_FALSE(server->running());  // killed after the timeout
  // The fixture killed the process itself, yet for Stop it is still one that ended before the
  // call.
  EXPECT_THAT(server->Stop().error().message(), HasSubstr("already ended"));
}

TEST(TestServerTest, StopReportsAbnormalEnds) {
  ServerOptions stubborn = Fake("stubborn");
  // Long enough to show the wait, short enough not to slow the test; the same number is expected
  // in the message.
  stubborn.stop_timeout = std::chrono::milliseconds(300);
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(stubborn));
  auto stopped = server->Stop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_THAT(stopped.error().message(), HasSubstr("did not exit within 300 ms"));
  // A failed Stop leaves no process behind: after the timeout it kills the server and reaps it.
  EXPECT_FALSE(server->running());

  ASSERT_OK_AND_ASSIGN(auto aborting, TestServer::Start(Fake("abort_on_term")));
  auto aborted = aborting->Stop();
  ASSERT_FALSE(aborted.has_value());
  // 6 is SIGABRT. Stop sent SIGTERM, so the message must name the signal that ended the process,
  // not the one it was sent.
  EXPECT_THAT(aborted.error().message(), HasSubstr("signal 6"));
}

TEST(TestServerTest, RetriesOnAnotherPortWhenThePortWasTaken) {
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(Fake("busy_once")));
  // At least 2 and not exactly 2, because on a shared machine a further attempt may lose its port
  // as well.
  EXPECT_GE(Attempts(*server), 2);
  EXPECT_EQ(Launches(*server), 1);
  EXPECT_THAT(server->Stop(), ::testing::Optional(0));
}

TEST(TestServerTest, AFixedBusyPortIsNotRetried) {
  ASSERT_OK_AND_ASSIGN(auto first, TestServer::Start(Fake("serve")));
  ServerOptions same = Fake("serve");
  // first holds this port until the end of the test, so second cannot get it.
  same.port = first->port();
  ASSERT_OK_AND_ASSIGN(auto second, TestServer::Create(same));
  common::Status launched = second->Launch();
  EXPECT_THAT(launched.message(), HasSubstr("failed to listen"));
  // Launch has already seen the process end; the exit status is kept, so this returns 1 without
  // waiting for the timeout.
  EXPECT_THAT(second->WaitForExit(std::chrono::seconds(5)), ::testing::Optional(1));
  // A retry would show up as a second start in the log.
  EXPECT_EQ(Attempts(*second), 1);
  EXPECT_EQ(Launches(*second), 0);
  EXPECT_THAT(first->Stop(), ::testing::Optional(0));
}

TEST(TestServerTest, DirectoryIsRemovedUnlessKept) {
  // The paths are copied out because the checks must run after the destructors, at the end of each
  // block.
  std::string removed, kept;
  {
    ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(Fake("serve")));
    removed = server->directory();
  }
  {
    ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(Fake("serve")));
    kept = server->directory();
    server->KeepDirectory(true);
  }
  EXPECT_FALSE(platform::Exists(removed));
  // Looks for a file inside, so a directory that was emptied but left in place would fail.
  EXPECT_TRUE(platform::Exists(platform::JoinPath(kept, "stdout.log")));
  // A kept directory is no longer the fixture's to remove, so the test does it.
  ASSERT_OK(platform::RemoveAll(kept));
}

TEST(TestServerTest, MissingBinaryIsReported) {
  ServerOptions options;
  options.binary = "/nonexistent/brenvik";
  // Create is enough, since the path is resolved before any process is started.
  auto server = TestServer::Create(options);
  ASSERT_FALSE(server.has_value());
  EXPECT_THAT(server.error().message(), HasSubstr("/nonexistent/brenvik"));
}

TEST(ChildProcessTest, CapturesOutputAndInheritsNoDescriptors) {
  // This server is not launched; it lends its temporary directory, which its destructor removes.
  ASSERT_OK_AND_ASSIGN(auto dir_server, TestServer::Create(Fake("serve")));
  std::string dir = dir_server->directory();
  // A plain fork and exec would pass this descriptor on, so its absence in the child is the work
  // of Spawn.
  int leaked = dup(1);  // without FD_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, which a child has in any case and which would
  // make the check below pointless.
  ASSERT_GE(leaked, 3);
  // $$ is the shell's own process id, so the script looks through its own descriptors: it exits
  // with 1 if the copy is there and with 5 if not.
  std::string script = "echo out; echo err >&2; pwd; test -e /proc/$$/fd/" +
                       std::to_string(leaked) + " && exit 1; exit 5";
  ChildProcess::Spec spec{.argv = {"/bin/sh", "-c", script},
                          .cwd = dir,
                          .stdout_path = dir + "/out",
                          .stderr_path = dir + "/err"};
  ASSERT_OK_AND_ASSIGN(ChildProcess child, ChildProcess::Spawn(spec));
  auto status = child.WaitFor(std::chrono::seconds(10));
  close(leaked);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(5)) << status->ToString();
  // The second line comes from pwd and shows that cwd took effect. It can equal dir because the
  // fixture resolves symbolic links in its path.
  EXPECT_EQ(platform::ReadFile(dir + "/out").value_or(""), "out\n" + dir + "\n");
  EXPECT_EQ(platform::ReadFile(dir + "/err").value_or(""), "err\n");

  // The output file exists but lacks execute permission, so the exec fails. Spawn has to report
  // that itself and not hand back a child that ends at once.
  spec.argv = {dir + "/out"};  // not executable
  auto refused = ChildProcess::Spawn(spec);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace brenvik::e2e
