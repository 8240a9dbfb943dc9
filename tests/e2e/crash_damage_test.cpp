// Damage found after a kill -9, not only after a clean stop. The server is
// killed after acknowledged commits, once after the background data sync
// made them durable and once before it (the data files' tails are then
// carried by the binary log's row images); then a table's data file or log
// gets one byte flipped or is cut at offsets sampled over the whole file.
// Every start either serves every acknowledged row exactly, or reports the
// damage (the table answers ERR 1105 naming itself, or the start is
// refused); none serves fewer or older rows. After the sync every flipped
// byte is found, by the start or by CHECK TABLE, which reads every record.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "e2e/e2e_test_util.h"
#include "persistence/temp_dir.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

enum class Kill { kAfterTheDataSync, kBeforeTheDataSync };

class CrashDamageTest : public ServerTest, public ::testing::WithParamInterface<Kill> {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    // Before the sync: none runs while the test writes.
    if (GetParam() == Kill::kBeforeTheDataSync) o.env.push_back("BRENVIK_TEST_CHECKPOINT_MS=600000");
    return o;
  }

  std::string TablePath(const std::string& suffix) const {
    return server_->data_dir() + "/d/tables/t" + suffix;
  }

  // Commits of single-row inserts, multi-row statements, updates, deletes
  // and a transaction; returns the rows as the clients saw them.
  std::string MakeHistory() {
    auto c = server_->Connect();
    EXPECT_OK(c);
    EXPECT_OK(c->Execute("CREATE DATABASE d"));
    EXPECT_OK(c->Execute("CREATE TABLE d.t (id INT PRIMARY KEY, k INT, s VARCHAR(64))"));
    if (GetParam() == Kill::kBeforeTheDataSync) {
      // The table's creation and first rows are durable; what follows is not.
      EXPECT_OK(server_->Restart());
      c = server_->Connect();
      EXPECT_OK(c);
    }
    for (int i = 1; i <= 40; ++i) {
      EXPECT_OK(c->Execute(fmt::format("INSERT INTO d.t VALUES ({}, {}, 'row {}')", i, i, i)));
    }
    EXPECT_OK(c->Execute("INSERT INTO d.t VALUES (41, 0, 'a'), (42, 0, 'b'), (43, 0, 'c')"));
    EXPECT_OK(c->Execute("UPDATE d.t SET s = 'updated' WHERE id % 7 = 0"));
    EXPECT_OK(c->Execute("DELETE FROM d.t WHERE id % 11 = 0"));
    EXPECT_OK(c->Execute("BEGIN"));
    EXPECT_OK(c->Execute("INSERT INTO d.t VALUES (44, 44, 'in a transaction')"));
    EXPECT_OK(c->Execute("UPDATE d.t SET k = -1 WHERE id = 1"));
    EXPECT_OK(c->Execute("COMMIT"));
    for (int i = 45; i <= 50; ++i) {
      EXPECT_OK(c->Execute(fmt::format("INSERT INTO d.t VALUES ({}, {}, 'late {}')", i, i, i)));
    }
    std::string rows = RowsText(*c, "SELECT id, k, s FROM d.t ORDER BY id");
    if (GetParam() == Kill::kAfterTheDataSync) {
      // Passes of the 200 ms background sync.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_OK(server_->Kill());
    return rows;
  }

  // Every file a start reads or writes, as the kill left them.
  std::vector<std::string> Dirs() const {
    return {server_->data_dir() + "/d/tables", server_->data_dir(),
            server_->directory() + "/binlog"};
  }

  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& dir : Dirs()) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) files[e.path().string()] = ReadBytes(e.path().string());
      }
    }
    return files;
  }

  // The snapshot's files as they were, and none that a start made since.
  void PutBack(const std::map<std::string, std::string>& files) const {
    for (const std::string& dir : Dirs()) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && !files.contains(e.path().string())) fs::remove(e.path());
      }
    }
    for (const auto& [path, bytes] : files) WriteBytes(path, bytes);
  }

  struct Outcome {
    bool refused = false;      // the start, or the table with 1105
    bool exact = false;        // served every acknowledged row
    bool check_corrupt = false;  // CHECK TABLE said Corrupt
    bool rewritten = false;    // the start log says changes were written again
  };

  // Starts on the damaged files and judges what the server does.
  Outcome StartAndJudge(const std::string& where, const std::string& committed) {
    Outcome out;
    const size_t log_start = server_->Stderr().size();
    if (!IsOk(server_->Launch())) {
      const std::string log = server_->Stderr().substr(log_start);
      EXPECT_NE(log.find("damaged"), std::string::npos) << where << "\n" << log;
      out.refused = true;
      return out;
    }
    const std::string log = server_->Stderr().substr(log_start);
    out.rewritten = log.find("written again") != std::string::npos ||
                    log.find("Redid ") != std::string::npos;
    auto c = server_->Connect();
    EXPECT_OK(c);
    if (!c.has_value()) return out;
    auto rows = c->Query("SELECT id, k, s FROM d.t ORDER BY id");
    if (rows.has_value()) {
      EXPECT_EQ(RowsText(*c, "SELECT id, k, s FROM d.t ORDER BY id"), committed)
          << where << ": served without reporting damage\n" << log;
      out.exact = RowsText(*c, "SELECT id, k, s FROM d.t ORDER BY id") == committed;
    } else {
      EXPECT_EQ(rows.error().number, 1105u) << where << ": " << rows.error().ToString();
      EXPECT_NE(rows.error().message.find("d.t"), std::string::npos) << where;
      EXPECT_TRUE(FailsWith(c->Query("INSERT INTO d.t VALUES (99, 0, 'no')"), 1105)) << where;
      out.refused = true;
    }
    auto check = c->Query("CHECK TABLE d.t");
    EXPECT_OK(check);
    if (check.has_value() && !check->rows.empty()) {
      const Row& last = check->rows.back();
      out.check_corrupt = last.size() == 4 && last[3] == Cell("Corrupt");
      if (out.check_corrupt) {
        // The reference's shape: the reason, then the verdict.
        EXPECT_EQ(check->rows.size(), 2u) << where;
        EXPECT_EQ(last[2], Cell("error")) << where;
      } else {
        EXPECT_EQ(last[3], Cell("OK")) << where;
      }
      if (out.refused) {
        EXPECT_TRUE(out.check_corrupt) << where;
      }
    }
    EXPECT_OK(server_->Kill());
    return out;
  }

  // Offsets spread over a file of `size` bytes, both ends included.
  static std::vector<size_t> Sample(size_t size, size_t count) {
    std::vector<size_t> at;
    for (size_t i = 0; i < count; ++i) at.push_back(size <= 1 ? 0 : (size - 1) * i / (count - 1));
    return at;
  }
};

TEST_P(CrashDamageTest, FlipsAndCutsOfTheDataFileAreServedExactlyOrReported) {
  const std::string committed = MakeHistory();
  const std::map<std::string, std::string> files = Snapshot();
  const std::string& data = files.at(TablePath(".dat"));
  ASSERT_GT(data.size(), 2000u);
  int reported = 0, rewritten_exact = 0;
  for (size_t offset : Sample(data.size(), 23)) {
    const std::string where = fmt::format("t.dat byte {} of {} flipped", offset, data.size());
    PutBack(files);
    std::string bad = data;
    bad[offset] ^= 0x20;
    WriteBytes(TablePath(".dat"), bad);
    const Outcome o = StartAndJudge(where, committed);
    if (GetParam() == Kill::kAfterTheDataSync) {
      // Everything is durable and the table's log points at all of it: the
      // start or the check finds every flip.
      EXPECT_TRUE(o.refused || o.check_corrupt) << where << ": never found";
    }
    reported += o.refused || o.check_corrupt;
    rewritten_exact += o.rewritten && o.exact;
  }
  for (size_t size : Sample(data.size() - 1, 9)) {
    const std::string where = fmt::format("t.dat cut to {} of {}", size, data.size());
    PutBack(files);
    WriteBytes(TablePath(".dat"), data.substr(0, size));
    const Outcome o = StartAndJudge(where, committed);
    rewritten_exact += o.rewritten && o.exact;
  }
  EXPECT_GT(reported, 0);
  if (GetParam() == Kill::kBeforeTheDataSync) {
    // The lost or damaged tails came back from the binary log.
    EXPECT_GT(rewritten_exact, 4);
  }
}

TEST_P(CrashDamageTest, FlipsAndCutsOfTheTablesLogAreServedExactlyOrReported) {
  const std::string committed = MakeHistory();
  const std::map<std::string, std::string> files = Snapshot();
  const std::string wal = files.contains(TablePath(".wal")) ? files.at(TablePath(".wal")) : "";
  if (wal.empty()) {
    // Before the sync nothing was logged yet: nothing to damage.
    ASSERT_EQ(GetParam(), Kill::kBeforeTheDataSync);
    return;
  }
  for (size_t offset : Sample(wal.size(), 9)) {
    PutBack(files);
    std::string bad = wal;
    bad[offset] ^= 0x20;
    WriteBytes(TablePath(".wal"), bad);
    (void)StartAndJudge(fmt::format("t.wal byte {} of {} flipped", offset, wal.size()), committed);
  }
  for (size_t size : Sample(wal.size() - 1, 6)) {
    PutBack(files);
    WriteBytes(TablePath(".wal"), wal.substr(0, size));
    // A cut log is what a crash leaves of an unsynced one: the data file's
    // markers redo what it lost.
    const Outcome o =
        StartAndJudge(fmt::format("t.wal cut to {} of {}", size, wal.size()), committed);
    EXPECT_TRUE(o.exact) << "t.wal cut to " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, CrashDamageTest,
                         ::testing::Values(Kill::kAfterTheDataSync, Kill::kBeforeTheDataSync),
                         [](const ::testing::TestParamInfo<Kill>& kill) {
                           return kill.param == Kill::kAfterTheDataSync ? "AfterTheDataSync"
                                                                        : "BeforeTheDataSync";
                         });

}  // namespace
}  // namespace brenvik::e2e
