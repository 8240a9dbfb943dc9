// Changes with a transaction claim their rows and keys under the table's
// shared lock (one claiming change at a time), so readers run beside them
// at every step. Writers here update indexed columns (in transactions of
// several statements that commit or roll back, and in single statements),
// insert rows with unique keys (some keys wanted by two writers at once)
// and delete rows, while readers read by index (exact equality reads of
// both indexes) and by id and scan. Every version a writer commits holds
// n = 4 * k + 1 and email "e<n>"; the versions it does not commit hold
// n = 4 * k or 4 * k + 2. So a reader must never see n % 4 != 1, nor a row
// whose email is not "e<n>"; and an exact read that did not flag a row
// for a second look (RowValues::committed_copy) must hand over only rows
// holding the key it asked for (a range read, whose lookup and reads are
// two lock holds, while the table's key stamp stays put); a lookup of a key
// no change moves (the primary key) always finds its row; a streamed scan
// reads each row once, in id order, committed. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory/table_testing.h"
#include "storage/txn/transaction_manager.h"

namespace brenvik::storage::memory {
namespace {

constexpr int64_t kCommitted = 1, kIntermediate = 0, kRolledBack = 2;

int64_t Coded(int64_t seq, int64_t kind) { return 4 * seq + kind; }
std::string EmailOf(int64_t n) { return "e" + std::to_string(n); }
Row VersionOf(int64_t n) { return Row{{"email", Value(EmailOf(n))}, {"n", Value(n)}}; }

// What the readers found wrong, by kind.
struct Faults {
  std::atomic<int> uncommitted{0}, torn{0}, wrong_key{0}, missing{0}, read_failures{0},
      stream_order{0};
  std::atomic<int64_t> exact_reads{0};
};

// Checks one version a reader got: a committed one, whole. `n` and
// `email` as read (the cells asked for, by position).
void CheckVersion(const std::vector<Value>& cells, Faults& faults) {
  const int64_t* n = std::get_if<int64_t>(&cells[0]);
  const std::string* email = std::get_if<std::string>(&cells[1]);
  if (n == nullptr || email == nullptr || *email != EmailOf(*n)) {
    ++faults.torn;
    return;
  }
  if (((*n % 4) + 4) % 4 != kCommitted) ++faults.uncommitted;
}

// Rolls tx back and takes its changes out of `t`; false when that fails.
bool RollBack(txn::TransactionManager& manager, txn::Transaction& tx, Table& t) {
  std::optional<std::vector<txn::UndoLogEntry>> entries = manager.Rollback(tx);
  if (!entries.has_value()) return false;
  std::vector<const txn::UndoLogEntry*> undo;
  for (const txn::UndoLogEntry& e : *entries) undo.push_back(&e);
  return t.ApplyUndo(undo).ok();
}

struct Case {
  const char* name;
  size_t cache_rows;  // 0: room for every row
};

class TableWritersReadersTest : public ::testing::TestWithParam<Case> {};

TEST_P(TableWritersReadersTest, ReadersSeeOnlyCommittedVersionsFoundByTheirKeys) {
  TempDir dir;
  Table::Options options =
      IndexesOf({{"by_email", {"email"}, true}, {"by_n", {"n"}, false}});
  if (GetParam().cache_rows > 0) options.max_cache_rows = GetParam().cache_rows;
  options.stream_chunk_rows = 4;
  auto t = OpenTable(dir.path(), UserColumns(), options);
  ASSERT_NE(t, nullptr);
  constexpr int64_t kRows = 96;
  for (int64_t i = 0; i < kRows; ++i) {
    Row r = VersionOf(Coded(i, kCommitted));
    ASSERT_TRUE(t->Insert(r, nullptr).has_value());
  }
  auto& manager = txn::DefaultTransactionManager();
  constexpr int kUpdaters = 3, kReaders = 3;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected_write_failures{0}, race_wins{0}, race_losses{0};
  Faults faults;
  std::vector<std::thread> threads;

  // Updaters: each changes its own existing rows (id % kUpdaters == w). A
  // transaction of two statements moves both keys of the row to a value it
  // never commits, then to the one it commits (or, one time in four, rolls
  // back); every third step a single statement (whose change of an
  // existing row hides nothing) moves them, or a query-chosen batch update
  // moves every row holding a key, checking the rows it is handed.
  for (int w = 0; w < kUpdaters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 rng(static_cast<uint64_t>(w) + 7);
      for (int64_t step = 0; std::chrono::steady_clock::now() < until; ++step) {
        const int64_t seq = (w + 1) * 10'000'000 + step;
        const uint64_t id = 1 + static_cast<uint64_t>(w) +
                            kUpdaters * (rng() % (kRows / kUpdaters));
        auto tx = manager.Begin();
        bool ok = true;
        if (step % 3 == 2) {
          tx->set_single_statement(true);
          if (step % 2 == 0) {
            ok = t->Update(id, VersionOf(Coded(seq, kCommitted)), tx.get()).has_value();
          } else {
            common::Result<std::optional<Row>> now = t->ScanByRowID(id);
            if (!now.has_value() || !now->has_value()) {
              ok = now.has_value();
            } else {
              Table::RowQuery query;
              query.index_name = "by_n";
              query.keys = {{(**now).at("n")}};
              const Value wanted = (**now).at("n");
              auto fn = [&](std::span<const RowWithID> current)
                  -> common::Result<std::vector<std::optional<Row>>> {
                std::vector<std::optional<Row>> out;
                for (const RowWithID& r : current) {
                  // WHERE n = wanted, checked again on the current version,
                  // which must be a committed one.
                  CheckVersion({r.row.at("n"), r.row.at("email")}, faults);
                  if (r.row.at("n") != wanted || r.row_id != id) {
                    out.emplace_back();
                  } else {
                    out.emplace_back(VersionOf(Coded(seq, kCommitted)));
                  }
                }
                return out;
              };
              ok = t->BatchUpdate(query, fn, tx.get()).has_value();
            }
          }
        } else {
          const bool roll_back = rng() % 4 == 0;
          ok = t->Update(id, VersionOf(Coded(seq, kIntermediate)), tx.get()).has_value() &&
               t->Update(id, VersionOf(Coded(seq, roll_back ? kRolledBack : kCommitted)),
                         tx.get())
                   .has_value();
          if (ok && roll_back) {
            EXPECT_TRUE(RollBack(manager, *tx, *t));
            manager.ReleaseLocks(*tx);
            continue;
          }
        }
        if (ok) ok = manager.Commit(*tx);
        if (!ok) {
          ++unexpected_write_failures;
          (void)RollBack(manager, *tx, *t);
        }
        manager.ReleaseLocks(*tx);
      }
    });
  }
  // Two inserters want the same new unique key each step (exactly one may
  // have it), and delete a row they inserted earlier now and then.
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::vector<uint64_t> mine;
      for (int64_t step = 0; std::chrono::steady_clock::now() < until; ++step) {
        auto tx = manager.Begin();
        Row r = VersionOf(Coded(90'000'000 + step, kCommitted));
        common::Result<uint64_t> id = t->Insert(r, tx.get());
        if (id.has_value()) {
          EXPECT_TRUE(manager.Commit(*tx));
          ++race_wins;
          mine.push_back(*id);
        } else {
          // The other inserter holds or committed the key.
          if (id.error().kind() == common::ErrorKind::kDuplicateEntry) {
            ++race_losses;
          } else {
            ++unexpected_write_failures;
          }
          (void)RollBack(manager, *tx, *t);
        }
        manager.ReleaseLocks(*tx);
        if (step % 3 == static_cast<int64_t>(w) && !mine.empty()) {
          auto del = manager.Begin();
          if (!t->Delete(mine.front(), del.get()).has_value() || !manager.Commit(*del)) {
            ++unexpected_write_failures;
            (void)RollBack(manager, *del, *t);
          }
          manager.ReleaseLocks(*del);
          mine.erase(mine.begin());
        }
      }
    });
  }
  // Readers: by id, then an exact read of each index by the keys found,
  // and now and then a scan.
  const std::vector<std::string> columns = {"n", "email"};
  for (int k = 0; k < kReaders; ++k) {
    threads.emplace_back([&, k] {
      std::vector<uint64_t> ids(kRows);
      for (int64_t i = 0; i < kRows; ++i) ids[i] = static_cast<uint64_t>(i + 1);
      for (int round = 0; !stop.load(); ++round) {
        common::Result<std::vector<RowValues>> rows = t->ScanValuesByRowIDs(ids, columns);
        if (!rows.has_value()) {
          ++faults.read_failures;
          continue;
        }
        for (size_t i = static_cast<size_t>(k); i < rows->size(); i += kReaders) {
          const std::vector<Value>& cells = (*rows)[i].values;
          CheckVersion(cells, faults);
          // The key every change leaves as it is still finds the row.
          const Value id(static_cast<int64_t>((*rows)[i].row_id));
          common::Result<std::vector<uint64_t>> by_id =
              t->LookupPrefix("PRIMARY", std::span(&id, 1));
          if (!by_id.has_value() || by_id->size() != 1) ++faults.missing;
          for (const char* index : {"by_n", "by_email"}) {
            const bool by_n = index[3] == 'n';
            const Value key = cells[by_n ? 0 : 1];
            const std::vector<std::vector<Value>> keys = {{key}};
            common::Result<std::vector<RowValues>> found =
                t->ReadValuesByPrefixes(index, keys, columns);
            if (!found.has_value()) {
              ++faults.read_failures;
              continue;
            }
            for (const RowValues& r : *found) {
              ++faults.exact_reads;
              CheckVersion(r.values, faults);
              if (!r.committed_copy && r.values[by_n ? 0 : 1] != key) ++faults.wrong_key;
            }
          }
          // A range lookup and the read of its rows are two holds of the
          // lock: rows read while the key stamp stayed put, and not
          // flagged, hold the key they were found by.
          const Value n_key = cells[0];
          const uint64_t stamp = t->KeyStamp();
          common::Result<std::vector<uint64_t>> in_range =
              t->LookupRange("by_n", Table::KeyBound{n_key}, Table::KeyBound{n_key});
          if (!in_range.has_value()) {
            ++faults.read_failures;
            continue;
          }
          common::Result<std::vector<RowValues>> ranged = t->ScanValuesByRowIDs(*in_range, columns);
          if (!ranged.has_value()) {
            ++faults.read_failures;
            continue;
          }
          const bool moved = t->KeyStamp() != stamp;
          for (const RowValues& r : *ranged) {
            ++faults.exact_reads;
            if (!moved && !r.committed_copy && r.values[0] != n_key) ++faults.wrong_key;
          }
        }
        if (round % 8 != 0) continue;
        common::Status scanned =
            t->ForEachRowValues(columns, [&](uint64_t, std::vector<Value>&& cells) {
              CheckVersion(cells, faults);
              return true;
            });
        if (!scanned.ok()) ++faults.read_failures;
        // A streamed scan lets go of the table between its chunks (a few
        // rows here, with a pause after each), so changes claim and commit
        // rows it has yet to read: it still reads each row of its start
        // once, in id order, as a committed version.
        uint64_t last_id = 0;
        common::Status streamed =
            t->StreamRowValues(columns, [&](uint64_t id, std::vector<Value>&& cells) {
              CheckVersion(cells, faults);
              if (id <= last_id) ++faults.stream_order;
              last_id = id;
              std::this_thread::yield();
              return true;
            });
        if (!streamed.ok()) ++faults.read_failures;
      }
    });
  }
  for (size_t i = 0; i + kReaders < threads.size(); ++i) threads[i].join();
  stop = true;
  for (size_t i = threads.size() - kReaders; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(faults.uncommitted.load(), 0) << "versions never committed were seen";
  EXPECT_EQ(faults.torn.load(), 0) << "versions not whole were seen";
  EXPECT_EQ(faults.wrong_key.load(), 0)
      << "exact reads handed over rows of another key without a flag";
  EXPECT_EQ(faults.missing.load(), 0) << "rows missed under a key no change moved";
  EXPECT_EQ(faults.stream_order.load(), 0) << "a streamed scan read a row twice or out of order";
  EXPECT_EQ(faults.read_failures.load(), 0);
  EXPECT_EQ(unexpected_write_failures.load(), 0);
  EXPECT_GT(faults.exact_reads.load(), 0);
  EXPECT_GT(race_wins.load(), 0);
  EXPECT_GT(race_losses.load(), 0) << "the inserters never met on a key";
  // Each raced key went to one inserter only; every index covers the rows.
  ExpectIndexesCover(*t, GetParam().name);
  std::map<std::string, int> emails;
  for (const auto& [id, row] : RowsOf(*t)) {
    ++emails[std::get<std::string>(row.at("email"))];
    const int64_t n = std::get<int64_t>(row.at("n"));
    EXPECT_EQ(((n % 4) + 4) % 4, kCommitted) << "row " << id;
  }
  for (const auto& [email, count] : emails) EXPECT_EQ(count, 1) << email;
  EXPECT_EQ(t->locked_rows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Caches, TableWritersReadersTest,
                         ::testing::Values(Case{"every_row_cached", 0}, Case{"small_cache", 16}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace brenvik::storage::memory
