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

class CrashDamageBase : public ServerTest {
 protected:
  virtual Kill When() const = 0;

  ServerOptions Options() override {
    ServerOptions o;
    // Before the sync: none runs while the test writes.
    if (When() == Kill::kBeforeTheDataSync) o.env.push_back("BRENVIK_TEST_CHECKPOINT_MS=600000");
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
    // A limited account: it reads the table, and is told of its damage too.
    EXPECT_OK(c->Execute("CREATE USER 'reader'@'%' IDENTIFIED BY 'pw'"));
    EXPECT_OK(c->Execute("GRANT SELECT ON d.* TO 'reader'@'%'"));
    if (When() == Kill::kBeforeTheDataSync) {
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
    if (When() == Kill::kAfterTheDataSync) {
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
      auto reader = server_->Connect("reader", "pw");
      EXPECT_OK(reader);
      if (reader.has_value()) {
        EXPECT_TRUE(FailsWith(reader->Query("SELECT id FROM d.t"), 1105)) << where;
        EXPECT_TRUE(RowsText(*reader, "CHECK TABLE d.t").ends_with("Corrupt")) << where;
      }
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

class CrashDamageTest : public CrashDamageBase, public ::testing::WithParamInterface<Kill> {
 protected:
  Kill When() const override { return GetParam(); }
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
    if (When() == Kill::kAfterTheDataSync) {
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
  if (When() == Kill::kBeforeTheDataSync) {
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
    ASSERT_EQ(When(), Kill::kBeforeTheDataSync);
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

namespace brenvik::e2e {
namespace {

// The binary log after a kill once the background sync has recorded its
// checkpoint: cut at event boundaries and inside events, and flipped in the
// headers of xid and rows events and inside row images. Whenever the log
// would lose a committed transaction, the start is refused, naming the file
// and the byte, and the file is left as it is; a cut that takes only the
// checkpoint events after the last commit starts with every row.
class BinlogCrashDamageTest : public CrashDamageBase {
 protected:
  Kill When() const override { return Kill::kAfterTheDataSync; }

  std::string NewestLog() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server_->directory() + "/binlog")) {
      if (e.path().extension() == ".bin") names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : names.back();
  }

  struct Event {
    size_t at = 0;
    uint32_t type = 0;
    size_t end = 0;
  };
  static std::vector<Event> EventsOf(const std::string& b) {
    auto u32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
      return v;
    };
    std::vector<Event> out;
    for (size_t at = 0; at + 16 <= b.size();) {
      // Zeros to the end: the file keeps them ahead of its last event.
      if (b.find_first_not_of('\0', at) == std::string::npos) break;
      const size_t end = at + 16 + u32(at + 12);
      if (end > b.size()) break;
      out.push_back({at, u32(at + 4), end});
      at = end;
    }
    return out;
  }

  void Expect(const std::map<std::string, std::string>& files, const std::string& log_path,
              const std::string& bad, const std::string& where, bool refused,
              const std::string& committed) {
    PutBack(files);
    WriteBytes(log_path, bad);
    const size_t log_start = server_->Stderr().size();
    const common::Status launched = server_->Launch();
    const std::string log = server_->Stderr().substr(log_start);
    if (refused) {
      EXPECT_FALSE(launched.ok()) << where << ": started on a log that lost commits";
      EXPECT_NE(log.find("binary log " + log_path + " is damaged at byte "), std::string::npos)
          << where << "\n" << log;
      EXPECT_TRUE(ReadBytes(log_path) == bad) << where << ": the log was changed";
      if (launched.ok()) {
        EXPECT_OK(server_->Kill());
      }
      return;
    }
    ASSERT_OK(launched) << where << "\n" << log;
    auto c = server_->Connect();
    ASSERT_OK(c);
    EXPECT_EQ(RowsText(*c, "SELECT id, k, s FROM d.t ORDER BY id"), committed) << where;
    EXPECT_OK(server_->Kill());
  }
};

TEST_F(BinlogCrashDamageTest, CutsAndFlipsThatLoseACommitAreReportedAtStart) {
  const std::string committed = MakeHistory();
  const std::map<std::string, std::string> files = Snapshot();
  const std::string log_path = NewestLog();
  ASSERT_FALSE(log_path.empty());
  const std::string log = files.at(log_path);
  const std::vector<Event> events = EventsOf(log);
  ASSERT_GT(events.size(), 100u);
  size_t last_commit_end = 0;
  for (const Event& e : events) {
    if (e.type == 0) last_commit_end = e.end;
  }
  ASSERT_LT(last_commit_end, log.size()) << "checkpoint events follow the last commit";
  // Cuts at event boundaries and inside headers, over the whole file and
  // among the checkpoint events after the last commit.
  std::vector<size_t> cuts;
  for (size_t i : Sample(events.size(), 8)) cuts.push_back(events[i].at);
  for (size_t i : Sample(events.size(), 4)) cuts.push_back(events[i].at + 5);
  cuts.push_back(last_commit_end);
  for (size_t at : cuts) {
    Expect(files, log_path, log.substr(0, at), fmt::format("cut to {} of {}", at, log.size()),
           /*refused=*/at < last_commit_end, committed);
  }
  // Flips in xid and rows events: a type or a length that no longer reads,
  // and a changed row image.
  std::vector<Event> xids, rows;
  for (const Event& e : events) {
    if (e.type == 3) xids.push_back(e);
    if (e.type == 4) rows.push_back(e);
  }
  ASSERT_GT(xids.size(), 10u);
  ASSERT_GT(rows.size(), 10u);
  for (size_t i : Sample(xids.size(), 3)) {
    for (size_t field : {4, 12, 13}) {
      std::string bad = log;
      bad[xids[i].at + field] ^= 0x41;
      Expect(files, log_path, bad, fmt::format("xid event at {}: byte {} flipped", xids[i].at, field),
             /*refused=*/true, committed);
    }
  }
  for (size_t i : Sample(rows.size(), 3)) {
    std::string bad = log;
    bad[(rows[i].at + 16 + rows[i].end) / 2] ^= 0x41;
    Expect(files, log_path, bad, fmt::format("rows event at {}: image flipped", rows[i].at),
           /*refused=*/true, committed);
  }
  // Put back whole, the log starts the server with every row.
  Expect(files, log_path, log, "undamaged", /*refused=*/false, committed);
}

}  // namespace
}  // namespace brenvik::e2e
