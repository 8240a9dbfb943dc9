// The runner program as a whole, against the real server: exit status and
// failure reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "e2e/child_process.h"
#include "platform/fs.h"

namespace brenvik::slt {
namespace {

using ::testing::HasSubstr;

// What one run left behind. It keeps its defaults when the program could not be spawned.
struct RunOutput {
  e2e::ExitStatus status;
  std::string out;
  std::string err;
};

// Gives each test a fresh directory that holds the script and both output files and is the
// runner's working directory.
class SltRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/brenvik-slt-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and `dir_`
    // is set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { (void)platform::RemoveAll(dir_); }

  RunOutput RunScript(std::string_view text) {
    std::string file = platform::JoinPath(dir_, "t.test");
    EXPECT_TRUE(platform::WriteFileAtomic(file, text).ok());
    std::string out = platform::JoinPath(dir_, "out"), err = platform::JoinPath(dir_, "err");
    (void)platform::RemoveAll(out);
    (void)platform::RemoveAll(err);
    auto child = e2e::ChildProcess::Spawn(
        {.argv = {SLT_RUNNER, file}, .cwd = dir_, .stdout_path = out, .stderr_path = err});
    EXPECT_TRUE(child.has_value()) << child.error().ToString();
    RunOutput result;
    // The EXPECT above does not stop the function, so this return keeps the missing child from
    // being used.
    if (!child) return result;
    auto status = child->WaitFor(std::chrono::seconds(120));
    EXPECT_TRUE(status.has_value());
    // A wait that fails, for instance by running past 120 seconds, is recorded as a signal instead
    // of an exit status.
    result.status = status.value_or(e2e::ExitStatus{.signaled = true, .code = 0});
    result.out = platform::ReadFile(out).value_or("");
    result.err = platform::ReadFile(err).value_or("");
    return result;
  }

  std::string dir_;
};

TEST_F(SltRunnerTest, PassingFileExitsZero) {
  // Exit 0 also needs the server to be up again after `kill` and then to stop with status 0, since
  // RunFile counts either lapse as a failure.
  RunOutput run = RunScript("connection default\n\nrestart\n\nkill\n");
  EXPECT_TRUE(run.status.Exited(0)) << run.status.ToString() << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("t.test: 3 records passed"));
}

TEST_F(SltRunnerTest, FailedRecordsAreReportedWithTheirLineAndExitOne) {
  // Neither failure is fatal, so all three records run: the login is refused, the default
  // connection opens, and SELECT 1 succeeds where an error was wanted. That makes 2 of 3.
  RunOutput run = RunScript(
      "connection stranger user=nobody password=x\n"
      "\n"
      "connection default\n"
      "\n"
      "# no server answers a statement with error 1\n"
      "statement error 1\n"
      "SELECT 1\n");
  EXPECT_TRUE(run.status.Exited(1)) << run.status.ToString() << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("t.test:1: cannot open connection 'stranger'"));
  EXPECT_THAT(run.out, HasSubstr("ERROR 1045 (28000)"));
  EXPECT_THAT(run.out, HasSubstr("t.test:6: statement"));
  EXPECT_THAT(run.out, HasSubstr("  statement:\n    SELECT 1\n"));
  EXPECT_THAT(run.out, HasSubstr("t.test: 2 of 3 records failed"));
  EXPECT_THAT(run.err, HasSubstr("kept the server's directory for inspection: "));
  // The kept directory is the test's to remove.
  size_t at = run.err.find("inspection: ");
  if (at != std::string::npos) {
    // 12 is the length of "inspection: ", so the path is what lies between it and the end of that
    // line.
    std::string kept = run.err.substr(at + 12, run.err.find('\n', at) - at - 12);
    EXPECT_TRUE(platform::Exists(platform::JoinPath(kept, "stderr.log")));
    (void)platform::RemoveAll(kept);
  }
}

TEST_F(SltRunnerTest, MalformedFileExitsTwoBeforeStartingAServer) {
  // The whole file is parsed before the server starts, so even the valid first record never runs.
  RunOutput run = RunScript("connection default\n\nbogus record\n");
  EXPECT_TRUE(run.status.Exited(2)) << run.status.ToString();
  EXPECT_THAT(run.err, HasSubstr("t.test: line 3: unknown record 'bogus record'"));
}

}  // namespace
}  // namespace brenvik::slt
