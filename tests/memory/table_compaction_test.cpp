/*
 * Checks that compaction shrinks a table's data file without losing or changing a live row. One
 * test makes many dead versions, compacts, writes on and reopens the database; others compact
 * while transactions and a streaming reader run, or while a transaction keeps a row locked. Each
 * takes the table's rows or chosen values as the reference and compares them after the compaction
 * or restart. The last test checks, on plain numbers, the policy that decides when compaction is
 * due.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "memory/table_testing.h"
#include "platform/fs.h"
#include "storage/memory/compaction.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

// The wide column makes row data dominate the file, so the size limits in the tests can be worked
// out from the padding alone.
std::vector<Column> PaddedColumns() {
  std::vector<Column> columns = UserColumns();
  columns.push_back(Col("pad", "TEXT"));
  return columns;
}

// Always 1000 letters; the letter repeats every 26 seeds, so 0 and 26 both give 'a'. Seeds must
// not be negative if the result is to stay a letter.
std::string Payload(int seed) { return std::string(1000, static_cast<char>('a' + seed % 26)); }

// The differences between two row sets, by id and the cells that differ
// (rows hold kilobytes of padding, too much for a failure message).
std::string RowDiff(const std::map<uint64_t, Row>& got, const std::map<uint64_t, Row>& want) {
  // Stays empty when nothing differs, which is what callers compare with. The first pass goes
  // through the wanted rows and their cells, the second finds ids that only got has.
  std::string out;
  for (const auto& [id, row] : want) {
    auto it = got.find(id);
    if (it == got.end()) {
      out += " missing " + std::to_string(id) + ";";
      // There is no row to compare cells with, and the iterator must not be dereferenced.
      continue;
    }
    for (const auto& [name, value] : row) {
      auto cell = it->second.find(name);
      if (cell == it->second.end() || !(cell->second == value)) {
        out += " row " + std::to_string(id) + " differs in " + name + ";";
      }
    }
  }
  for (const auto& [id, row] : got) {
    if (!want.contains(id)) out += " extra " + std::to_string(id) + ";";
  }
  return out;
}

// Reads the whole file to measure it. An unreadable or absent file also counts as 0.
uint64_t FileSize(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  return bytes.has_value() ? bytes->size() : 0;
}

// The path uses the names as given at creation, Shop and Users, although the tests fetch the table
// as "users".
std::string TableFile(const TempDir& dir, const std::string& suffix) {
  return dir.path() + "/Shop/tables/Users" + suffix;
}

// Rows updated many times over leave dead versions; a compaction leaves a
// data file of about the live rows, which a restart (with or without a
// clean checkpoint after more writes) reads back exactly, and the
// auto-increment counter does not go back to values whose records went.
class TableCompactionTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir_;
};

// The parameter decides whether a checkpoint runs before the database object goes away; the checks
// after reopening are the same.
TEST_P(TableCompactionTest, LiveRowsSurviveCompactionAndRestart) {
  constexpr int kRows = 100, kRounds = 30;
  std::map<uint64_t, Row> rows;
  {
    Storage db("Shop", dir_.path());
    ASSERT_TRUE(db.CreateTable("Users", PaddedColumns()).ok());
    auto t = db.GetTable("users");
    ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
    // One row more than kRows: u0 to u100 get ids 1 to 101, and the last is deleted below.
    for (int i = 0; i < kRows + 1; ++i) {
      Row r = UserRow("u" + std::to_string(i), 0);
      r["pad"] = Value(Payload(i));
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    // The largest auto-increment value's row goes: only the dead record
    // held it.
    ASSERT_TRUE(Must(t->Delete(kRows + 1, nullptr)));
    // Each update names only n, yet the file grows by a whole row with its padding. 30 rounds over
    // 100 rows therefore write more than 3,000,000 bytes.
    for (int round = 1; round <= kRounds; ++round) {
      for (uint64_t id = 1; id <= kRows; ++id) {
        ASSERT_TRUE(Must(t->Update(id, Row{{"n", Value(int64_t{round})}}, nullptr)));
      }
    }
    const uint64_t before = FileSize(TableFile(dir_, ".dat"));
    EXPECT_GT(before, uint64_t{kRows} * 1000 * kRounds);
    DiskStore::SpaceUse use = t->SpaceUse();
    EXPECT_EQ(use.file_bytes, before);
    EXPECT_LT(use.live_bytes, before / 10) << "the estimate sees the dead versions";
    rows = RowsOf(*t);
    ASSERT_TRUE(t->Compact({}).ok());
    EXPECT_EQ(t->Compactions(), 1u);
    const uint64_t after = FileSize(TableFile(dir_, ".dat"));
    // 100 rows may take up to 110,000 bytes: 1000 each for the padding and 100 for the other cells
    // and the record's overhead.
    EXPECT_LT(after, uint64_t{kRows} * 1100) << "only the live rows are left";
    EXPECT_FALSE(platform::Exists(TableFile(dir_, ".dat.compact")));
    EXPECT_FALSE(platform::Exists(TableFile(dir_, ".idx.compact")));
    EXPECT_EQ(RowDiff(RowsOf(*t), rows), "");
    ExpectIndexesCover(*t, "after compaction");
    // Writes go on into the new file.
    ASSERT_TRUE(Must(t->Update(7, Row{{"n", Value(int64_t{-7})}}, nullptr)));
    ASSERT_TRUE(Must(t->Delete(8, nullptr)));
    Row fresh = UserRow("fresh", 1);
    ASSERT_TRUE(t->Insert(fresh, nullptr).has_value());
    // Taken again, because the writes since the compaction must survive the restart as well.
    rows = RowsOf(*t);
    if (GetParam()) {
      ASSERT_TRUE(db.Checkpoint().ok());
    }
  }
  Storage db("Shop", dir_.path());
  ASSERT_TRUE(db.LoadTables().ok());
  auto t = db.GetTable("users");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->health().ok()) << t->health().ToString();
  EXPECT_EQ(RowDiff(RowsOf(*t), rows), "");
  ExpectIndexesCover(*t, "after restart");
  // Ids 1..101 were handed out, and 102 to "fresh".
  EXPECT_EQ(t->NextAutoIncrement(), kRows + 3);
  Row dup = UserRow("u3", 0);
  EXPECT_FALSE(t->Insert(dup, nullptr).has_value()) << "the unique index still holds";
}

// Bool() runs the test with false and true.
INSTANTIATE_TEST_SUITE_P(CleanOrKilled, TableCompactionTest, ::testing::Bool());

// Transactions moving amounts between rows, and readers that stream or
// scan the table, go on across several compactions: every committed total
// is kept, and the files after the last one read back the same rows.
TEST(TableCompactionConcurrencyTest, TransactionsAndReadersGoOnAcrossCompactions) {
  TempDir dir;
  constexpr int kRows = 40, kThreads = 4;
  std::map<uint64_t, Row> final_rows;
  {
    Storage db("Shop", dir.path());
    ASSERT_TRUE(db.CreateTable("Users", PaddedColumns()).ok());
    auto t = db.GetTable("users");
    std::vector<uint64_t> ids;
    // Forty rows with n = 100 make a total of 4000, which moving amounts must not change.
    for (int i = 0; i < kRows; ++i) {
      Row r = UserRow("r" + std::to_string(i), 100);
      r["pad"] = Value(Payload(i));
      ids.push_back(Must(t->Insert(r, nullptr)));
    }
    auto& manager = txn::DefaultTransactionManager();
    // Works out the new n from the row that Update hands in, not from an earlier read that another
    // thread may have overtaken.
    auto add = [&](uint64_t id, int64_t delta, txn::Transaction* tx) {
      return t->Update(
          id,
          [delta](const Row& current) -> common::Result<std::optional<Row>> {
            return Row{{"n", Value(std::get<int64_t>(current.at("n")) + delta)}};
          },
          tx);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> bad_totals{0}, failures{0};
    std::thread streamer([&] {
      const std::vector<std::string> columns = {"n"};
      while (!stop.load()) {
        int64_t sum = 0;
        // Only n is asked for, so it is cells[0]. A stream that caught a move half done would sum
        // to 3999 or 4001.
        auto st = t->StreamRowValues(columns, [&](uint64_t, std::vector<Value>&& cells) {
          sum += std::get<int64_t>(cells[0]);
          return true;
        });
        if (!st.ok() || sum != kRows * 100) ++bad_totals;
      }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
      workers.emplace_back([&, w] {
        for (int k = 0; !stop.load(); ++k) {
          const uint64_t from = ids[(w + k) % kRows], to = ids[(w * 7 + 3 * k + 1) % kRows];
          if (from == to) continue;
          auto tx = manager.Begin();
          txn::ReadAs as(tx->id());
          auto first = add(from, -1, tx.get());
          // If the first change fails, its error is carried on as the second, so one check covers
          // both steps.
          auto second = first.has_value() ? add(to, +1, tx.get()) : first;
          if (second.has_value()) {
            manager.Commit(*tx);
          } else {
            // Lock conflicts are expected between competing transactions; any other error counts
            // as a failure.
            if (second.error().kind() != ErrorKind::kLockDeadlock &&
                second.error().kind() != ErrorKind::kLockWaitTimeout) {
              ++failures;
            }
            // Rollback hands out the undo entries, and ApplyUndo puts the rows back. The pointers
            // refer into entries, so it must live until then.
            auto entries = manager.Rollback(*tx);
            std::vector<const txn::UndoLogEntry*> undo;
            for (const auto& e : *entries) undo.push_back(&e);
            if (!t->ApplyUndo(undo).ok()) ++failures;
          }
          // Comes after the commit or the undo, so no other transaction can take a row that is
          // still to be restored.
          manager.ReleaseLocks(*tx);
        }
      });
    }
    int compacted = 0;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      common::Status st = t->Compact({});
      if (st.ok()) ++compacted;
      // The workers keep taking row locks, so a single compaction may time out; at least one of
      // the five must succeed.
      EXPECT_TRUE(st.ok() || st.kind() == ErrorKind::kLockWaitTimeout) << st.ToString();
    }
    // Must be set before the joins, since the workers and the streamer loop until they see it.
    stop = true;
    for (auto& th : workers) th.join();
    streamer.join();
    EXPECT_GE(compacted, 1);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad_totals.load(), 0);
    EXPECT_EQ(t->locked_rows(), 0u);
    final_rows = RowsOf(*t);
    int64_t sum = 0;
    for (const auto& [id, row] : final_rows) sum += std::get<int64_t>(row.at("n"));
    EXPECT_EQ(sum, kRows * 100);
  }
  Storage db("Shop", dir.path());
  ASSERT_TRUE(db.LoadTables().ok());
  auto t = db.GetTable("users");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(RowDiff(RowsOf(*t), final_rows), "");
}

// A transaction that keeps rows locked holds the switch off: the
// compaction gives up, leaving the table and its files as they were, and
// succeeds once the transaction ends.
TEST(TableCompactionConcurrencyTest, OpenTransactionHoldsTheSwitchOff) {
  TempDir dir;
  Storage db("Shop", dir.path());
  ASSERT_TRUE(db.CreateTable("Users", PaddedColumns()).ok());
  auto t = db.GetTable("users");
  for (int i = 0; i < 10; ++i) {
    Row r = UserRow("r" + std::to_string(i), i);
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  // Leaves dead versions of row 1, so there is something to remove; its last n is 4.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(Must(t->Update(1, Row{{"n", Value(int64_t{round})}}, nullptr)));
  }
  auto& manager = txn::DefaultTransactionManager();
  auto tx = manager.Begin();
  ASSERT_TRUE(Must(t->Update(2, Row{{"n", Value(int64_t{-2})}}, tx.get())));
  // Measured after the open transaction's write, so a refused compaction must leave exactly this
  // size.
  const uint64_t before = FileSize(TableFile(dir, ".dat"));
  // Short waits, so that the expected refusal comes quickly.
  CompactOptions quick;
  quick.drain_wait = std::chrono::milliseconds(10);
  quick.give_up_after = std::chrono::milliseconds(100);
  common::Status st = t->Compact(quick);
  EXPECT_EQ(st.kind(), ErrorKind::kLockWaitTimeout) << st.ToString();
  EXPECT_EQ(FileSize(TableFile(dir, ".dat")), before);
  EXPECT_FALSE(platform::Exists(TableFile(dir, ".dat.compact")));
  EXPECT_FALSE(platform::Exists(TableFile(dir, ".idx.compact")));
  manager.Commit(*tx);
  // The locks are given back in a step of their own after Commit; the compaction is tried again
  // only then.
  manager.ReleaseLocks(*tx);
  ASSERT_TRUE(t->Compact(quick).ok());
  EXPECT_LT(FileSize(TableFile(dir, ".dat")), before);
  EXPECT_EQ(std::get<int64_t>(Must(t->ScanByRowID(2))->at("n")), -2);
  EXPECT_EQ(std::get<int64_t>(Must(t->ScanByRowID(1))->at("n")), 4);
}

// Dead bytes are file minus live. With a minimum of 1000, exactly 1000 dead bytes are enough, but
// equal dead and live bytes are not: 2000 with 1000 live stays, 2001 is compacted. A live estimate
// above the file size, as in 100 and 200, must give false and not wrap around to a huge unsigned
// difference.
TEST(CompactionPolicyTest, DeadBytesMustPassLiveBytesAndTheMinimum) {
  const CompactionPolicy policy{1000};
  struct Case {
    uint64_t file, live;
    bool compact;
  } cases[] = {
      {0, 0, false},         {999, 0, false},     {1000, 0, true},
      {3000, 1000, true},    {2000, 1000, false}, {2001, 1000, true},
      {1500, 1500, false},   {100, 200, false},   {1u << 30, 1u << 28, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.ShouldCompact(c.file, c.live), c.compact) << c.file << " / " << c.live;
  }
}

}  // namespace
}  // namespace brenvik::storage::memory
