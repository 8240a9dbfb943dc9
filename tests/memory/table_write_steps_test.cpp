// A row change made with a transaction writes its files without the
// table's exclusive lock: it claims its rows and keys first and makes the
// new versions visible only once their appends are done. These tests check
// what that order promises: a failed append leaves nothing behind (rows,
// keys, cache, files), no reader ever sees a version whose append failed or
// is still under way, and index changes, schema readers and writers running
// at once keep every index covering every row. Run under ThreadSanitizer
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory/file_size_limit.h"
#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

const std::vector<IndexDef> kIndexes = {{"by_email", {"email"}, true}, {"by_n", {"n"}, false}};

Value Text(std::string s) { return Value(std::move(s)); }

std::vector<uint64_t> ByEmail(Table& t, const std::string& email) {
  const Value key = Text(email);
  std::vector<uint64_t> ids;
  for (const RowWithID& r : Must(t.LookupByKey("by_email", std::span<const Value>(&key, 1)))) {
    ids.push_back(r.row_id);
  }
  return ids;
}

// Every kind of change fails on a full data file; afterwards the rows are
// as before (for the writer and for everyone else), the keys the changes
// claimed are free again, the rows' old keys are back, and the files hold
// nothing of the changes.
TEST(TableWriteStepsTest, FailedAppendsOfATransactionLeaveNothingBehind) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns(), IndexesOf(kIndexes));
  for (int i = 1; i <= 4; ++i) {
    Row r = UserRow("u" + std::to_string(i), i);
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  const std::map<uint64_t, Row> before = RowsOf(*t);
  const std::string dat = dir.path() + "/shop/tables/Users.dat";
  auto& manager = txn::DefaultTransactionManager();
  auto tx = manager.Begin();
  auto set_email = [](std::string prefix) {
    return [prefix](std::span<const RowWithID> rows)
               -> common::Result<std::vector<std::optional<Row>>> {
      std::vector<std::optional<Row>> out;
      for (const RowWithID& r : rows) {
        out.push_back(Row{{"email", Value(prefix + std::to_string(r.row_id))}});
      }
      return out;
    };
  };
  auto remove_all = [](std::span<const RowWithID> rows) -> common::Result<std::vector<uint8_t>> {
    return std::vector<uint8_t>(rows.size(), 1);
  };
  {
    FileSizeLimit limit(SizeOf(dat) + 3);
    Row r = UserRow("full", 5);
    auto id = t->Insert(r, tx.get());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message().rfind("failed to write row to disk: ", 0), 0u)
        << id.error().message();
    std::vector<Row> rows = {UserRow("x1", 1), UserRow("x2", 2)};
    EXPECT_FALSE(t->BatchInsert(rows, tx.get()).has_value());
    auto upd = t->Update(1, Row{{"email", Text("moved")}}, tx.get());
    ASSERT_FALSE(upd.has_value());
    EXPECT_EQ(upd.error().message().rfind("failed to write updated row to disk: ", 0), 0u);
    const uint64_t two_three[] = {2, 3};
    auto batch_upd = t->BatchUpdate(two_three, set_email("taken"), tx.get());
    ASSERT_FALSE(batch_upd.has_value());
    auto del = t->Delete(4, tx.get());
    ASSERT_FALSE(del.has_value());
    EXPECT_EQ(del.error().message().rfind("failed to delete row from disk: ", 0), 0u);
    const uint64_t one_two[] = {1, 2};
    EXPECT_FALSE(t->BatchDelete(one_two, remove_all, tx.get()).has_value());
  }
  EXPECT_EQ(tx->undo_log_size(), 0u) << "no undo entry for a change never made";
  EXPECT_EQ(RowsOf(*t), before) << "the writer's view";
  ExpectIndexesCover(*t, "after failed appends");
  for (const char* freed : {"full", "x1", "x2", "moved", "taken2", "taken3"}) {
    EXPECT_TRUE(ByEmail(*t, freed).empty()) << freed;
  }
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(ByEmail(*t, "u" + std::to_string(i)), std::vector<uint64_t>{uint64_t(i)});
  }
  ASSERT_TRUE(manager.Rollback(*tx).has_value());
  manager.ReleaseLocks(*tx);
  EXPECT_EQ(t->locked_rows(), 0u) << "the locks the failed changes took end with the transaction";

  // Another transaction takes the keys the failed changes claimed.
  auto next = manager.Begin();
  Row r = UserRow("full", 5);
  const uint64_t id = Must(t->Insert(r, next.get()));
  EXPECT_GT(id, 4u);
  EXPECT_TRUE(Must(t->Update(1, Row{{"email", Text("moved")}}, next.get())));
  const uint64_t two_three[] = {2, 3};
  EXPECT_EQ(Must(t->BatchUpdate(two_three, set_email("taken"), next.get())), 2u);
  EXPECT_TRUE(manager.Commit(*next));
  manager.ReleaseLocks(*next);
  std::map<uint64_t, Row> expected = before;
  expected[1]["email"] = Text("moved");
  expected[2]["email"] = Text("taken2");
  expected[3]["email"] = Text("taken3");
  std::map<uint64_t, Row> now = RowsOf(*t);
  ASSERT_TRUE(now.contains(id));
  EXPECT_EQ(now[id].at("email"), Text("full"));
  expected[id] = now[id];
  EXPECT_EQ(now, expected);

  t.reset();
  auto reopened = OpenTable(dir.path(), UserColumns(), IndexesOf(kIndexes));
  EXPECT_EQ(RowsOf(*reopened), expected) << "the files hold nothing of the failed changes";
  ExpectIndexesCover(*reopened, "reopened");
}

// Writers change rows in single-statement transactions (whose changes of
// existing rows readers see at once) until the data file is full and every
// append fails; readers meanwhile read the rows by id and by scan, through
// a cache much smaller than the table. No reader may see a value whose
// write failed: a version becomes visible only after its append.
TEST(TableWriteStepsTest, ReadersNeverSeeAVersionWhoseAppendFailed) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns(), CacheOf(8));
  constexpr int64_t kRows = 32;
  constexpr int kWriters = 4, kReaders = 3, kFailuresEach = 50;
  for (int64_t i = 0; i < kRows; ++i) {
    Row r = UserRow("r" + std::to_string(i), i);
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  const std::string dat = dir.path() + "/shop/tables/Users.dat";
  auto& manager = txn::DefaultTransactionManager();
  std::vector<std::set<int64_t>> failed(kWriters), seen(kReaders);
  std::vector<int> successes(kWriters, 0);
  std::atomic<int> done_writers{0};
  std::atomic<bool> stop{false};
  {
    FileSizeLimit limit(SizeOf(dat) + 24 * 1024);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        // Each writer changes its own rows (id % kWriters == w), with
        // values no other writer uses.
        for (int64_t step = 0; failed[w].size() < kFailuresEach; ++step) {
          const uint64_t id = 1 + static_cast<uint64_t>((step * kWriters + w) % kRows);
          const int64_t n = (w + 1) * 1000000 + step;
          auto tx = manager.Begin();
          tx->set_single_statement(true);
          common::Result<bool> r = t->Update(id, Row{{"n", Value(n)}}, tx.get());
          if (r.has_value()) {
            ++successes[w];
            EXPECT_TRUE(manager.Commit(*tx));
          } else {
            failed[w].insert(n);
            EXPECT_TRUE(manager.Rollback(*tx).has_value());
          }
          manager.ReleaseLocks(*tx);
        }
        ++done_writers;
      });
    }
    for (int k = 0; k < kReaders; ++k) {
      threads.emplace_back([&, k] {
        auto note = [&](const Row& row) {
          auto it = row.find("n");
          if (it == row.end()) return;
          if (const int64_t* n = std::get_if<int64_t>(&it->second); n != nullptr && *n >= 1000000) {
            seen[k].insert(*n);
          }
        };
        uint64_t id = static_cast<uint64_t>(k);
        while (!stop.load()) {
          id = id % kRows + 1;
          common::Result<std::optional<Row>> row = t->ScanByRowID(id);
          if (row.has_value() && row->has_value()) note(**row);
          if (id != 1) continue;
          common::Result<std::vector<RowWithID>> all = t->ScanWithIDs();
          if (!all.has_value()) continue;
          for (const RowWithID& r : *all) note(r.row);
        }
      });
    }
    while (done_writers.load() < kWriters) std::this_thread::yield();
    stop = true;
    for (auto& th : threads) th.join();
  }
  int writes = 0;
  for (int w = 0; w < kWriters; ++w) writes += successes[w];
  EXPECT_GT(writes, 0);
  std::set<int64_t> all_failed;
  for (const auto& f : failed) all_failed.insert(f.begin(), f.end());
  for (int k = 0; k < kReaders; ++k) {
    for (int64_t n : seen[k]) {
      EXPECT_FALSE(all_failed.contains(n)) << "a reader saw " << n << ", whose write failed";
    }
  }
  for (const auto& [id, row] : RowsOf(*t)) {
    const int64_t n = std::get<int64_t>(row.at("n"));
    EXPECT_FALSE(all_failed.contains(n)) << "row " << id << " holds a failed write's value";
  }
}

// A change with a transaction publishes its rows beside readers (under the
// table's shared lock), so a reader that missed the cache may have read a
// row from the disk store just before the change wrote it. Writers insert
// rows, update each a few times and delete it, each step a transaction of
// its own, while readers read the newest rows by id through a cache much
// smaller than them. No copy read before a change may go into the cache
// over what the change published: every update must find the row as its
// writer last committed it (it reads the cache), no reader may see a
// version older than one committed before its read began, and no deleted
// row may come back. Run under ThreadSanitizer too.
TEST(TableWriteStepsTest, AReaderNeverCachesACopyOlderThanAPublishedVersion) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns(), CacheOf(2));
  auto& manager = txn::DefaultTransactionManager();
  constexpr int kWriters = 3, kReaders = 4, kCycles = 150, kUpdates = 3;
  constexpr uint64_t kMaxIds = kWriters * kCycles + 1;
  constexpr int64_t kUnknown = -1, kGone = -2;
  // Per row id: its committed n, kGone once its delete committed.
  std::vector<std::atomic<int64_t>> committed(kMaxIds + 1);
  for (auto& c : committed) c.store(kUnknown);
  std::atomic<uint64_t> newest{0};
  std::atomic<int> lost_updates{0}, failures{0}, stale{0}, back{0}, done{0};
  auto run = [&](auto&& change) {
    auto tx = manager.Begin();
    tx->set_single_statement(true);
    bool ok = change(tx.get());
    ok = ok && manager.Commit(*tx);
    if (!ok) {
      ++failures;
      (void)manager.Rollback(*tx);
    }
    manager.ReleaseLocks(*tx);
    return ok;
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int c = 0; c < kCycles; ++c) {
        uint64_t id = 0;
        if (!run([&](txn::Transaction* tx) {
              Row r = UserRow("w" + std::to_string(w) + "-" + std::to_string(c), 0);
              common::Result<uint64_t> made = t->Insert(r, tx);
              if (made.has_value()) id = *made;
              return made.has_value();
            }) ||
            id > kMaxIds) {
          break;
        }
        committed[id].store(0);
        uint64_t seen_newest = newest.load();
        while (seen_newest < id && !newest.compare_exchange_weak(seen_newest, id)) {
        }
        for (int64_t n = 1; n <= kUpdates; ++n) {
          run([&](txn::Transaction* tx) {
            common::Result<bool> updated = t->Update(
                id,
                [&](const Row& current) -> common::Result<std::optional<Row>> {
                  if (current.at("n") != Value(n - 1)) ++lost_updates;
                  return Row{{"n", Value(n)}};
                },
                tx);
            return updated.has_value() && *updated;
          });
          committed[id].store(n);
        }
        run([&](txn::Transaction* tx) {
          common::Result<bool> deleted = t->Delete(id, tx);
          return deleted.has_value() && *deleted;
        });
        committed[id].store(kGone);
      }
      ++done;
    });
  }
  for (int k = 0; k < kReaders; ++k) {
    threads.emplace_back([&, k] {
      std::mt19937_64 rng(k);
      while (done.load() < kWriters) {
        const uint64_t top = newest.load();
        if (top == 0) continue;
        const uint64_t id = top - std::min<uint64_t>(top - 1, rng() % kWriters);
        const int64_t before = committed[id].load();
        common::Result<std::optional<Row>> row = t->ScanByRowID(id);
        if (!row.has_value()) {
          ++failures;
          continue;
        }
        if (!row->has_value()) continue;
        if (before == kGone) ++back;
        const int64_t* n = std::get_if<int64_t>(&(*row)->at("n"));
        if (before >= 0 && (n == nullptr || *n < before)) ++stale;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lost_updates.load(), 0) << "an update found an older version in the cache";
  EXPECT_EQ(stale.load(), 0) << "a reader saw a version older than one committed before";
  EXPECT_EQ(back.load(), 0) << "a reader saw a deleted row";
  EXPECT_TRUE(RowsOf(*t).empty());
  for (uint64_t id = 1; id <= newest.load(); ++id) {
    EXPECT_FALSE(Must(t->ScanByRowID(id)).has_value()) << "row " << id << " is back";
  }
}

// Writers with transactions insert, update and delete while another thread
// keeps creating and dropping an index: index changes wait for the changes
// in progress, so every index covers every row and no change is lost.
TEST(TableWriteStepsTest, IndexChangesWaitForChangesInProgress) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns(), IndexesOf({{"by_email", {"email"}, true}}));
  auto& manager = txn::DefaultTransactionManager();
  constexpr int kWriters = 3, kSteps = 120;
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0}, progress{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int s = 0; s < kSteps; ++s) {
        auto tx = manager.Begin();
        Row r = UserRow("w" + std::to_string(w) + "-" + std::to_string(s), s);
        common::Result<uint64_t> id = t->Insert(r, tx.get());
        if (!id.has_value()) {
          ++errors;
          (void)manager.Rollback(*tx);
          manager.ReleaseLocks(*tx);
          continue;
        }
        if (s % 3 == 1 && !t->Update(*id, Row{{"n", Value(int64_t{-s})}}, tx.get()).has_value()) {
          ++errors;
        }
        if (s % 3 == 2 && !t->Delete(*id, tx.get()).has_value()) ++errors;
        EXPECT_TRUE(manager.Commit(*tx));
        manager.ReleaseLocks(*tx);
        ++progress;
      }
    });
  }
  // Stops half way through the writes with the index in place, so the
  // index checked at the end was built while writes ran (and the writes
  // after it went on into it).
  std::thread indexer([&] {
    for (;;) {
      if (!t->CreateIndex({"by_n", {"n"}, false}).ok()) ++errors;
      if (stop.load() || progress.load() >= kWriters * kSteps / 2) break;
      if (!t->DropIndex("by_n").ok()) ++errors;
    }
  });
  for (auto& th : writers) th.join();
  stop = true;
  indexer.join();
  EXPECT_EQ(errors.load(), 0);
  const std::map<uint64_t, Row> rows = RowsOf(*t);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kWriters * (kSteps - kSteps / 3)));
  ExpectIndexesCover(*t, "after concurrent index changes");
  t.reset();
  auto reopened = OpenTable(dir.path(), UserColumns(), IndexesOf({{"by_email", {"email"}, true}}));
  EXPECT_EQ(RowsOf(*reopened), rows);
  ExpectIndexesCover(*reopened, "reopened");
}

}  // namespace
}  // namespace brenvik::storage::memory
