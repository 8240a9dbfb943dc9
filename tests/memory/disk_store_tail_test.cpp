// What a store's open makes of a data file whose records past the last one
// the log points at do not all read: the append a crash stopped (the last)
// is a torn end, cut off; bytes that do not read with whole appends after
// them are damage, which only a repair (start-up, from the binary log) may
// cut. Also: the background data sync appends the log records of what it
// synced, so a synced append is never taken for a torn end, and CHECK
// TABLE's read of every record finds damage in records nothing points at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "memory/disk_store_testing.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/table_records.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class DiskStoreTailTest : public ::testing::Test {
 protected:
  std::string DataPath() const { return dir_.path() + "/shop/tables/Orders.dat"; }
  std::string WalPath() const { return dir_.path() + "/shop/tables/Orders.wal"; }
  std::string IdxPath() const { return dir_.path() + "/shop/tables/Orders.idx"; }

  // The store's files as they are now, and putting them back.
  std::map<std::string, std::string> Files() const {
    return {{DataPath(), ReadAll(DataPath())}, {WalPath(), ReadAll(WalPath())},
            {IdxPath(), ReadAll(IdxPath())}};
  }
  static void PutBack(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) WriteAll(path, bytes);
  }

  // One deferred (unsynced) write per row, as a session's commits whose
  // binary log carries their images leave them; then the store ends as a
  // crash ends it. Returns the offset where each append starts, and the
  // file's end last.
  std::vector<uint64_t> WriteUnsynced(int rows, bool background_sync_after = false) {
    std::vector<uint64_t> starts;
    auto store = OpenStore(dir_.path());
    for (int i = 1; i <= rows; ++i) {
      starts.push_back(FileSize(DataPath()));
      platform::SyncTicket ticket;
      EXPECT_TRUE(store->WriteRow(i, MakeRow(i, "row " + std::to_string(i)), &ticket).ok());
    }
    if (background_sync_after) {
      EXPECT_TRUE(SyncWrittenDataFiles().ok());
    }
    starts.push_back(FileSize(DataPath()));
    return starts;
  }

  static std::map<uint64_t, Row> RowsOf(DiskStore& store) {
    std::map<uint64_t, Row> out;
    auto rows = store.ReadAllRows();
    EXPECT_TRUE(rows.has_value()) << rows.error().ToString();
    if (rows.has_value()) {
      for (RowWithID& r : *rows) out[r.row_id] = std::move(r.row);
    }
    return out;
  }

  static std::map<uint64_t, Row> FirstRows(int n) {
    std::map<uint64_t, Row> out;
    for (int i = 1; i <= n; ++i) out[i] = MakeRow(i, "row " + std::to_string(i));
    return out;
  }

  TempDir dir_;
};

TEST_F(DiskStoreTailTest, ByteFlipsPastTheLogAreATornEndOnlyInTheLastAppend) {
  constexpr int kRows = 6;
  const std::vector<uint64_t> starts = WriteUnsynced(kRows);
  const std::map<std::string, std::string> files = Files();
  const std::string good = ReadAll(DataPath());
  // A byte in the marker, the length, the payload and the CRC of each append.
  for (int append = 0; append < kRows; ++append) {
    const uint64_t at = starts[append], end = starts[append + 1];
    for (uint64_t offset : {at, at + 2, at + 6, (at + end) / 2, end - 1}) {
      SCOPED_TRACE(testing::Message() << "append " << append << " byte " << offset);
      PutBack(files);
      std::string bad = good;
      bad[offset] ^= 0x5a;
      WriteAll(DataPath(), bad);
      auto store = OpenStore(dir_.path());
      ASSERT_NE(store, nullptr);
      if (append + 1 == kRows) {
        // The last append: what a crash during it leaves. Cut off.
        ASSERT_TRUE(store->health().ok()) << store->health().ToString();
        EXPECT_EQ(RowsOf(*store), FirstRows(kRows - 1));
        EXPECT_LT(FileSize(DataPath()), end);
        EXPECT_FALSE(*store->HoldsAppend(at, end));
        EXPECT_TRUE(store->CheckRecords().ok());
        continue;
      }
      // Whole appends follow: damage, reported, and the file kept as it is.
      EXPECT_EQ(store->health().kind(), ErrorKind::kCorruption);
      EXPECT_NE(store->health().message().find("shop.Orders"), std::string::npos);
      EXPECT_EQ(FileSize(DataPath()), good.size());
      std::optional<DiskStore::DamagedTail> tail = store->damaged_tail();
      ASSERT_TRUE(tail.has_value());
      EXPECT_EQ(tail->from, at);
      EXPECT_EQ(tail->resumes_at, end);
      ASSERT_EQ(tail->after.size(), static_cast<size_t>(kRows - append - 1));
      EXPECT_EQ(tail->after.front().at, end);
      EXPECT_EQ(tail->after.back().end, good.size());
      // The repair cuts at the damage and serves what came before it.
      ASSERT_TRUE(store->RepairTail().ok());
      EXPECT_TRUE(store->health().ok());
      EXPECT_EQ(RowsOf(*store), FirstRows(append));
      // Cut there (a log-start marker may follow, ending the batches redone).
      EXPECT_LT(FileSize(DataPath()), end);
      EXPECT_EQ(ReadAll(DataPath()).substr(0, at), good.substr(0, at));
      EXPECT_FALSE(*store->HoldsAppend(starts[append], starts[append + 1]));
      ASSERT_TRUE(store->WriteRow(50, MakeRow(50, "after")).ok());
      EXPECT_TRUE(store->CheckRecords().ok());
    }
  }
}

TEST_F(DiskStoreTailTest, CutsInsideTheLastAppendAreCutOffAndLaterWritesReadAfterReopen) {
  constexpr int kRows = 4;
  const std::vector<uint64_t> starts = WriteUnsynced(kRows);
  const std::map<std::string, std::string> files = Files();
  const std::string good = ReadAll(DataPath());
  for (uint64_t size : {starts[kRows - 1] + 1, starts[kRows - 1] + 7, starts[kRows] - 1}) {
    SCOPED_TRACE(size);
    PutBack(files);
    WriteAll(DataPath(), good.substr(0, size));
    {
      auto store = OpenStore(dir_.path());
      ASSERT_TRUE(store->health().ok());
      EXPECT_EQ(RowsOf(*store), FirstRows(kRows - 1));
      EXPECT_LT(FileSize(DataPath()), starts[kRows]);
      EXPECT_TRUE(store->CheckRecords().ok());
      ASSERT_TRUE(store->WriteRow(kRows, MakeRow(kRows, "again")).ok());
    }
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->health().ok());
    std::map<uint64_t, Row> expected = FirstRows(kRows - 1);
    expected[kRows] = MakeRow(kRows, "again");
    EXPECT_EQ(RowsOf(*store), expected);
    EXPECT_TRUE(store->CheckRecords().ok());
  }
}

TEST_F(DiskStoreTailTest, UnwrittenPagesBeforeWholeAppendsAreATornEndNotDamage) {
  // What a crash of the machine can leave of an unsynced tail: an append
  // that never reached the disk (zeros) with later ones that did.
  constexpr int kRows = 5;
  const std::vector<uint64_t> starts = WriteUnsynced(kRows);
  std::string bytes = ReadAll(DataPath());
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(starts[2]),
            bytes.begin() + static_cast<ptrdiff_t>(starts[3]), '\0');
  WriteAll(DataPath(), bytes);
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->health().ok()) << store->health().ToString();
  EXPECT_EQ(RowsOf(*store), FirstRows(2));
  EXPECT_LT(FileSize(DataPath()), starts[3]);
  EXPECT_TRUE(store->CheckRecords().ok());
}

TEST_F(DiskStoreTailTest, TheBackgroundSyncLogsWhatItSyncedSoDamageThereIsNeverATornEnd) {
  constexpr int kRows = 5;
  const std::vector<uint64_t> starts = WriteUnsynced(kRows, /*background_sync_after=*/true);
  // Every synced append's records are in the log.
  EXPECT_EQ(FileSize(WalPath()), kRows * kWalRecordSize);
  const std::string good = ReadAll(DataPath());
  // A flipped byte in the last row's payload: its record is pointed at,
  // so reading it is damage, never a shorter table.
  std::string bad = good;
  bad[(starts[kRows - 1] + starts[kRows]) / 2 + 4] ^= 0x5a;
  WriteAll(DataPath(), bad);
  auto store = OpenStore(dir_.path());
  EXPECT_EQ(FileSize(DataPath()), good.size());
  auto rows = store->ReadAllRows();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ErrorKind::kCorruption);
}

TEST_F(DiskStoreTailTest, CheckRecordsReadsOldVersionsAndMarkersThatNothingPointsAt) {
  uint64_t old_version = 0, marker = 0;
  {
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "one")).ok());
    marker = FileSize(DataPath());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "first version")).ok());
    old_version = (marker + FileSize(DataPath())) / 2 + 8;
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "second version")).ok());
    ASSERT_TRUE(store->Flush().ok());
  }
  const std::string good = ReadAll(DataPath());
  for (uint64_t offset : {marker + 5, old_version}) {
    SCOPED_TRACE(offset);
    std::string bad = good;
    bad[offset] ^= 0x01;
    WriteAll(DataPath(), bad);
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->health().ok());
    // The live rows read as they are...
    std::map<uint64_t, Row> expected = {{1, MakeRow(1, "one")}, {2, MakeRow(2, "second version")}};
    EXPECT_EQ(RowsOf(*store), expected);
    // ...but the check reads every record, and the table is damaged from then on.
    common::Status checked = store->CheckRecords();
    EXPECT_EQ(checked.kind(), ErrorKind::kCorruption) << checked.ToString();
    EXPECT_NE(checked.message().find("shop.Orders"), std::string::npos);
    EXPECT_EQ(store->health().kind(), ErrorKind::kCorruption);
  }
  WriteAll(DataPath(), good);
  auto store = OpenStore(dir_.path());
  EXPECT_TRUE(store->CheckRecords().ok());
}

}  // namespace
}  // namespace brenvik::storage::memory
