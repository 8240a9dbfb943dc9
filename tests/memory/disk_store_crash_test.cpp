// Crash and corruption tests: the files are cut or edited the way a crash
// or a damaged disk leaves them, the store is reopened, and what comes back
// is checked: every acknowledged change is there, nothing is invented, and
// damage is reported instead of being served as fewer rows.
#include <gtest/gtest.h>


#include "memory/disk_store_testing.h"

#include "memory/file_size_limit.h"
#include "storage/memory/table_records.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
using common::Status;
namespace fs = std::filesystem;

// The bytes of a store's three files (a missing file is nullopt).
struct Files {
  std::optional<std::string> dat, wal, idx;
};

std::optional<std::string> Grab(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  return ReadBytes(path);
}

void Put(const std::string& path, const std::optional<std::string>& bytes) {
  if (bytes) {
    WriteBytes(path, *bytes);
  } else {
    fs::remove(path);
  }
}

class DiskStoreCrashTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.path() + "/shop/tables/Orders"; }
  Files Snapshot() const { return {Grab(Base() + ".dat"), Grab(Base() + ".wal"), Grab(Base() + ".idx")}; }
  void Restore(const Files& f) const {
    Put(Base() + ".dat", f.dat);
    Put(Base() + ".wal", f.wal);
    Put(Base() + ".idx", f.idx);
    fs::remove(Base() + ".idx.tmp");
  }
  // Checks that the store holds exactly `want`.
  void ExpectRows(DiskStore& store, const std::map<uint64_t, Row>& want, const std::string& where) {
    ASSERT_TRUE(store.health().ok()) << where << ": " << store.health().ToString();
    auto all = store.ReadAllRows();
    ASSERT_TRUE(all.has_value()) << where << ": " << all.error().ToString();
    std::map<uint64_t, Row> got;
    for (RowWithID& r : *all) got.emplace(r.row_id, std::move(r.row));
    EXPECT_EQ(got, want) << where;
  }
  TempDir dir_;
};

TEST_F(DiskStoreCrashTest, ATornLogRecordIsDroppedAndLaterAppendsStayAligned) {
  std::map<uint64_t, Row> acked;
  {
    auto store = OpenStore(dir_.path());
    for (uint64_t id = 1; id <= 3; ++id) {
      acked[id] = MakeRow(static_cast<int64_t>(id), "v1");
      ASSERT_TRUE(store->WriteRow(id, acked[id]).ok());
    }
  }
  const Files before = Snapshot();
  { ASSERT_TRUE(OpenStore(dir_.path())->WriteRow(4, MakeRow(4, "v1")).ok()); }
  Files after = Snapshot();
  // The reopen above checkpointed; rebuild the pre-crash picture: the old
  // checkpoint and the log with row 4's record appended.
  ASSERT_TRUE(before.wal && after.wal);
  std::string full_wal = *before.wal + after.wal->substr(after.wal->size() - kWalRecordSize);
  for (size_t cut = before.wal->size(); cut <= full_wal.size(); ++cut) {
    Restore({after.dat, full_wal.substr(0, cut), before.idx});
    std::map<uint64_t, Row> want = acked;
    if (cut == full_wal.size()) want[4] = MakeRow(4, "v1");  // its log record is complete
    auto store = OpenStore(dir_.path());
    ExpectRows(*store, want, "cut " + std::to_string(cut));
    ASSERT_TRUE(store->WriteRow(5, MakeRow(5, "later")).ok());
    store.reset();
    want[5] = MakeRow(5, "later");
    ExpectRows(*OpenStore(dir_.path()), want, "after append, cut " + std::to_string(cut));
  }
}

TEST_F(DiskStoreCrashTest, ATornDataRecordNeverAppearsAndTheLatestVersionStays) {
  std::map<uint64_t, Row> acked;
  {
    auto store = OpenStore(dir_.path());
    for (uint64_t id = 1; id <= 3; ++id) {
      acked[id] = MakeRow(static_cast<int64_t>(id), "v1");
      ASSERT_TRUE(store->WriteRow(id, acked[id]).ok());
    }
    acked[2] = MakeRow(2, "v2");
    ASSERT_TRUE(store->WriteRow(2, acked[2]).ok());
  }
  const Files before = Snapshot();
  {
    // The write in flight at the crash: its data record reached the file,
    // its log record did not.
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "v3-never-acked")).ok());
  }
  const Files after = Snapshot();
  for (size_t cut = before.dat->size(); cut <= after.dat->size(); ++cut) {
    Restore({after.dat->substr(0, cut), before.wal, before.idx});
    auto store = OpenStore(dir_.path());
    ExpectRows(*store, acked, "data cut " + std::to_string(cut));
    ASSERT_TRUE(store->WriteRow(6, MakeRow(6, "x")).ok());
    EXPECT_EQ(store->GetRow(6).value(), MakeRow(6, "x"));
  }
}

TEST_F(DiskStoreCrashTest, ReplayOverACheckpointThatAlreadyHoldsTheLogIsExact) {
  std::map<uint64_t, Row> acked;
  auto store = OpenStore(dir_.path());
  for (uint64_t id = 1; id <= 5; ++id) {
    acked[id] = MakeRow(static_cast<int64_t>(id), "a");
    ASSERT_TRUE(store->WriteRow(id, acked[id]).ok());
  }
  ASSERT_TRUE(store->DeleteRow(3).ok());
  acked.erase(3);
  acked[2] = MakeRow(2, "b");
  ASSERT_TRUE(store->WriteRow(2, acked[2]).ok());
  const Files old_checkpoint = Snapshot();
  ASSERT_TRUE(store->Flush().ok());
  const Files flushed = Snapshot();
  store.reset();
  EXPECT_EQ(flushed.wal->size(), 0u) << "the checkpoint covers the log, which starts again";
  ExpectRows(*OpenStore(dir_.path()), acked, "after the flush");
  // A crash after the checkpoint but before the log was emptied.
  Restore({old_checkpoint.dat, old_checkpoint.wal, flushed.idx});
  ExpectRows(*OpenStore(dir_.path()), acked, "log replayed over a newer checkpoint");
  // The checkpoint's rename never happened: the old index and a finished .tmp.
  Restore(old_checkpoint);
  Put(Base() + ".idx.tmp", flushed.idx);
  ExpectRows(*OpenStore(dir_.path()), acked, "rename dropped");
}

// Truncate's steps, each cut short by a crash: the table comes back either
// whole or empty, never with some rows.
TEST_F(DiskStoreCrashTest, TruncateInterruptedAtEveryStepIsWholeOrEmpty) {
  std::map<uint64_t, Row> acked;
  {
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "a")).ok());
    ASSERT_TRUE(store->Flush().ok());
    for (uint64_t id = 2; id <= 4; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(2, "b")).ok());
    for (uint64_t id = 1; id <= 4; ++id) acked[id] = store->GetRow(id).value().value();
  }
  const Files old_files = Snapshot();
  auto store = OpenStore(dir_.path());  // checkpoints the replayed state
  const std::optional<std::string> current_checkpoint = Grab(Base() + ".idx");
  // Truncate marks the log's new start in the data file before it empties
  // the log.
  std::string dat = Grab(Base() + ".dat").value();
  AppendMarkerRecord(&dat, kMarkerLogStart, 0);
  ASSERT_TRUE(store->Truncate().ok());
  const std::optional<std::string> empty_checkpoint = Grab(Base() + ".idx");
  store.reset();
  const std::vector<std::pair<Files, bool>> states = {
      {{old_files.dat, old_files.wal, current_checkpoint}, true},  // after the first checkpoint
      {{dat, std::string(), current_checkpoint}, true},            // after the log is emptied
      {{dat, std::string(), empty_checkpoint}, false},             // after the empty checkpoint
      {{std::string(), std::string(), empty_checkpoint}, false},   // done
  };
  for (size_t i = 0; i < states.size(); ++i) {
    Restore(states[i].first);
    ExpectRows(*OpenStore(dir_.path()), states[i].second ? acked : std::map<uint64_t, Row>{},
               "step " + std::to_string(i));
  }
}

// A damaged file makes the store refuse every operation, naming the table
// and the file, and leaves the bytes as they were.
TEST_F(DiskStoreCrashTest, DamagedFilesAreReportedAndLeftUntouched) {
  Files good;
  {
    auto store = OpenStore(dir_.path());
    for (uint64_t id = 1; id <= 6; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
    ASSERT_TRUE(store->Flush().ok());
    for (uint64_t id = 7; id <= 9; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "y")).ok());
    good = Snapshot();
  }
  struct Damage {
    std::string name;
    std::function<void(Files&)> apply;
    std::string file;  // the suffix the error must name
  };
  const std::vector<Damage> damages = {
      {"flipped index byte", [](Files& f) { (*f.idx)[f.idx->size() / 2] ^= 0x5a; }, ".idx"},
      {"cut index", [](Files& f) { f.idx->resize(f.idx->size() - 3); }, ".idx"},
      {"missing index", [](Files& f) { f.idx.reset(); }, ".idx"},
      {"bad middle log record", [](Files& f) { (*f.wal)[kWalRecordSize + 3] ^= 1; }, ".wal"},
      {"data file cut below indexed rows", [](Files& f) { f.dat->resize(f.dat->size() / 3); }, ".dat"},
  };
  for (const Damage& d : damages) {
    Files bad = good;
    d.apply(bad);
    Restore(bad);
    auto store = OpenStore(dir_.path());
    ASSERT_FALSE(store->health().ok()) << d.name;
    const Status st = store->health();
    EXPECT_EQ(st.kind(), ErrorKind::kCorruption) << d.name;
    EXPECT_NE(st.message().find("shop.Orders"), std::string::npos) << st.message();
    EXPECT_NE(st.message().find("Orders" + d.file), std::string::npos) << st.message();
    EXPECT_FALSE(store->GetRowCount().has_value()) << d.name;
    EXPECT_FALSE(store->GetRow(1).has_value()) << d.name;
    EXPECT_FALSE(store->ReadAllRows().has_value()) << d.name;
    EXPECT_FALSE(store->WriteRow(10, MakeRow(1, "z")).ok()) << d.name;
    EXPECT_FALSE(store->Truncate().ok()) << d.name;
    EXPECT_FALSE(store->Delete().ok()) << d.name;
    store.reset();
    const Files now = Snapshot();
    EXPECT_TRUE(now.dat == bad.dat && now.wal == bad.wal && now.idx == bad.idx) << d.name;
  }
}

TEST_F(DiskStoreCrashTest, AShortLastLogRecordIsATornTailButAChangedOneIsDamage) {
  {
    auto store = OpenStore(dir_.path());
    for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
  }
  const Files good = Snapshot();
  Files f = good;
  f.wal->resize(f.wal->size() - 2);
  Restore(f);
  {
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->health().ok());
    // The torn record is cut off; row 3's batch is whole in the data file,
    // whose marker redoes it.
    EXPECT_EQ(store->GetRowCount().value(), 3u);
    EXPECT_EQ(FileSize(store->wal_path()), 0u) << "replayed, checkpointed, log emptied";
  }
  // Row 3 was acknowledged: a changed byte in its record must not lose it.
  f = good;
  (*f.wal)[f.wal->size() - 2] ^= 1;
  Restore(f);
  auto store = OpenStore(dir_.path());
  ASSERT_FALSE(store->health().ok());
  EXPECT_NE(store->health().message().find("Orders.wal"), std::string::npos);
}

TEST_F(DiskStoreCrashTest, ADamagedRowRecordMakesTheStoreDamaged) {
  uint64_t second_record = 0;
  {
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "first")).ok());
    second_record = FileSize(store->data_path());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "second")).ok());
    ASSERT_TRUE(store->WriteRow(3, MakeRow(3, "third")).ok());
  }
  std::string dat = ReadBytes(Base() + ".dat");
  // Past the batch marker that opens the append, into row 2's record.
  dat[second_record + kRecordOverhead + kMarkerOpsHeaderSize + kMarkerOpSize + 9] ^= 0x10;
  WriteBytes(Base() + ".dat", dat);
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->health().ok()) << "rows are read when first asked for";
  EXPECT_EQ(store->GetRow(3).value(), MakeRow(3, "third"));
  auto row = store->GetRow(2);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind(), ErrorKind::kCorruption);
  EXPECT_NE(row.error().message().find("row 2"), std::string::npos) << row.error().message();
  // From then on the store is damaged: never served with a row left out.
  ASSERT_FALSE(store->health().ok());
  EXPECT_NE(store->health().message().find("row 2"), std::string::npos);
  EXPECT_NE(store->health().message().find("Orders.dat"), std::string::npos);
  EXPECT_FALSE(store->ReadAllRows().has_value());
  EXPECT_FALSE(store->GetRow(3).has_value());
  EXPECT_FALSE(store->GetRowCount().has_value());
  EXPECT_FALSE(store->WriteRow(4, MakeRow(4, "x")).ok());
  EXPECT_TRUE(ReadBytes(Base() + ".dat").starts_with(dat)) << "nothing written over";
}

// Write failures injected with a file-size limit: the failing write leaves
// memory and disk as before, and the store keeps working once the disk does.
TEST_F(DiskStoreCrashTest, AFailedDataAppendChangesNothing) {
  auto store = OpenStore(dir_.path());
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
  const Files before = Snapshot();
  {
    FileSizeLimit limit(FileSize(store->data_path()) + 5);
    Status st = store->WriteRow(4, MakeRow(4, "too big for the disk"));
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("failed to write row data"), std::string::npos) << st.message();
  }
  EXPECT_FALSE(store->GetRow(4).value().has_value());
  EXPECT_EQ(Snapshot().dat, before.dat) << "the partial record was cut off";
  ASSERT_TRUE(store->WriteRow(4, MakeRow(4, "fits now")).ok());
  store.reset();
  EXPECT_EQ(OpenStore(dir_.path())->GetRow(4).value(), MakeRow(4, "fits now"));
}

TEST_F(DiskStoreCrashTest, AFailedLogAppendIsCutBackSoReplayCannotResurrectTheBatch) {
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "v1")).ok());
  // Grow the log well past the data file so that only the log append fails.
  for (uint64_t id = 100; id < 300; ++id) ASSERT_TRUE(store->DeleteRow(id).ok());
  const uint64_t wal_before = FileSize(store->wal_path());
  const Row v2 = MakeRow(1, "v2");
  const Row fresh = MakeRow(2, "new");
  WriteBatch batch;
  batch.Put(1, v2);
  batch.Put(2, fresh);
  batch.Delete(1);
  batch.Put(1, v2);
  {
    FileSizeLimit limit(wal_before + kWalRecordSize + 9);  // one record and a torn one
    ASSERT_FALSE(store->ApplyBatch(batch).ok());
  }
  EXPECT_EQ(FileSize(store->wal_path()), wal_before);
  EXPECT_EQ(store->GetRow(1).value(), MakeRow(1, "v1"));
  EXPECT_FALSE(store->GetRow(2).value().has_value());
  store.reset();
  store = OpenStore(dir_.path());
  ExpectRows(*store, {{1, MakeRow(1, "v1")}}, "after reopen");
  ASSERT_TRUE(store->ApplyBatch(batch).ok());
  ExpectRows(*store, {{1, v2}, {2, fresh}}, "batch retried");
}

}  // namespace
}  // namespace brenvik::storage::memory
