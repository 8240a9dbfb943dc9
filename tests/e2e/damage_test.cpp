// Damaged files under a real server: each file of a table and the undo
// journal gets one byte flipped (start, middle, end), is cut (a quarter, a
// half, three quarters) or emptied, after a clean stop and after a kill
// with a transaction open. Each case either serves every committed row
// exactly as it was, or reports the damage (start-up refused, or the table
// answering ERR naming itself); none serves fewer or older rows silently.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e/e2e_test_util.h"
#include "persistence/file_damage.h"
#include "persistence/temp_dir.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

class DamageTest : public ServerTest {
 protected:
  Connection Open() {
    auto c = server_->Connect("root", "vemq", "");
    EXPECT_OK(c);
    return std::move(*c);
  }
  std::vector<Row> Rows(Connection& c) {
    auto r = c.Query("SELECT id, k, s FROM d.t ORDER BY id");
    EXPECT_OK(r);
    return r.has_value() ? r->rows : std::vector<Row>{};
  }
  std::string TablePath(const std::string& suffix) const {
    return server_->data_dir() + "/d/tables/t" + suffix;
  }
  std::string JournalPath() const { return server_->data_dir() + "/undo.journal"; }

  // Committed history with inserts, updates and deletes across several
  // statements; then, for a crash, a transaction left open with long rows
  // before the kill. Returns the committed rows.
  std::vector<Row> MakeHistory(bool crash, bool several_rows_last = false) {
    Connection c = Open();
    EXPECT_OK(c.Execute("CREATE DATABASE d"));
    EXPECT_OK(c.Execute(
        "CREATE TABLE d.t (id INT PRIMARY KEY AUTO_INCREMENT, k INT UNIQUE, s VARCHAR(200))"));
    // Long values: the journal keeps old rows, so its records are long and
    // each cut below lands inside a record's row image, past the fields
    // that name the row (a cut before them cannot be told from a crash).
    for (int i = 1; i <= 6; ++i) {
      EXPECT_OK(c.Execute(fmt::format("INSERT INTO d.t (k, s) VALUES ({}, 'row {} {}')", i, i,
                                      std::string(100, 'r'))));
    }
    EXPECT_OK(c.Execute("INSERT INTO d.t (k, s) VALUES (7, 'a'), (8, 'b'), (9, 'c')"));
    EXPECT_OK(c.Execute("UPDATE d.t SET s = 'updated' WHERE k IN (2, 8)"));
    EXPECT_OK(c.Execute("DELETE FROM d.t WHERE k = 3"));
    EXPECT_OK(c.Execute("UPDATE d.t SET s = 'again' WHERE k = 4"));
    EXPECT_OK(c.Execute("DELETE FROM d.t WHERE k = 9"));
    EXPECT_OK(c.Execute(
        fmt::format("INSERT INTO d.t (k, s) VALUES (10, 'last {}')", std::string(100, 'l'))));
    std::vector<Row> committed = Rows(c);
    if (!crash) {
      EXPECT_OK(server_->Stop());
      return committed;
    }
    const std::string long_text(20, 'x');
    EXPECT_OK(c.Execute("BEGIN"));
    EXPECT_OK(c.Execute(fmt::format("UPDATE d.t SET s = '{}' WHERE k = 1", long_text)));
    EXPECT_OK(c.Execute(fmt::format("UPDATE d.t SET s = '{}' WHERE k = 5", long_text)));
    EXPECT_OK(c.Execute(fmt::format("UPDATE d.t SET s = '{}' WHERE k = 6", long_text)));
    EXPECT_OK(c.Execute("DELETE FROM d.t WHERE k = 7"));
    EXPECT_OK(c.Execute(fmt::format("UPDATE d.t SET s = '{}' WHERE k = 10", long_text)));
    if (several_rows_last) {
      // One statement, one append of several records.
      EXPECT_OK(c.Execute("UPDATE d.t SET s = 'many' WHERE k IN (2, 4, 8)"));
      EXPECT_OK(c.Execute("DELETE FROM d.t WHERE k IN (5, 6)"));
    }
    EXPECT_OK(server_->Kill());
    return committed;
  }

  // Runs every damage of every file in `files`, restoring the others.
  void RunCases(bool crash, const std::vector<std::string>& files) {
    const std::vector<Row> committed = MakeHistory(crash);
    std::map<std::string, std::string> good;
    for (const std::string& f : files) good[f] = ReadBytes(f);
    // Put back whole before every start, so each start rolls back again.
    const std::string journal = ReadBytes(JournalPath());
    // The binary log too: each start records in it that the tables it
    // recovered are on disk, which table files put back from before that
    // start no longer match (the log carries the row images of commits
    // whose data files were not synced yet).
    std::map<std::string, std::string> log_files;
    for (const auto& e : fs::directory_iterator(server_->directory() + "/binlog")) {
      log_files[e.path().string()] = ReadBytes(e.path().string());
    }
    for (const auto& [file, bytes] : good) {
      for (const FileDamage& d : Damages()) {
        const std::string where = fmt::format("{}: {}", fs::path(file).filename().string(), d.name);
        if (bytes.empty()) continue;  // nothing there to damage
        std::string bad = bytes;
        d.apply(bad);
        for (const auto& [f, b] : good) WriteBytes(f, f == file ? bad : b);
        WriteBytes(JournalPath(), journal);
        for (const auto& [f, b] : log_files) WriteBytes(f, b);
        fs::remove(TablePath(".idx.tmp"));
        fs::remove(TablePath(".meta.tmp"));
        const size_t log_start = server_->Stderr().size();
        if (!IsOk(server_->Launch())) {
          // Refused: the log says why, naming the file.
          const std::string log = server_->Stderr().substr(log_start);
          EXPECT_NE(log.find("damaged"), std::string::npos) << where << "\n" << log;
          continue;
        }
        Connection c = Open();
        auto rows = c.Query("SELECT id, k, s FROM d.t ORDER BY id");
        if (rows.has_value()) {
          EXPECT_EQ(rows->rows, committed) << where << ": served without reporting damage";
        } else {
          EXPECT_EQ(rows.error().number, 1105u) << where << ": " << rows.error().ToString();
          EXPECT_NE(rows.error().message.find("d.t"), std::string::npos)
              << where << ": " << rows.error().message;
          EXPECT_TRUE(FailsWith(c.Query("INSERT INTO d.t (k, s) VALUES (99, 'no')"), 1105))
              << where;
          auto check = c.Query("CHECK TABLE d.t");
          ASSERT_OK(check);
          ASSERT_FALSE(check->rows.empty());
          EXPECT_EQ(check->rows.back()[3], Cell("Corrupt")) << where;
        }
        ASSERT_OK(server_->Stop());
      }
    }
  }
};

TEST_F(DamageTest, TableFilesAfterACleanStop) {
  RunCases(false, {TablePath(".dat"), TablePath(".wal"), TablePath(".idx"), TablePath(".meta")});
}

TEST_F(DamageTest, TableFilesAfterAKillWithATransactionOpen) {
  RunCases(true, {TablePath(".dat"), TablePath(".wal"), TablePath(".idx"), TablePath(".meta")});
}

TEST_F(DamageTest, TheUndoJournalAfterAKillWithATransactionOpen) {
  const std::vector<Row> committed = MakeHistory(true);
  const std::string good = ReadBytes(JournalPath());
  ASSERT_GT(good.size(), 300u);
  // Every damage is reported: a flipped byte fails its record's check, and
  // after any cut (emptying included) the table holds a change of the open
  // transaction whose append the journal lost.
  for (const FileDamage& d : Damages()) {
    std::string bad = good;
    d.apply(bad);
    WriteBytes(JournalPath(), bad);
    const size_t log_start = server_->Stderr().size();
    ASSERT_FALSE(IsOk(server_->Launch())) << d.name << ": the journal no longer covers the "
                                          << "transaction's changes";
    const std::string log = server_->Stderr().substr(log_start);
    EXPECT_NE(log.find("damaged"), std::string::npos) << d.name << "\n" << log;
    EXPECT_EQ(log.find("Rolled back"), std::string::npos) << d.name << "\n" << log;
    EXPECT_EQ(ReadBytes(JournalPath()), bad) << d.name << ": left for the operator";
  }
  // The cut-short journal names the table; moving the journal away is the
  // operator's way to start with the changes as the tables hold them.
  std::string cut = good.substr(0, good.size() / 2);
  WriteBytes(JournalPath(), cut);
  size_t log_start = server_->Stderr().size();
  ASSERT_FALSE(IsOk(server_->Launch()));
  EXPECT_NE(server_->Stderr().find("table d.t holds a change of transaction", log_start),
            std::string::npos)
      << server_->StderrTail();
  fs::remove(JournalPath());
  ASSERT_OK(server_->Launch());
  {
    Connection c = Open();
    EXPECT_NE(Rows(c), committed) << "the transaction's changes stay";
    EXPECT_EQ(Rows(c).size(), committed.size() - 1);
  }
  ASSERT_OK(server_->Stop());
}

// The records of the journal: where each starts, its type and, for an
// undo record, its place in its append.
struct JournalRecord {
  size_t start = 0;
  size_t size = 0;
  uint8_t type = 0;
  uint32_t index = 0;
};

uint64_t Le(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
  return v;
}

std::vector<JournalRecord> JournalRecords(const std::string& b) {
  std::vector<JournalRecord> out;
  for (size_t at = 0; at + 4 <= b.size();) {
    JournalRecord r;
    r.start = at;
    r.size = 8 + Le(b, at, 4);
    r.type = static_cast<uint8_t>(b[at + 4]);
    if (r.type == 3 || r.type == 4) {
      // Type, transaction, operation, row id, the two names, the old-row
      // flag, then the record's place.
      size_t p = at + 4 + 1 + 8 + 1 + 8;
      p += 4 + Le(b, p, 4);
      p += 4 + Le(b, p, 4);
      r.index = static_cast<uint32_t>(Le(b, p + 1, 4));
    }
    out.push_back(r);
    at += r.size;
  }
  return out;
}

// The journal of a transaction left open by a kill (single-row statements
// and statements of several rows), cut at every record boundary and at
// bytes inside each record of the open transaction, cut inside the
// committed history before it and emptied, and with one bit flipped at
// bytes across each record. Every case is reported (start-up refused
// naming the damage, nothing rolled back, the file left as it is): the
// table's batch markers name the append of each change, so a cut between
// two appends, or before a record names its row, shows as well.
TEST_F(DamageTest, TheUndoJournalAtEveryCutAndFlippedBit) {
  MakeHistory(true, true);
  const std::string good = ReadBytes(JournalPath());
  const std::vector<JournalRecord> records = JournalRecords(good);
  ASSERT_EQ(records.back().start + records.back().size, good.size());
  ASSERT_EQ(records.front().type, 5) << "the journal starts with its start record";
  // The open transaction's records: those after the last end record.
  size_t open_from = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == 2) open_from = i + 1;
  }
  ASSERT_GE(records.size() - open_from, 9u);
  // Frame, type, transaction, operation, row id, "d", "t", old-row flag.
  constexpr size_t kNamingBytes = 4 + 1 + 8 + 1 + 8 + 5 + 5 + 1;
  // The tables as the kill left them, put back before every start.
  std::map<std::string, std::string> tables;
  for (const auto& f : fs::directory_iterator(server_->data_dir() + "/d/tables")) {
    tables[f.path().string()] = ReadBytes(f.path().string());
  }
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (size_t i = open_from; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    // A sample of places rather than every byte: each start under a
    // sanitizer costs seconds, and these cover a record's start, the last
    // byte before it names its row, the first after, its middle and end.
    for (size_t in : {size_t{0}, kNamingBytes - 1, kNamingBytes, r.size / 2, r.size - 1}) {
      if (in >= r.size) continue;
      cases.push_back({fmt::format("cut {} bytes into the record at {}", in, r.start),
                       good.substr(0, r.start + in)});
    }
    for (size_t in : {size_t{4}, size_t{20}, r.size / 2, r.size - 1}) {
      std::string flipped = good;
      flipped[r.start + in] = static_cast<char>(flipped[r.start + in] ^ 0x10);
      cases.push_back({fmt::format("bit flipped {} bytes into the record at {}", in, r.start),
                       flipped});
    }
  }
  for (size_t i : {size_t{1}, open_from / 2, open_from - 1}) {
    cases.push_back({fmt::format("cut in the committed history at {}", records[i].start),
                     good.substr(0, records[i].start)});
  }
  cases.push_back({"the start record cut short", good.substr(0, records[0].size - 1)});
  cases.push_back({"emptied", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> made;
    for (const auto& f : fs::directory_iterator(server_->data_dir() + "/d/tables")) {
      if (!tables.contains(f.path().string())) made.push_back(f.path());
    }
    for (const fs::path& f : made) fs::remove(f);
    for (const auto& [path, bytes] : tables) WriteBytes(path, bytes);
    WriteBytes(JournalPath(), c.bytes);
    const size_t log_start = server_->Stderr().size();
    if (IsOk(server_->Launch())) {
      ADD_FAILURE() << "served without reporting damage";
      ASSERT_OK(server_->Stop());
      continue;
    }
    const std::string log = server_->Stderr().substr(log_start);
    EXPECT_NE(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rolled back"), std::string::npos) << log;
    EXPECT_EQ(ReadBytes(JournalPath()), c.bytes) << "left for the operator";
  }
  // The whole journal rolls the open transaction back.
  for (const auto& [path, bytes] : tables) WriteBytes(path, bytes);
  WriteBytes(JournalPath(), good);
  ASSERT_OK(server_->Launch());
  EXPECT_NE(server_->Stderr().find("Rolled back 1 uncommitted"), std::string::npos);
  ASSERT_OK(server_->Stop());
}

// A record of the data file that fails its check: every statement on the
// table fails naming it and the file, CHECK TABLE reports it corrupt and
// the log names the record; other tables work on.
TEST_F(DamageTest, ADamagedRowRecordMakesTheTableAnswerErrors) {
  {
    Connection c = Open();
    ASSERT_OK(c.Execute("CREATE DATABASE d"));
    ASSERT_OK(c.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, s VARCHAR(40))"));
    ASSERT_OK(c.Execute("CREATE TABLE d.other (id INT PRIMARY KEY)"));
    for (int i = 1; i <= 5; ++i) {
      ASSERT_OK(c.Execute(fmt::format("INSERT INTO d.t VALUES ({}, 'value number {}')", i, i)));
    }
    ASSERT_OK(c.Execute("INSERT INTO d.other VALUES (1)"));
  }
  ASSERT_OK(server_->Stop());
  std::string dat = ReadBytes(TablePath(".dat"));
  const size_t pos = dat.find("value number 3");
  ASSERT_NE(pos, std::string::npos);
  dat[pos + 3] ^= 0x01;
  WriteBytes(TablePath(".dat"), dat);
  const size_t log_start = server_->Stderr().size();
  ASSERT_OK(server_->Launch());
  Connection c = Open();
  for (const char* sql : {"SELECT * FROM d.t", "SELECT * FROM d.t WHERE id = 1",
                          "INSERT INTO d.t VALUES (9, 'x')",
                          "UPDATE d.t SET s = 'y' WHERE id = 2", "DELETE FROM d.t WHERE id = 4"}) {
    auto r = c.Query(sql);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().number, 1105u) << sql;
    EXPECT_NE(r.error().message.find("d.t"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("t.dat"), std::string::npos) << r.error().message;
  }
  auto check = c.Query("CHECK TABLE d.t");
  ASSERT_OK(check);
  ASSERT_EQ(check->rows.size(), 2u);
  EXPECT_EQ(check->rows[0][2], Cell("Error"));
  EXPECT_EQ(check->rows[1][2], Cell("error"));
  EXPECT_EQ(check->rows[1][3], Cell("Corrupt"));
  auto other = c.Query("CHECK TABLE d.other");
  ASSERT_OK(other);
  EXPECT_EQ(other->rows[0][3], Cell("OK"));
  EXPECT_OK(c.Query("SELECT * FROM d.other"));
  const std::string log = server_->Stderr().substr(log_start);
  EXPECT_NE(log.find("damaged record of row 3"), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(TablePath(".dat")), dat) << "left for repair";
}

}  // namespace
}  // namespace brenvik::e2e
