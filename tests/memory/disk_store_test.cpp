/*
 * Drives DiskStore through its public calls and checks both the answers and the files it keeps for
 * a table: data, log, rotated log and index checkpoint. Several tests write through one store, let
 * it go out of scope and open a second on the same directory, so what the second returns can only
 * have come from disk. Others measure sizes, bytes or modes while a store is open, and count on
 * the log growing by one record of kWalRecordSize for each row operation. The last test reads from
 * one thread while another writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "memory/disk_store_testing.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
using common::Status;
namespace fs = std::filesystem;

// The log record size as a signed number, for thresholds counted in records: 3 * kRec is room for
// three row operations.
constexpr int64_t kRec = kWalRecordSize;

// gtest builds a new fixture for each test, so no files carry over. Stores are locals of the test
// body and are destroyed before dir_ is.
class DiskStoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(DiskStoreTest, AFreshStoreCreatesItsDirectoryButNoFiles) {
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/shop/tables"));
  EXPECT_FALSE(fs::exists(store->data_path()));
  EXPECT_FALSE(fs::exists(store->wal_path()));
  EXPECT_FALSE(fs::exists(store->idx_path()));
  EXPECT_EQ(store->GetRowCount().value(), 0u);
  // An absent row is a successful result holding an empty optional, not an error; the outer
  // value() would fail on an error.
  EXPECT_FALSE(store->GetRow(1).value().has_value());
  EXPECT_EQ(store->data_path(), dir_.path() + "/shop/tables/Orders.dat");
}

TEST_F(DiskStoreTest, WritesUpdatesAndDeletesSurviveReopen) {
  {
    // The scope ends this store before the next one opens the same directory. Flush is not called,
    // so reopening has to work without one.
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "a")).ok());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "b")).ok());
    ASSERT_TRUE(store->WriteRow(3, MakeRow(3, "c")).ok());
    const uint64_t before = FileSize(store->data_path());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "b2")).ok());
    EXPECT_GT(FileSize(store->data_path()), before) << "an update appends a new record";
    ASSERT_TRUE(store->DeleteRow(3).ok());
    EXPECT_EQ(store->GetRow(2).value(), MakeRow(2, "b2"));
    EXPECT_FALSE(store->GetRow(3).value().has_value());
  }
  auto store = OpenStore(dir_.path());
  // Three inserts less one delete; the update of row 2 adds a record to the data file but no row.
  EXPECT_EQ(store->GetRowCount().value(), 2u);
  EXPECT_EQ(store->GetRow(1).value(), MakeRow(1, "a"));
  EXPECT_EQ(store->GetRow(2).value(), MakeRow(2, "b2"));
  EXPECT_FALSE(store->GetRow(3).value().has_value());
}

// A transaction's deferred insert taken back by its rollback (a synced
// delete) and then a clean stop: the insert's batch lies past every record
// the checkpoint points at, logged from the start of the log, so the
// emptied log must be marked as started again or the next open redoes it.
TEST_F(DiskStoreTest, ARolledBackDeferredInsertStaysGoneAfterACleanStop) {
  for (bool earlier_rows : {false, true}) {
    SCOPED_TRACE(earlier_rows ? "with rows written before" : "on a fresh table");
    // Each pass needs a directory of its own, since dir_ would carry the first pass's files into
    // the second.
    TempDir dir;
    if (earlier_rows) {
      auto store = OpenStore(dir.path());
      ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "kept")).ok());
      ASSERT_TRUE(store->Flush().ok());
    }
    {
      auto store = OpenStore(dir.path());  // its log starts empty
      platform::SyncTicket ticket;
      // Passing a ticket is what defers the sync of this insert. The ticket is never waited on
      // here, while the delete after it takes none.
      ASSERT_TRUE(store->WriteRow(7, MakeRow(7, "rolled back"), &ticket).ok());
      ASSERT_TRUE(store->DeleteRow(7).ok());
      ASSERT_TRUE(store->Flush().ok());
    }
    auto store = OpenStore(dir.path());
    ASSERT_TRUE(store->health().ok()) << store->health().ToString();
    EXPECT_FALSE(store->GetRow(7).value().has_value());
    EXPECT_EQ(store->GetRowCount().value(), earlier_rows ? 1u : 0u);
  }
}

TEST_F(DiskStoreTest, DeletingAnAbsentRowLogsARecordAndSucceeds) {
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->DeleteRow(42).ok());
  // The delete costs one log record even though there is nothing to remove, and the data file is
  // still not created.
  EXPECT_EQ(FileSize(store->wal_path()), kWalRecordSize);
  EXPECT_EQ(store->wal_size(), static_cast<int64_t>(kWalRecordSize));
  EXPECT_FALSE(fs::exists(store->data_path()));
}

TEST_F(DiskStoreTest, RowWritesDoNotRewriteTheIndexFile) {
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "a")).ok());
  ASSERT_TRUE(fs::exists(store->idx_path())) << "made before the first row";
  // Taken after the first write, because that write creates the file. The 48 further inserts and
  // the delete must leave these bytes alone; only Flush may change them.
  const std::string checkpoint = ReadBytes(store->idx_path());
  for (uint64_t id = 2; id < 50; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
  ASSERT_TRUE(store->DeleteRow(7).ok());
  EXPECT_EQ(ReadBytes(store->idx_path()), checkpoint);
  ASSERT_TRUE(store->Flush().ok());
  EXPECT_NE(ReadBytes(store->idx_path()), checkpoint);
}

TEST_F(DiskStoreTest, EveryValueKindComesBackFromDisk) {
  // The values sit where a narrower or signed reading would lose them: 65000 does not fit int16_t,
  // -70000 does not fit 16 bits, and 1 << 63 is past the int64_t maximum. The byte string gives
  // its length of 2, as it starts with a zero byte that would otherwise end it.
  const Row row{{"n", Value()},
                {"b", Value(true)},
                {"i8", Value(int8_t{-8})},
                {"u16", Value(uint16_t{65000})},
                {"i32", Value(int32_t{-70000})},
                {"u64", Value(uint64_t{1} << 63)},
                {"f32", Value(2.5f)},
                {"f64", Value(0.1)},
                {"t", Value(std::string("text"))},
                {"y", Value(Bytes{std::string("\0\xff", 2)})}};
  { ASSERT_TRUE(OpenStore(dir_.path())->WriteRow(9, row).ok()); }
  // Both stores are temporaries: the first is gone at the end of its own statement, before this
  // one opens the directory.
  EXPECT_EQ(OpenStore(dir_.path())->GetRow(9).value(), row);
}

TEST_F(DiskStoreTest, BatchesAreAppliedInOrderAndReadBackSequentially) {
  std::vector<Row> rows;
  // rows[i] is stored under id i + 1, so id 1 holds rows[0] and id 10000 holds rows[9999].
  for (int i = 0; i < 10000; ++i) rows.push_back(MakeRow(i, "row" + std::to_string(i)));
  {
    auto store = OpenStore(dir_.path());
    WriteBatch batch;
    for (int i = 0; i < 10000; ++i) batch.Put(static_cast<uint64_t>(i + 1), rows[static_cast<size_t>(i)]);
    batch.Delete(5);
    batch.Put(6, rows[0]);  // later operations on an id win
    ASSERT_TRUE(store->ApplyBatch(batch).ok());
    // Operations are logged even when a later one in the batch overrides them: 10000 puts, one
    // delete and one more put make 10002 records.
    EXPECT_EQ(store->wal_size(), static_cast<int64_t>(10002 * kWalRecordSize));
  }
  auto store = OpenStore(dir_.path());
  EXPECT_EQ(store->GetRowCount().value(), 9999u);
  EXPECT_FALSE(store->GetRow(5).value().has_value());
  EXPECT_EQ(store->GetRow(6).value(), rows[0]);
  auto all = store->ReadAllRows();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 9999u);
  for (const RowWithID& r : *all) {
    // Row 6 was overwritten with rows[0], so the id - 1 rule does not hold for it.
    if (r.row_id != 6) {
      ASSERT_EQ(r.row, rows[r.row_id - 1]) << r.row_id;
    }
  }
  // Unsorted on purpose of the check, with 77777 not stored: an unknown id is skipped without an
  // error, so three rows come back, as 3, 42, 9000.
  const std::vector<uint64_t> some = {9000, 3, 77777, 42};
  auto picked = store->ReadRows(some);
  ASSERT_TRUE(picked.has_value());
  ASSERT_EQ(picked->size(), 3u);
  EXPECT_EQ((*picked)[0].row_id, 3u);  // data-file order
  EXPECT_EQ((*picked)[2].row_id, 9000u);
}

TEST_F(DiskStoreTest, TruncateLeavesThreeEmptyFilesAndAnEmptyStore) {
  {
    auto store = OpenStore(dir_.path());
    for (uint64_t id = 1; id <= 5; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
    ASSERT_TRUE(store->Truncate().ok());
    EXPECT_EQ(store->GetRowCount().value(), 0u);
    EXPECT_EQ(FileSize(store->data_path()), 0u);
    EXPECT_EQ(FileSize(store->wal_path()), 0u);
    EXPECT_TRUE(fs::exists(store->idx_path()));
    // Reuses an id from before the truncate with different contents, so a reopen that brought back
    // the old row 1 would show.
    ASSERT_TRUE(store->WriteRow(1, MakeRow(2, "after")).ok());
  }
  auto store = OpenStore(dir_.path());
  EXPECT_EQ(store->GetRowCount().value(), 1u);
  EXPECT_EQ(store->GetRow(1).value(), MakeRow(2, "after"));
}

TEST_F(DiskStoreTest, DeleteRemovesEveryFileAndRetiresTheStore) {
  // A threshold of two records makes five writes rotate the log, so Delete also has a ".old" file
  // to remove.
  auto store = OpenStore(dir_.path(), {.wal_max_size = 2 * kRec});
  for (uint64_t id = 1; id <= 5; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
  ASSERT_TRUE(fs::exists(store->wal_path() + ".old"));
  ASSERT_TRUE(store->Delete().ok());
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/shop/tables"));
  Status st = store->WriteRow(9, MakeRow(1, "x"));
  // kind() is asked only of a failed status; a write that wrongly succeeds is turned into
  // kInternal, which fails the comparison.
  EXPECT_EQ(st.ok() ? ErrorKind::kInternal : st.kind(), ErrorKind::kUnknownTable);
  // On a retired store the read itself is an error, unlike the empty optional a live store gives
  // for an absent row.
  EXPECT_FALSE(store->GetRow(1).has_value());
  // A new table of the same name starts empty.
  EXPECT_EQ(OpenStore(dir_.path())->GetRowCount().value(), 0u);
}

TEST_F(DiskStoreTest, TheLogRotatesAfterItsThresholdWithACheckpointFirst) {
  const DiskStore::Options small{.wal_max_size = 3 * kRec};
  {
    auto store = OpenStore(dir_.path(), small);
    // Three writes fill the log to exactly the threshold. Rotation is left to the next append,
    // which moves the full log aside first and then becomes the only record of the new one.
    for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "x")).ok());
    EXPECT_FALSE(fs::exists(store->wal_path() + ".old")) << "the crossing append does not rotate";
    ASSERT_TRUE(store->WriteRow(4, MakeRow(4, "y")).ok());
    EXPECT_TRUE(fs::exists(store->wal_path() + ".old"));
    EXPECT_EQ(FileSize(store->wal_path()), kWalRecordSize);
    EXPECT_EQ(store->wal_size(), static_cast<int64_t>(kWalRecordSize));
    // With three records to a log, rotation comes again at ids 7, 10, 13, 16 and 19, so the
    // reopened store has to combine checkpoint and log after several switches.
    for (uint64_t id = 5; id <= 20; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "z")).ok());
    ASSERT_TRUE(store->DeleteRow(2).ok());
  }
  auto store = OpenStore(dir_.path(), small);
  EXPECT_EQ(store->GetRowCount().value(), 19u);
  EXPECT_EQ(store->GetRow(4).value(), MakeRow(4, "y"));
  EXPECT_FALSE(store->GetRow(2).value().has_value());
}

TEST_F(DiskStoreTest, NamesThatCannotBeFileNamesAreRefused) {
  // A parent reference, a path separator, an empty name, a control character and a name of 65
  // characters.
  for (const std::string& bad : {std::string(".."), std::string("a/b"), std::string(""),
                                 std::string("x\ny"), std::string(65, 'n')}) {
    auto t = DiskStore::Open("shop", bad, dir_.path());
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_EQ(t.error().kind(), ErrorKind::kWrongTableName);
    auto d = DiskStore::Open(bad, "t", dir_.path());
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_EQ(d.error().kind(), ErrorKind::kWrongDatabaseName);
  }
  // A refused name must fail before any directory is made.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(DiskStoreTest, FilesAreNotReadableByOthers) {
  auto store = OpenStore(dir_.path());
  ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "x")).ok());
  for (const std::string& path : {store->data_path(), store->wal_path(), store->idx_path()}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 0137 covers owner execute, group write and execute, and everything for others. Mode
    // 0640 passes, since 0640 & 0137 is 0; mode 0644 leaves 04 and fails.
    EXPECT_EQ(st.st_mode & 0137, 0u) << path << " mode " << std::oct << (st.st_mode & 0777);
  }
}

TEST_F(DiskStoreTest, ReadersRunBesideAWriter) {
  auto store = OpenStore(dir_.path());
  // These rows are in place before either thread starts, so the reader can demand ids 1 to 100 and
  // at least 100 rows however far the writer has come.
  for (uint64_t id = 1; id <= 100; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "old")).ok());
  std::thread writer([&] {
    for (uint64_t id = 101; id <= 300; ++id) ASSERT_TRUE(store->WriteRow(id, MakeRow(1, "new")).ok());
  });
  std::thread reader([&] {
    for (int n = 0; n < 300; ++n) {
      auto row = store->GetRow(static_cast<uint64_t>(n % 100 + 1));
      ASSERT_TRUE(row.has_value() && row->has_value());
      auto all = store->ReadAllRows();
      ASSERT_TRUE(all.has_value());
      ASSERT_GE(all->size(), 100u);
    }
  });
  // A failed ASSERT inside a thread's lambda only leaves that lambda, so both joins are still
  // reached; destroying a joinable std::thread would end the process.
  writer.join();
  reader.join();
  EXPECT_EQ(store->GetRowCount().value(), 300u);
}

}  // namespace
}  // namespace brenvik::storage::memory
