#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

// Readers of one table run under its shared lock, filling and evicting the
// row cache, while writers change rows in transactions that commit or roll
// back: a reader must always see a committed image of each row. Run under
// ThreadSanitizer too.
namespace brenvik::storage::memory {
namespace {

// A committed image: email is "v" followed by n. A writer's transaction
// first sets n to -1 alone (an image no reader may see), then both.
Row Image(int64_t n) { return Row{{"email", Value("v" + std::to_string(n))}, {"n", Value(n)}}; }

bool Committed(const Row& row) {
  const auto* n = std::get_if<int64_t>(&row.at("n"));
  const auto* email = std::get_if<std::string>(&row.at("email"));
  return n != nullptr && email != nullptr && *n >= 0 && *email == "v" + std::to_string(*n);
}

TEST(TableReadConcurrencyTest, ReadersUnderTheSharedLockSeeOnlyCommittedImages) {
  TempDir dir;
  // A cache much smaller than the table: reads miss, fill and evict.
  auto t = OpenTable(dir.path(), UserColumns(), CacheOf(8));
  constexpr int64_t kRows = 40;
  constexpr int kWriters = 2, kReaders = 4, kChanges = 150;
  for (int64_t i = 0; i < kRows; ++i) {
    Row r = Image(i);
    ASSERT_EQ(Must(t->Insert(r, nullptr)), static_cast<uint64_t>(i + 1));
  }
  auto& manager = txn::DefaultTransactionManager();
  auto set = [&](uint64_t id, const Row& values, txn::Transaction* tx) {
    return t->Update(
        id, [&values](const Row&) -> common::Result<std::optional<Row>> { return values; }, tx);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> bad_images{0}, missing{0}, failures{0};
  auto check = [&](const std::optional<Row>& row) {
    if (!row) {
      ++missing;
    } else if (!Committed(*row)) {
      ++bad_images;
    }
  };

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937_64 rng(w);
      for (int k = 0; k < kChanges; ++k) {
        const uint64_t id = rng() % kRows + 1;
        const int64_t n = 1000 * (w + 1) + k;
        if (k % 5 == 4) {  // without a transaction: one change, whole
          if (!set(id, Image(n), nullptr).has_value()) ++failures;
          continue;
        }
        auto tx = manager.Begin();
        txn::ReadAs as(tx->id());
        auto first = set(id, Row{{"n", Value(int64_t{-1})}}, tx.get());
        auto second = first.has_value() ? set(id, Image(n), tx.get()) : first;
        if (second.has_value() && k % 3 != 0) {
          manager.Commit(*tx);
        } else {
          if (!second.has_value() && second.error().kind() != common::ErrorKind::kLockDeadlock) {
            ++failures;
          }
          auto entries = manager.Rollback(*tx);
          std::vector<const txn::UndoLogEntry*> undo;
          for (const auto& e : *entries) undo.push_back(&e);
          if (!t->ApplyUndo(undo).ok()) ++failures;
        }
        manager.ReleaseLocks(*tx);
      }
    });
  }

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 rng(100 + r);
      while (!stop.load()) {
        const uint64_t id = rng() % kRows + 1;
        switch (rng() % 4) {
          case 0:  // a point read
            check(Must(t->ScanByRowID(id)));
            break;
          case 1: {  // an index lookup, then the row
            const Value key(static_cast<int64_t>(id));
            std::vector<uint64_t> ids = Must(t->LookupPrefix("PRIMARY", std::span(&key, 1)));
            if (ids.size() != 1) {
              ++missing;
            } else {
              check(Must(t->ScanByRowID(ids[0])));
            }
            break;
          }
          case 2: {  // a range of the index, row by row
            Table::KeyBound from{Value(int64_t{1}), true}, to{Value(int64_t{10}), true};
            for (uint64_t row_id : Must(t->LookupRange("PRIMARY", from, to))) {
              check(Must(t->ScanByRowID(row_id)));
            }
            break;
          }
          default: {  // a scan
            int64_t rows = 0;
            ASSERT_TRUE(t->ForEachRow([&](RowWithID&& row) {
                           ++rows;
                           check(row.row);
                           return true;
                         }).ok());
            if (rows != kRows) ++missing;
          }
        }
      }
    });
  }
  for (auto& th : writers) th.join();
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_images.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_LE(t->cached_rows(), 8u);
  EXPECT_EQ(t->locked_rows(), 0u);
  for (const auto& [id, row] : RowsOf(*t)) EXPECT_TRUE(Committed(row)) << "row " << id;
}

}  // namespace
}  // namespace brenvik::storage::memory
