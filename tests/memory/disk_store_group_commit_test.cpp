// Deferred (group-committed) writes: the data file is synced once for
// every writer waiting together and the log is appended only afterwards,
// unsynced. A crash can therefore lose log records of acknowledged writes;
// the batch markers of the data file redo them at the next open.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "memory/disk_store_testing.h"
#include "platform/group_sync.h"
#include "storage/memory/table_records.h"

namespace brenvik::storage::memory {
namespace {

namespace fs = std::filesystem;

class DiskStoreGroupCommitTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.path() + "/shop/tables/Orders"; }

  // Applies `batch` deferred (naming the journal append `journaled` when
  // given) and waits until it is durable, as a commit does.
  void Commit(DiskStore& store, const WriteBatch& batch, const JournalRef* journaled = nullptr) {
    platform::SyncTicket ticket;
    ASSERT_TRUE(store.ApplyBatch(batch, &ticket, journaled).ok());
    ASSERT_NE(ticket.group, nullptr);
    ASSERT_TRUE(platform::SyncAll({&ticket, 1}).ok());
  }

  void ExpectRows(const std::map<uint64_t, Row>& want, const std::string& where) {
    auto store = OpenStore(dir_.path());
    ASSERT_TRUE(store->health().ok()) << where << ": " << store->health().ToString();
    auto all = store->ReadAllRows();
    ASSERT_TRUE(all.has_value()) << where;
    std::map<uint64_t, Row> got;
    for (RowWithID& r : *all) got.emplace(r.row_id, std::move(r.row));
    EXPECT_EQ(got, want) << where;
  }

  TempDir dir_;
};

// Batches with and without the journal append they follow: their markers
// redo them alike, and the journaled ones name their appends in order.
TEST_F(DiskStoreGroupCommitTest, AcknowledgedWritesComeBackWhenTheLogLostTheirRecords) {
  std::map<uint64_t, Row> acked;
  const JournalRef first{41, 7}, second{42, 9};
  {
    auto store = OpenStore(dir_.path());
    // Synced writes before a checkpoint, then deferred ones of every kind.
    for (uint64_t id = 1; id <= 3; ++id) {
      acked[id] = MakeRow(static_cast<int64_t>(id), "synced");
      ASSERT_TRUE(store->WriteRow(id, acked[id]).ok());
    }
    ASSERT_TRUE(store->Flush().ok());
    const Row r4 = MakeRow(4, "deferred"), r5 = MakeRow(5, "deferred"), r2 = MakeRow(2, "updated");
    WriteBatch inserts;
    inserts.Put(4, r4);
    inserts.Put(5, r5);
    Commit(*store, inserts, &first);
    WriteBatch update;
    update.Put(2, r2);
    Commit(*store, update);
    WriteBatch deletes;  // a batch of deletes only
    deletes.Delete(1);
    deletes.Delete(5);
    Commit(*store, deletes, &second);
    const Row r6 = MakeRow(6, "last");
    WriteBatch last;
    last.Put(6, r6);
    Commit(*store, last);
    acked[4] = r4, acked[2] = r2, acked[6] = r6;
    acked.erase(1);
    acked.erase(5);
    // The store is dropped without its checkpoint: a crash.
  }
  const std::string dat = ReadBytes(Base() + ".dat");
  const std::string wal = ReadBytes(Base() + ".wal");
  const std::string idx = ReadBytes(Base() + ".idx");
  EXPECT_LT(wal.size(), 6 * kWalRecordSize) << "the last batches' log records were still pending";
  // Whatever part of the log reached the disk (whole batches or a torn
  // record), every acknowledged change is there.
  for (size_t cut = 0; cut <= wal.size(); ++cut) {
    WriteBytes(Base() + ".dat", dat);
    WriteBytes(Base() + ".wal", wal.substr(0, cut));
    WriteBytes(Base() + ".idx", idx);
    ExpectRows(acked, "log cut to " + std::to_string(cut));
  }
  // Redone once, the rows stay through further writes and restarts.
  {
    auto store = OpenStore(dir_.path());
    std::vector<std::pair<uint64_t, uint64_t>> named;
    ASSERT_TRUE(store
                    ->ForEachJournaledBatch(
                        [&](const JournalRef& ref) { named.emplace_back(ref.txn, ref.append); })
                    .ok());
    EXPECT_EQ(named, (std::vector<std::pair<uint64_t, uint64_t>>{{41, 7}, {42, 9}}));
    const Row r7 = MakeRow(7, "after");
    WriteBatch more;
    more.Put(7, r7);
    Commit(*store, more);
    acked[7] = r7;
  }
  ExpectRows(acked, "after a second crash");
}

TEST_F(DiskStoreGroupCommitTest, ABatchTheDataFileEndsInsideOfIsNotRedone) {
  std::map<uint64_t, Row> acked;
  std::string dat_before;
  {
    auto store = OpenStore(dir_.path());
    acked[1] = MakeRow(1, "first");
    WriteBatch first;
    first.Put(1, acked[1]);
    Commit(*store, first);
    dat_before = ReadBytes(Base() + ".dat");
    const Row r2 = MakeRow(2, "torn"), r3 = MakeRow(3, "torn");
    WriteBatch torn;
    torn.Put(2, r2);
    torn.Delete(1);
    torn.Put(3, r3);
    Commit(*store, torn);
  }
  const std::string dat = ReadBytes(Base() + ".dat");
  const std::string wal = ReadBytes(Base() + ".wal");
  const std::string idx = ReadBytes(Base() + ".idx");
  for (size_t cut = dat_before.size(); cut < dat.size(); ++cut) {
    WriteBytes(Base() + ".dat", dat.substr(0, cut));
    WriteBytes(Base() + ".wal", wal.substr(0, std::min(wal.size(), kWalRecordSize)));
    WriteBytes(Base() + ".idx", idx);
    ExpectRows(acked, "data cut to " + std::to_string(cut));
  }
}

TEST_F(DiskStoreGroupCommitTest, ConcurrentWritersEachGetTheirRowsDurable) {
  constexpr int kThreads = 8;
  constexpr uint64_t kPerThread = 40;
  std::map<uint64_t, Row> acked;
  {
    auto store = OpenStore(dir_.path());
    std::vector<std::thread> threads;
    std::vector<std::map<uint64_t, Row>> done(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (uint64_t i = 0; i < kPerThread; ++i) {
          const uint64_t id = static_cast<uint64_t>(t) * 1000 + i;
          const Row row = MakeRow(static_cast<int64_t>(id), "w" + std::to_string(t));
          platform::SyncTicket ticket;
          if (!store->WriteRow(id, row, &ticket).ok()) return;
          if (!platform::SyncAll({&ticket, 1}).ok()) return;
          done[t][id] = row;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& d : done) acked.insert(d.begin(), d.end());
    ASSERT_EQ(acked.size(), kThreads * kPerThread);
  }
  ExpectRows(acked, "after a crash");
}

}  // namespace
}  // namespace brenvik::storage::memory
