// The temporary files operators spill to: records read back as written,
// values read back with their kind and bits, and the external merge sort
// handing on every item in order (stable, across tiers of merges), within
// its temporary-file bound, leaving no file behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/error_kind.h"
#include "common/memory_budget.h"
#include "sql/executor/spill/distinct_spill.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/spill/row_codec.h"
#include "sql/executor/spill/run_file.h"
#include "sql/executor/spill/temp_files.h"

namespace brenvik::sql::executor::spill {
namespace {

namespace pv = storage::persistence;
namespace fs = std::filesystem;

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik_spill_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    data_dir_ = tmpl;
    // A file a killed server left goes at the next start.
    fs::create_directories(fs::path(data_dir_) / "#tmp");
    std::FILE* left = std::fopen((fs::path(data_dir_) / "#tmp" / "spill-7").c_str(), "w");
    ASSERT_NE(left, nullptr);
    std::fclose(left);
    ASSERT_TRUE(PrepareTempDirectory(data_dir_).ok());
    files_.Reset(0);
  }
  void TearDown() override { fs::remove_all(data_dir_); }

  size_t FilesLeft() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(TempDirectory()),
                                             fs::directory_iterator()));
  }

  std::string data_dir_;
  TempFiles files_;
};

TEST_F(SpillTest, StartEmptiesTheDirectoryAndRecordsReadBackAsWritten) {
  EXPECT_EQ(FilesLeft(), 0u);
  EXPECT_EQ(TempDirectory(), (fs::path(data_dir_) / "#tmp").string());
  // Empty, small, one past a block and one of several blocks.
  const std::vector<std::string> records = {"", "a", std::string(65537, 'x'), "bc",
                                            std::string(300000, 'y'), std::string(127, 'z'),
                                            std::string(128, 'w')};
  {
    auto file = RunFile::Create(&files_, "#sql_sort");
    ASSERT_TRUE(file.has_value());
    for (const std::string& r : records) ASSERT_TRUE((*file)->Append(r).ok());
    ASSERT_TRUE((*file)->Flush().ok());
    EXPECT_EQ((*file)->records(), records.size());
    EXPECT_EQ(files_.used(), (*file)->size());
    EXPECT_EQ(FilesLeft(), 1u);
    for (int pass = 0; pass < 2; ++pass) {
      RunReader reader(**file);
      for (const std::string& r : records) {
        auto next = reader.Next();
        ASSERT_TRUE(next.has_value());
        ASSERT_TRUE(next->has_value());
        EXPECT_EQ(**next, r);
      }
      auto end = reader.Next();
      ASSERT_TRUE(end.has_value());
      EXPECT_FALSE(end->has_value());
    }
  }
  EXPECT_EQ(FilesLeft(), 0u);
  EXPECT_EQ(files_.used(), 0u);
}

// A file whose write buffer counts in a hold (a join's partitions): the
// buffer is counted while the file is written, at most an eighth of the
// share's room, and goes back when the file is flushed for reading; with
// no room for it the file writes a few KiB at a time and counts nothing.
// Either way the records read back as written.
TEST_F(SpillTest, AFilesWriteBufferCountsInItsHold) {
  common::MemoryBudget server(uint64_t{1} << 30);
  const std::vector<std::string> records = {"a", std::string(70000, 'x'), "", "bc",
                                            std::string(5000, 'y')};
  struct Case {
    uint64_t limit;
    size_t taken_before;  // held by others of the statement
    size_t least_counted, most_counted;
  };
  const Case cases[] = {
      {0, 0, 64 * 1024, 64 * 1024},             // unbounded: a whole block
      {uint64_t{1} << 20, 0, 64 * 1024, 64 * 1024},
      {256 * 1024, 0, 32 * 1024, 32 * 1024},    // an eighth of the room
      {64 * 1024, 60 * 1024, 0, 0},             // no room: uncounted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    StatementMemory memory(&server);
    memory.Reset(c.limit);
    MemoryHold others(&memory, HeldFor::kSort);
    ASSERT_TRUE(others.Add(c.taken_before).ok());
    MemoryHold join(&memory, HeldFor::kJoin);
    {
      auto file = RunFile::Create(&files_, "#sql_join", &join);
      ASSERT_TRUE(file.has_value());
      EXPECT_GE(join.held(), c.least_counted);
      EXPECT_LE(join.held(), c.most_counted);
      for (const std::string& r : records) ASSERT_TRUE((*file)->Append(r).ok());
      EXPECT_LE(memory.used(), c.limit == 0 ? UINT64_MAX : c.limit);
      ASSERT_TRUE((*file)->Flush().ok());
      EXPECT_EQ(join.held(), 0u);
      // Appended after the flush: written at once, still read back.
      ASSERT_TRUE((*file)->Append("late").ok());
      ASSERT_TRUE((*file)->Flush().ok());
      RunReader reader(**file);
      std::vector<std::string> expected = records;
      expected.push_back("late");
      for (const std::string& r : expected) {
        auto next = reader.Next();
        ASSERT_TRUE(next.has_value());
        ASSERT_TRUE(next->has_value());
        EXPECT_EQ(**next, r);
      }
      auto end = reader.Next();
      ASSERT_TRUE(end.has_value());
      EXPECT_FALSE(end->has_value());
    }
    EXPECT_EQ(join.held(), 0u);
    EXPECT_EQ(FilesLeft(), 0u);
  }
  // A file that goes unflushed gives its buffer back too.
  StatementMemory memory(&server);
  memory.Reset(uint64_t{1} << 20);
  MemoryHold join(&memory, HeldFor::kJoin);
  {
    auto file = RunFile::Create(&files_, "#sql_join", &join);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE((*file)->Append("x").ok());
    EXPECT_GT(join.held(), 0u);
  }
  EXPECT_EQ(join.held(), 0u);
}

TEST_F(SpillTest, ValuesReadBackWithTheirKindAndBits) {
  const std::vector<pv::Value> stored = {
      std::monostate{}, true, int8_t{-8}, int16_t{-1600}, int32_t{-320000}, int64_t{-1} << 62,
      uint8_t{250}, uint16_t{65000}, uint32_t{4000000000u}, uint64_t{18446744073709551615u},
      1.5f, -0.0, std::string("text\0with nul", 13), pv::Bytes{"\xff\x00\x01"},
      pv::DecimalCell{"-12.30"}};
  const std::vector<expr::Value> evaluated = {
      expr::Value(), expr::Value::Int(-5), expr::Value::Uint(18446744073709551615u),
      expr::Value::Float(0.1), expr::Value::Scaled(10.5, 2), expr::Value::String("abc"),
      expr::Value::HexString("A"), expr::Value::Bool(true), expr::Value::Decimal("1.50", 2)};
  const Row cells = {Value{"7", false, CellKind::kInt}, Value{"NULL", true, CellKind::kNone},
                     Value{"x", false, CellKind::kText}};
  std::string record;
  RecordWriter w(record);
  w.Stored(stored);
  w.Expr(evaluated);
  w.Cells(cells);
  w.U64(42);

  RecordReader r(record);
  std::vector<pv::Value> stored_back;
  std::vector<expr::Value> evaluated_back;
  Row cells_back;
  uint64_t n = 0;
  ASSERT_TRUE(r.Stored(stored_back) && r.Expr(evaluated_back) && r.Cells(cells_back) && r.U64(n));
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(stored_back, stored);
  ASSERT_EQ(evaluated_back.size(), evaluated.size());
  for (size_t i = 0; i < evaluated.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(evaluated_back[i] == evaluated[i]);
    EXPECT_EQ(evaluated_back[i].scale(), evaluated[i].scale());
    EXPECT_EQ(evaluated_back[i].is_hex(), evaluated[i].is_hex());
  }
  ASSERT_EQ(cells_back.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells_back[i].data, cells[i].data);
    EXPECT_EQ(cells_back[i].is_null, cells[i].is_null);
    EXPECT_EQ(cells_back[i].kind, cells[i].kind);
  }
  EXPECT_EQ(n, 42u);
  // Every cut of the record fails its read instead of reading past it.
  for (size_t cut = 0; cut < record.size(); ++cut) {
    RecordReader part(std::string_view(record).substr(0, cut));
    std::vector<pv::Value> a;
    std::vector<expr::Value> b;
    Row c;
    uint64_t m = 0;
    EXPECT_FALSE(part.Stored(a) && part.Expr(b) && part.Cells(c) && part.U64(m)) << cut;
  }
}

// (key, arrival) pairs sorted by key alone: ties must keep arrival order.
using Item = std::pair<int, int>;

ExternalSort<Item>::Ops ItemOps() {
  return {.encode =
              [](const Item& i, std::string& out) {
                RecordWriter w(out);
                w.U64(static_cast<uint64_t>(i.first));
                w.U64(static_cast<uint64_t>(i.second));
              },
          .decode =
              [](std::string_view in, Item& i) {
                RecordReader r(in);
                uint64_t a = 0;
                uint64_t b = 0;
                if (!r.U64(a) || !r.U64(b) || !r.Done()) return false;
                i = {static_cast<int>(a), static_cast<int>(b)};
                return true;
              },
          .less = [](const Item& a, const Item& b) { return a.first < b.first; },
          .poll = {}};
}

TEST_F(SpillTest, MergeHandsOnEveryItemInStableOrder) {
  struct Case {
    size_t runs;
    size_t per_run;
    size_t rest;
  };
  // No run; one; fewer than the fan-in; several tiers of merges (32 x 32
  // and more); runs of one item each.
  const Case cases[] = {{0, 0, 50}, {1, 100, 0}, {5, 200, 17},
                        {kMaxFanIn * kMaxFanIn + 3, 3, 2}, {200, 1, 0}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs);
    std::vector<Item> all;
    ExternalSort<Item> sort(&files_, "#sql_sort", ItemOps());
    int arrival = 0;
    for (size_t r = 0; r < c.runs; ++r) {
      std::vector<Item> run;
      for (size_t i = 0; i < c.per_run; ++i) run.emplace_back(random() % 50, arrival++);
      all.insert(all.end(), run.begin(), run.end());
      ASSERT_TRUE(sort.AddRun(run).ok());
      EXPECT_TRUE(run.empty());
    }
    EXPECT_LE(FilesLeft(), 3 * kMaxFanIn);
    std::vector<Item> rest;
    for (size_t i = 0; i < c.rest; ++i) rest.emplace_back(random() % 50, arrival++);
    all.insert(all.end(), rest.begin(), rest.end());
    std::vector<Item> merged;
    ASSERT_TRUE(sort.Merge(rest, [&](Item&& i) -> common::Result<bool> {
                      merged.push_back(i);
                      return true;
                    }).ok());
    std::ranges::stable_sort(all, [](const Item& a, const Item& b) { return a.first < b.first; });
    EXPECT_EQ(merged, all);
    EXPECT_EQ(FilesLeft(), 0u);
    EXPECT_EQ(files_.used(), 0u);
  }
}

TEST_F(SpillTest, MergeStopsWhenAskedAndTheBoundFailsTheSort) {
  {
    ExternalSort<Item> sort(&files_, "#sql_sort", ItemOps());
    for (int r = 0; r < 4; ++r) {
      std::vector<Item> run = {{3 - r, r}, {10 + r, r}};
      ASSERT_TRUE(sort.AddRun(run).ok());
    }
    std::vector<Item> taken;
    ASSERT_TRUE(sort.Merge({}, [&](Item&& i) -> common::Result<bool> {
                      taken.push_back(i);
                      return taken.size() < 3;
                    }).ok());
    EXPECT_EQ(taken, (std::vector<Item>{{0, 3}, {1, 2}, {2, 1}}));
  }
  EXPECT_EQ(FilesLeft(), 0u);
  // Past the statement's temporary-file bound: "The table ... is full".
  files_.Reset(1000);
  {
    ExternalSort<Item> sort(&files_, "#sql_grouping", ItemOps());
    common::Status st;
    for (int r = 0; r < 100 && st.ok(); ++r) {
      std::vector<Item> run(10, Item{r, r});
      st = sort.AddRun(run);
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.kind(), common::ErrorKind::kTableFull);
    EXPECT_EQ(st.message(), "The table '#sql_grouping' is full");
    EXPECT_LE(files_.used(), 1000u);
  }
  EXPECT_EQ(FilesLeft(), 0u);
  EXPECT_EQ(files_.used(), 0u);
}

// A row DISTINCT put aside: its key, arrival number and a payload.
struct AsideItem {
  std::string key;
  uint64_t seq = 0;
  int payload = 0;
};

// Rows put aside (each a run of its own, so the merge sees many runs) come
// back once per key, the first to arrive, in arrival or in key order.
TEST_F(SpillTest, RowsPutAsideComeBackOncePerKeyFirstArrivalFirst) {
  const std::vector<std::pair<std::string, int>> arrivals = {
      {"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}, {"", 6}, {"c", 7}, {"d", 8}, {"", 9}};
  for (bool arrival_order : {true, false}) {
    SCOPED_TRACE(arrival_order);
    DeferredDistinct<AsideItem> aside(
        &files_, "#sql_distinct",
        DeferredDistinct<AsideItem>::Codec{
            .encode =
                [](const AsideItem& a, std::string& out) {
                  RecordWriter w(out);
                  w.Bytes(a.key);
                  w.U64(a.seq);
                  w.U64(static_cast<uint64_t>(a.payload));
                },
            .decode =
                [](std::string_view in, AsideItem& a) {
                  RecordReader r(in);
                  uint64_t p = 0;
                  if (!r.Bytes(a.key) || !r.U64(a.seq) || !r.U64(p) || !r.Done()) return false;
                  a.payload = static_cast<int>(p);
                  return true;
                },
            .bytes = [](const AsideItem&) { return kRunFloorBytes; }},
        {});
    uint64_t seq = 0;
    for (const auto& [key, payload] : arrivals) {
      ASSERT_TRUE(aside.Add(AsideItem{key, seq++, payload}).ok());
    }
    EXPECT_GT(FilesLeft(), 1u);
    std::vector<int> out;
    ASSERT_TRUE(aside.Finish(arrival_order, [&](AsideItem&& a) -> common::Result<bool> {
                       out.push_back(a.payload);
                       return true;
                     }).ok());
    const std::vector<int> firsts_by_arrival = {1, 2, 4, 6, 8};
    const std::vector<int> firsts_by_key = {6, 2, 1, 4, 8};
    EXPECT_EQ(out, arrival_order ? firsts_by_arrival : firsts_by_key);
  }
  EXPECT_EQ(FilesLeft(), 0u);
}

// The keys remembered count against their hold; once it is full a key not
// among them is unknown (and one among them still a repeat).
TEST_F(SpillTest, SeenKeysPastTheShareAreUnknown) {
  // Room for two short keys (64 bytes of slots each), not three.
  StatementMemory memory;
  memory.Reset(150);
  memory.set_temp_files(&files_);
  MemoryHold hold(&memory, HeldFor::kDistinct);
  SeenKeys seen(hold);
  using Seen = SeenKeys::Seen;
  std::string a = "a";
  std::string again = "a";
  std::string b = "b";
  std::string c = "c";
  EXPECT_EQ(seen.Check(a).value(), Seen::kNew);
  EXPECT_EQ(seen.Check(again).value(), Seen::kBefore);
  EXPECT_EQ(seen.Check(b).value(), Seen::kNew);
  EXPECT_EQ(seen.Check(c).value(), Seen::kUnknown);
  EXPECT_TRUE(seen.full());
  std::string a2 = "a";
  EXPECT_EQ(seen.Check(a2).value(), Seen::kBefore);
  EXPECT_EQ(c, "c");  // left to the caller to put aside
  // Without temporary files the share's error stands.
  StatementMemory bare;
  bare.Reset(100);
  MemoryHold bare_hold(&bare, HeldFor::kDistinct);
  SeenKeys bounded(bare_hold);
  std::string x = "x";
  std::string y = "y";
  EXPECT_EQ(bounded.Check(x).value(), Seen::kNew);
  auto refused = bounded.Check(y);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), common::ErrorKind::kTableFull);
}

}  // namespace
}  // namespace brenvik::sql::executor::spill
