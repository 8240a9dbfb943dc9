// A start on a full disk: the undo journal cannot be emptied (a test hook
// makes its rewrite fail with "No space left on device" while a flag file
// exists). With nothing in the journal to take back, the server serves
// reads and answers every row write with ERR 1021 until the journal can be
// emptied, then takes writes again; a start that must roll a transaction
// back keeps refusing, and the next start with space rolls it back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/e2e_test_util.h"
#include "persistence/temp_dir.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

class FullDiskStartTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    o.env.push_back("BRENVIK_TEST_DISK_FULL_WHILE=" + Flag());
    return o;
  }
  std::string Flag() const { return flag_dir_.path() + "/disk-full"; }
  void FillTheDisk() const { std::ofstream(Flag()) << "full"; }
  void FreeSpace() const { fs::remove(Flag()); }

  static constexpr const char* kRows = "1,one|2,two|3,three";

  void MakeRows() {
    auto c = server_->Connect();
    ASSERT_OK(c);
    ASSERT_OK(c->Execute("CREATE DATABASE d"));
    ASSERT_OK(c->Execute("CREATE TABLE d.t (id INT PRIMARY KEY, v VARCHAR(20))"));
    ASSERT_OK(c->Execute("INSERT INTO d.t VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
  }

  TempDir flag_dir_;
};

TEST_F(FullDiskStartTest, ReadsAreServedAndRowWritesAnswer1021UntilThereIsSpace) {
  MakeRows();
  ASSERT_OK(server_->Kill());
  FillTheDisk();
  const size_t log_start = server_->Stderr().size();
  ASSERT_OK(server_->Launch());
  EXPECT_NE(server_->Stderr().find("writes answer ERR 1021", log_start), std::string::npos)
      << server_->StderrTail();
  {
    auto c = server_->Connect();
    ASSERT_OK(c);
    EXPECT_EQ(RowsText(*c, "SELECT id, v FROM d.t ORDER BY id"), kRows);
    EXPECT_TRUE(FailsWith(c->Query("INSERT INTO d.t VALUES (4, 'four')"), 1021));
    EXPECT_TRUE(FailsWith(c->Query("UPDATE d.t SET v = 'changed' WHERE id = 1"), 1021));
    EXPECT_TRUE(FailsWith(c->Query("DELETE FROM d.t"), 1021));
    ASSERT_OK(c->Execute("BEGIN"));
    EXPECT_TRUE(FailsWith(c->Query("UPDATE d.t SET v = 'changed' WHERE id = 2"), 1021));
    ASSERT_OK(c->Execute("ROLLBACK"));
    EXPECT_EQ(RowsText(*c, "SELECT id, v FROM d.t ORDER BY id"), kRows);
    FreeSpace();
    ASSERT_OK(c->Execute("INSERT INTO d.t VALUES (4, 'four')"));
    ASSERT_OK(c->Execute("UPDATE d.t SET v = 'uno' WHERE id = 1"));
  }
  // What was written once there was space survives a crash.
  ASSERT_OK(server_->Kill());
  ASSERT_OK(server_->Launch());
  auto c = server_->Connect();
  ASSERT_OK(c);
  EXPECT_EQ(RowsText(*c, "SELECT id, v FROM d.t ORDER BY id"), "1,uno|2,two|3,three|4,four");
}

TEST_F(FullDiskStartTest, AStartThatMustRollBackKeepsRefusingUntilThereIsSpace) {
  MakeRows();
  {
    auto c = server_->Connect();
    ASSERT_OK(c);
    ASSERT_OK(c->Execute("BEGIN"));
    ASSERT_OK(c->Execute("UPDATE d.t SET v = 'uncommitted' WHERE id = 2"));
    ASSERT_OK(server_->Kill());
  }
  FillTheDisk();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t log_start = server_->Stderr().size();
    EXPECT_FALSE(server_->Launch().ok());
    const std::string log = server_->Stderr().substr(log_start);
    EXPECT_NE(log.find("Failed to empty the undo journal"), std::string::npos) << log;
    EXPECT_NE(log.find("No space left"), std::string::npos) << log;
  }
  FreeSpace();
  ASSERT_OK(server_->Launch());
  auto c = server_->Connect();
  ASSERT_OK(c);
  EXPECT_EQ(RowsText(*c, "SELECT id, v FROM d.t ORDER BY id"), kRows);
}

}  // namespace
}  // namespace brenvik::e2e
