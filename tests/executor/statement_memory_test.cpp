// What statements hold, bounded per statement and together by the
// server's budget: each holder's error when either is passed, what a
// statement drew given back when it ends, and the shared counters exact
// under concurrent takers.
#include "sql/executor/statement_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/error_kind.h"
#include "common/memory_budget.h"

namespace brenvik::sql::executor {
namespace {

using common::ErrorKind;

TEST(StatementMemoryTest, TheServersBudgetBoundsStatementsTogether) {
  common::MemoryBudget server(1 << 20);
  StatementMemory a(&server);
  StatementMemory b(&server);
  a.Reset(0);  // no bound of its own: the server's applies
  b.Reset(0);
  ASSERT_TRUE(a.Take(700 << 10, HeldFor::kSort).ok());
  EXPECT_GE(server.used(), uint64_t{700} << 10);
  // What the other statement holds leaves too little for this one; each
  // holder fails with its own error and counts nothing.
  struct Case {
    HeldFor what;
    ErrorKind kind;
  };
  for (const Case& k : {Case{HeldFor::kSort, ErrorKind::kOutOfSortMemory},
                        Case{HeldFor::kGroups, ErrorKind::kTableFull},
                        Case{HeldFor::kDistinct, ErrorKind::kTableFull},
                        Case{HeldFor::kUnion, ErrorKind::kTableFull},
                        Case{HeldFor::kJoin, ErrorKind::kOutOfMemory},
                        Case{HeldFor::kRows, ErrorKind::kOutOfMemory}}) {
    common::Status st = b.Take(400 << 10, k.what);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.kind(), k.kind);
    EXPECT_EQ(b.used(), 0u);
  }
  // Small takes fit beside it.
  ASSERT_TRUE(b.Take(100 << 10, HeldFor::kSort).ok());
  // Once the first statement ends, the second may take what it gave back.
  a.Reset(0);
  EXPECT_EQ(a.reserved(), 0u);
  ASSERT_TRUE(b.Take(600 << 10, HeldFor::kGroups).ok());
  b.Give(700 << 10);
  // Giving back keeps at most a small reserve drawn.
  EXPECT_LE(b.reserved(), 3 * StatementMemory::kChunk);
  b.Reset(0);
  EXPECT_EQ(server.used(), 0u);
}

TEST(StatementMemoryTest, TheStatementsOwnBoundComesFirst) {
  common::MemoryBudget server(0);  // unbounded
  StatementMemory m(&server);
  m.Reset(1000);
  ASSERT_TRUE(m.Take(600, HeldFor::kRows).ok());
  common::Status st = m.Take(600, HeldFor::kSort);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.kind(), ErrorKind::kOutOfSortMemory);
  m.Give(600);
  ASSERT_TRUE(m.Take(1000, HeldFor::kRows).ok());
  // A hold given back after its statement ended gives nothing twice.
  m.Reset(1000);
  m.Give(1000);
  EXPECT_EQ(server.used(), 0u);
  {
    StatementMemory ending(&server);
    ending.Reset(0);
    ASSERT_TRUE(ending.Take(5000, HeldFor::kRows).ok());
  }
  EXPECT_EQ(server.used(), 0u);  // an executor that goes gives back its reserve
}

TEST(StatementMemoryTest, ConcurrentStatementsNeverPassTheBudget) {
  // Eight statements that would hold 256 KiB each on a budget of 1 MiB:
  // some are refused; the count passes the limit at most by what the
  // takers ask at the same moment, and ends at nothing.
  constexpr uint64_t kLimit = 1 << 20;
  constexpr uint64_t kSlack = 8 * (4096 + StatementMemory::kChunk);
  common::MemoryBudget server(kLimit);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      StatementMemory m(&server);
      for (int round = 0; round < 200; ++round) {
        m.Reset(0);
        MemoryHold hold(&m, HeldFor::kSort);
        for (int i = 0; i < 64; ++i) {
          if (!hold.Add(4096).ok()) break;
          EXPECT_LE(server.used(), kLimit + kSlack);
        }
      }
      m.Reset(0);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(server.used(), 0u);
}

}  // namespace
}  // namespace brenvik::sql::executor
