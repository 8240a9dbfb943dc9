// Damage to each of a store's files, after a clean stop and after a crash
// (the store dropped without its closing checkpoint, with log records
// since the last one): one byte flipped at the start, the middle or the
// end, the file cut to a quarter, a half or three quarters, or emptied.
// Every case either opens with every acknowledged row exactly as it was,
// or opens damaged, naming the table and a file; never with fewer or older
// rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "memory/disk_store_testing.h"
#include "persistence/file_damage.h"
#include "storage/memory/table_records.h"
#include "storage/persistence/record_codec.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;
namespace fs = std::filesystem;

class DiskStoreDamageTest : public ::testing::TestWithParam<bool /*clean stop*/> {
 protected:
  std::string Base() const { return dir_.path() + "/shop/tables/Orders"; }

  // Writes a history of single writes, batches, updates and deletes, part
  // of it before a checkpoint, and returns the acknowledged rows.
  std::map<uint64_t, Row> WriteHistory(bool clean_stop) {
    std::map<uint64_t, Row> acked;
    auto store = OpenStore(dir_.path());
    auto put = [&](uint64_t id, const std::string& v) {
      acked[id] = MakeRow(static_cast<int64_t>(id), v);
      EXPECT_TRUE(store->WriteRow(id, acked[id]).ok());
    };
    auto del = [&](uint64_t id) {
      acked.erase(id);
      EXPECT_TRUE(store->DeleteRow(id).ok());
    };
    for (uint64_t id = 1; id <= 6; ++id) put(id, "first");
    Row r7 = MakeRow(7, "batch"), r8 = MakeRow(8, "batch"), r9 = MakeRow(9, "batch");
    WriteBatch batch;
    batch.Put(7, r7);
    batch.Put(8, r8);
    batch.Put(9, r9);
    EXPECT_TRUE(store->ApplyBatch(batch).ok());
    acked[7] = r7, acked[8] = r8, acked[9] = r9;
    put(2, "second");
    del(3);
    EXPECT_TRUE(store->Flush().ok());
    // Logged after the checkpoint.
    put(10, "after");
    put(4, "updated");
    del(5);
    Row r11 = MakeRow(11, "b2"), r12 = MakeRow(12, "b2");
    WriteBatch mixed;
    mixed.Put(11, r11);
    mixed.Put(12, r12);
    mixed.Delete(6);
    EXPECT_TRUE(store->ApplyBatch(mixed).ok());
    acked[11] = r11, acked[12] = r12;
    acked.erase(6);
    put(1, "updated");
    del(7);
    put(13, "late");
    put(8, "updated late");
    del(9);
    put(14, "last");
    if (clean_stop) {
      EXPECT_TRUE(store->Flush().ok());
    }
    return acked;
  }

  TempDir dir_;
};

TEST_P(DiskStoreDamageTest, EveryDamageIsReportedOrChangesNoRow) {
  const bool clean_stop = GetParam();
  const std::map<uint64_t, Row> acked = WriteHistory(clean_stop);
  std::map<std::string, std::string> good;
  for (const char* suffix : {".dat", ".wal", ".idx"}) {
    if (fs::exists(Base() + suffix)) good[suffix] = ReadBytes(Base() + suffix);
  }
  ASSERT_EQ(good.size(), 3u);
  ASSERT_EQ(good[".wal"].empty(), clean_stop) << "a clean stop empties the log";
  int reported = 0;
  for (const auto& [suffix, bytes] : good) {
    for (const FileDamage& d : Damages()) {
      const std::string where = std::string(suffix) + ", " + d.name;
      std::string bad = bytes;
      if (bad.empty()) continue;  // nothing there to damage
      d.apply(bad);
      for (const auto& [s, b] : good) WriteBytes(Base() + s, s == suffix ? bad : b);
      fs::remove(Base() + ".idx.tmp");
      auto store = OpenStore(dir_.path());
      ASSERT_NE(store, nullptr);
      if (!store->health().ok()) {
        ++reported;
        const std::string message = store->health().message();
        EXPECT_EQ(store->health().kind(), ErrorKind::kCorruption) << where;
        EXPECT_NE(message.find("shop.Orders"), std::string::npos) << where << ": " << message;
        EXPECT_NE(message.find(Base()), std::string::npos) << where << ": " << message;
        store.reset();
        EXPECT_EQ(ReadBytes(Base() + suffix), bad) << where << ": left untouched";
        continue;
      }
      auto rows = store->ReadAllRows();
      if (!rows.has_value()) {
        ++reported;  // a damaged record, found by the read
        EXPECT_EQ(rows.error().kind(), ErrorKind::kCorruption) << where;
        EXPECT_FALSE(store->health().ok()) << where << ": the store is damaged from then on";
        EXPECT_FALSE(store->GetRowCount().has_value()) << where;
        continue;
      }
      std::map<uint64_t, Row> got;
      for (RowWithID& r : *rows) got.emplace(r.row_id, std::move(r.row));
      EXPECT_EQ(got, acked) << where << ": opened without reporting damage";
    }
  }
  EXPECT_GT(reported, 0);
}

std::string StopName(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "CleanStop" : "Crash";
}

INSTANTIATE_TEST_SUITE_P(AfterCleanStopAndCrash, DiskStoreDamageTest, ::testing::Bool(),
                         StopName);

// Lost log records: the data file's batch markers list each batch's
// operations, so whole batches lost from the log's end are redone; a log
// position that does not follow on from the log shows records lost that
// the data file cannot account for.
TEST(DiskStoreLostLogTest, ALogMissingItsLastBatchesIsRedoneButAGapIsDamage) {
  TempDir dir;
  const std::string base = dir.path() + "/shop/tables/Orders";
  std::string wal_after_two, dat_after_two, dat_after_three;
  {
    auto store = OpenStore(dir.path());
    ASSERT_TRUE(store->WriteRow(1, MakeRow(1, "a")).ok());
    ASSERT_TRUE(store->WriteRow(2, MakeRow(2, "b")).ok());
    wal_after_two = ReadBytes(base + ".wal");
    dat_after_two = ReadBytes(base + ".dat");
    ASSERT_TRUE(store->WriteRow(3, MakeRow(3, "c")).ok());
    dat_after_three = ReadBytes(base + ".dat");
    ASSERT_TRUE(store->WriteRow(4, MakeRow(4, "d")).ok());
  }
  const std::string dat = ReadBytes(base + ".dat");
  const std::string wal = ReadBytes(base + ".wal");
  const std::string idx = ReadBytes(base + ".idx");
  auto reopen = [&](const std::string& data, const std::string& log) {
    WriteBytes(base + ".dat", data);
    WriteBytes(base + ".wal", log);
    WriteBytes(base + ".idx", idx);
    return OpenStore(dir.path());
  };
  // Two whole records gone: the data file redoes them.
  auto store = reopen(dat, wal_after_two);
  ASSERT_TRUE(store->health().ok()) << store->health().ToString();
  EXPECT_EQ(store->GetRowCount().value(), 4u);
  EXPECT_EQ(store->GetRow(4).value(), MakeRow(4, "d"));
  // Row 3's batch gone from the data file as well: row 4's batch was
  // logged after records that nothing shows any more.
  store = reopen(dat_after_two + dat.substr(dat_after_three.size()), wal_after_two);
  ASSERT_FALSE(store->health().ok());
  EXPECT_NE(store->health().message().find("lacks records"), std::string::npos)
      << store->health().message();
  EXPECT_NE(store->health().message().find(base + ".wal"), std::string::npos);
  // The last record torn as a crash leaves it: cut, and its whole batch
  // in the data file redoes it.
  store = reopen(dat, wal.substr(0, wal.size() - 5));
  ASSERT_TRUE(store->health().ok()) << store->health().ToString();
  EXPECT_EQ(store->GetRowCount().value(), 4u);
  // The same record whole but with a changed byte is damage.
  std::string flipped = wal;
  flipped[flipped.size() - 3] ^= 0x01;
  store = reopen(dat, flipped);
  EXPECT_FALSE(store->health().ok());
  // A last record whose end reads as zeros is a torn append.
  std::string zeroed = wal;
  for (size_t i = zeroed.size() - 6; i < zeroed.size(); ++i) zeroed[i] = 0;
  store = reopen(dat, zeroed);
  ASSERT_TRUE(store->health().ok()) << store->health().ToString();
  EXPECT_EQ(store->GetRowCount().value(), 4u);
}

// Data files written before batch markers existed open and replay as
// before, and the store keeps working on them.
TEST(DiskStoreLostLogTest, ADataFileWithoutMarkersOpensAsBefore) {
  TempDir dir;
  const std::string base = dir.path() + "/shop/tables/Orders";
  fs::create_directories(dir.path() + "/shop/tables");
  // Two row records and a log pointing at them, as the old writer left
  // them (no markers), with a checkpoint of no rows.
  std::string dat;
  ASSERT_TRUE(AppendDataRecord(&dat, MakeRow(1, "old")).ok());
  const auto second = static_cast<int64_t>(dat.size());
  ASSERT_TRUE(AppendDataRecord(&dat, MakeRow(2, "old")).ok());
  std::string wal;
  AppendWalRecord(&wal, {kWalOpWrite, 1, 0});
  AppendWalRecord(&wal, {kWalOpWrite, 2, second});
  AppendWalRecord(&wal, {kWalOpDelete, 1, 0});
  WriteBytes(base + ".dat", dat);
  WriteBytes(base + ".wal", wal);
  WriteBytes(base + ".idx", persistence::EncodeRowIndex({}));
  {
    auto store = OpenStore(dir.path());
    ASSERT_TRUE(store->health().ok()) << store->health().ToString();
    EXPECT_EQ(store->GetRow(2).value(), MakeRow(2, "old"));
    EXPECT_FALSE(store->GetRow(1).value().has_value());
    ASSERT_TRUE(store->WriteRow(3, MakeRow(3, "new")).ok());
  }
  auto store = OpenStore(dir.path());
  ASSERT_TRUE(store->health().ok()) << store->health().ToString();
  EXPECT_EQ(store->GetRowCount().value(), 2u);
  EXPECT_EQ(store->GetRow(3).value(), MakeRow(3, "new"));
}

}  // namespace
}  // namespace brenvik::storage::memory
