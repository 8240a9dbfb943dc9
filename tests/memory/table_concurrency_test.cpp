#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "memory/table_testing.h"

namespace brenvik::storage::memory {
namespace {

TEST(TableConcurrencyTest, ThreadsChangingDifferentRowsAllSucceed) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns(), CacheOf(16));
  ASSERT_TRUE(t->CreateIndex({"by_email", {"email"}, true}).ok());
  constexpr int kThreads = 4, kRowsEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRowsEach; ++i) {
        Row r = UserRow("w" + std::to_string(w) + "-" + std::to_string(i), w);
        auto id = t->Insert(r, nullptr);
        if (!id.has_value()) {
          ++failures;
          continue;
        }
        auto up = t->Update(*id, Row{{"n", Value(int64_t{100 + w})}}, nullptr);
        if (!up.has_value() || !*up) ++failures;
        if (i % 5 == 0) {
          auto del = t->Delete(*id, nullptr);
          if (!del.has_value() || !*del) ++failures;
        }
        if (!t->Scan().has_value()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto rows = RowsOf(*t);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kThreads * (kRowsEach - kRowsEach / 5)));
  for (const auto& [id, row] : rows) {
    const std::string email = std::get<std::string>(row.at("email"));
    EXPECT_EQ(row.at("n"), Value(int64_t{100 + (email[1] - '0')}));
  }
  ExpectIndexesCover(*t, "after concurrent changes");
}

TEST(TableConcurrencyTest, ConcurrentIncrementsThroughTheCallbackLoseNothing) {
  TempDir dir;
  auto t = OpenTable(dir.path(), UserColumns());
  Row r = UserRow("counter", 0);
  const uint64_t id = Must(t->Insert(r, nullptr));
  constexpr int kThreads = 4, kEach = 30;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto ok = t->Update(
            id,
            [](const Row& current) -> common::Result<std::optional<Row>> {
              return std::optional<Row>(
                  Row{{"n", Value(std::get<int64_t>(current.at("n")) + 1)}});
            },
            nullptr);
        EXPECT_TRUE(ok.has_value() && *ok);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Must(t->ScanByRowID(id))->at("n"), Value(int64_t{kThreads * kEach}));
  t.reset();
  auto reopened = OpenTable(dir.path(), UserColumns());
  EXPECT_EQ(Must(reopened->ScanByRowID(id))->at("n"), Value(int64_t{kThreads * kEach}));
}

}  // namespace
}  // namespace brenvik::storage::memory
