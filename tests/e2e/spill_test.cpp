// Sorts, groupings, sets, the DISTINCT aggregates, GROUP_CONCAT and the
// build sides of hash joins past their share of memory, end to end: under a small statement_memory_limit they go on from
// temporary files in the data
// directory's #tmp and answer exactly the rows an unbounded session gets;
// past statement_tmp_file_limit they fail with ERR 1114; their files are
// gone when the statement ends, when KILL QUERY stops it, and after the
// server is killed with SIGKILL and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// d.t: 20,000 rows (id, pad, g, h) whose 40-character pads repeat every
// 5,000 ids (so DISTINCT and GROUP BY keep 5,000), about 2 MB in all.
void MakeTable(Connection& c) {
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute(
      "CREATE TABLE d.t (id INT PRIMARY KEY, pad VARCHAR(64), g INT, h DECIMAL(6,2))"));
  for (int first = 1; first <= 20000; first += 2000) {
    std::string sql = "INSERT INTO d.t VALUES ";
    for (int i = first; i < first + 2000; ++i) {
      uint32_t x = static_cast<uint32_t>(i % 5000) * 2654435761u;
      std::string pad;
      for (int k = 0; k < 40; ++k) {
        pad.push_back(static_cast<char>('a' + x % 26));
        x = x * 1103515245u + 12345u;
      }
      if (i != first) sql += ",";
      sql += "(" + std::to_string(i) + ",'" + pad + "'," + std::to_string(i % 97) + "," +
             std::to_string(i % 13) + "." + std::to_string(i % 7) + ")";
    }
    ASSERT_OK(c.Execute(sql));
  }
  // d.u: d.t's ids with NULL pads (every 10th) and NULL or repeating
  // numbers k, for outer joins and keys of both kinds.
  ASSERT_OK(c.Execute("CREATE TABLE d.u (id INT PRIMARY KEY, pad VARCHAR(64), k INT)"));
  ASSERT_OK(c.Execute("INSERT INTO d.u SELECT id, pad, id % 3000 FROM d.t"));
  ASSERT_OK(c.Execute("UPDATE d.u SET pad = NULL WHERE id % 10 = 0"));
  ASSERT_OK(c.Execute("UPDATE d.u SET k = NULL WHERE id % 7 = 0"));
}

size_t TempFilesIn(const TestServer& server) {
  const fs::path dir = fs::path(server.data_dir()) / "#tmp";
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Waits (up to a minute) until the server's temporary directory holds a
// file; false if it never did.
bool WaitForTempFile(const TestServer& server) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (TempFilesIn(server) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class SpillToDiskTest : public ServerTest {
 protected:
  TestServer& server() { return *server_; }
  Connection Connect(const std::string& user = "root", const std::string& password = "vemq") {
    auto c = server_->Connect(user, password);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
};

// The statements that hold every row (or group) before the first leaves,
// each 30x and more of a 64 KiB share.
const char* const kHungry[] = {
    // The single-table sort, whole, and past a LIMIT's heap.
    "SELECT id, pad FROM d.t ORDER BY pad, id DESC",
    "SELECT id, pad, h FROM d.t ORDER BY h DESC, pad LIMIT 5, 15000",
    "SELECT pad, g FROM d.t ORDER BY CONCAT(g, pad)",
    // Groupings, in GROUP BY order and sorted after it.
    "SELECT pad, COUNT(*), SUM(id), MIN(id), MAX(g), AVG(h) FROM d.t GROUP BY pad",
    "SELECT id % 4000, pad, COUNT(*) FROM d.t GROUP BY id % 4000, pad "
    "ORDER BY COUNT(*) DESC, pad LIMIT 3000",
    "SELECT g, pad, SUM(h) FROM d.t GROUP BY g, pad HAVING SUM(h) > 5 ORDER BY 3, 2",
    // The DISTINCT aggregates and GROUP_CONCAT's parts, whole and by group.
    "SELECT COUNT(DISTINCT pad), COUNT(DISTINCT id % 777, g), SUM(DISTINCT id), AVG(DISTINCT h) "
    "FROM d.t",
    "SELECT g % 5, COUNT(DISTINCT pad), SUM(DISTINCT id % 1000) FROM d.t GROUP BY g % 5",
    "SELECT g % 3, GROUP_CONCAT(pad ORDER BY pad DESC, id SEPARATOR '') FROM d.t GROUP BY g % 3",
    "SELECT GROUP_CONCAT(DISTINCT pad ORDER BY pad), GROUP_CONCAT(DISTINCT id % 5000) FROM d.t",
    // DISTINCT alone (arrival order), sorted, under a LIMIT, over groups.
    "SELECT DISTINCT g, pad FROM d.t",
    "SELECT DISTINCT pad, h FROM d.t ORDER BY h DESC, pad LIMIT 10, 20000",
    "SELECT DISTINCT id % 7000, pad FROM d.t LIMIT 100, 6000",
    "SELECT DISTINCT pad, COUNT(*) FROM d.t GROUP BY pad, g % 2",
    // A union's distinct set and its sort, and UNION ALL arms after it.
    "SELECT pad FROM d.t UNION SELECT pad FROM d.t",
    "SELECT pad, g FROM d.t UNION SELECT pad, g + 1 FROM d.t UNION ALL SELECT pad, 5 FROM d.t",
    "SELECT pad, id FROM d.t UNION ALL SELECT pad, g FROM d.t ORDER BY 1, 2",
    "SELECT pad, g FROM d.t UNION SELECT pad, h FROM d.t ORDER BY 1 LIMIT 5, 30000",
    // GROUP_CONCAT without ORDER BY: each group's text is bounded by
    // group_concat_max_len, their sum is not.
    "SELECT g % 3, GROUP_CONCAT(pad SEPARATOR '') FROM d.t GROUP BY g % 3",
    "SELECT id % 2, GROUP_CONCAT(id, pad), GROUP_CONCAT(DISTINCT g) FROM d.t GROUP BY id % 2",
    // Hash joins whose build side passes the share: one key and two,
    // duplicate keys, NULL keys, LEFT and RIGHT padding, a key of texts
    // against numbers (every row meets every probing row), no key at all,
    // and two spilled steps one after the other.
    "SELECT a.id, b.id FROM d.t a JOIN d.t b ON b.pad = a.pad ORDER BY 1, 2",
    "SELECT a.id, b.id, b.g FROM d.t a JOIN d.t b ON b.pad = a.pad AND b.g = a.g ORDER BY 1",
    "SELECT a.id, b.id, b.k FROM d.u a LEFT JOIN d.u b ON b.pad = a.pad AND b.k = a.k "
    "AND b.id <> a.id ORDER BY 1, 2",
    "SELECT a.id, b.id FROM d.u a RIGHT JOIN d.t b ON a.k = b.id ORDER BY 2, 1",
    "SELECT COUNT(*), SUM(a.id), SUM(b.id) FROM d.u a RIGHT JOIN d.u b ON a.pad = b.pad "
    "AND a.id < b.id",
    "SELECT a.id, b.id, b.k FROM d.t a JOIN d.u b ON b.k = a.pad WHERE a.id <= 20 ORDER BY 1, 2",
    "SELECT a.id, b.id FROM d.t a JOIN d.t b ON b.id > a.id + 19990 WHERE a.id <= 5 ORDER BY 1, 2",
    "SELECT a.id, b.id, c.k FROM d.t a JOIN d.t b ON b.pad = a.pad AND b.g = a.g "
    "LEFT JOIN d.u c ON c.pad = b.pad AND c.k = b.id % 3000 + 1 ORDER BY 1, 3",
    // A RIGHT JOIN after a comma: its own item's rows pass the share (and,
    // in the second, the rows before it too, met a share at a time), with
    // conditions over both sides and padded rows.
    "SELECT a.id, b.id, c.id FROM d.t a, d.u b RIGHT JOIN d.t c ON b.k = c.id "
    "WHERE a.id <= 2 ORDER BY 1, 3, 2",
    "SELECT COUNT(*), SUM(a.id), SUM(b.id), SUM(c.g), COUNT(b.pad) FROM d.t a, d.u b "
    "RIGHT JOIN d.t c ON b.id = c.id AND b.k IS NOT NULL WHERE a.id <= 1500 AND c.id <= 1500 "
    "AND a.g <> c.g",
};

// The table of hungry statements is long (each runs three times over
// 20,000 rows), so it runs in shards, each on a server of its own, side by
// side; the checks outside the table run in shard 0.
constexpr size_t kHungryShards = 4;

class SpillToDiskShardTest : public SpillToDiskTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // The statements of this shard.
  std::vector<const char*> Statements() const {
    std::vector<const char*> mine;
    for (size_t i = GetParam(); i < std::size(kHungry); i += kHungryShards) {
      mine.push_back(kHungry[i]);
    }
    return mine;
  }
};

TEST_P(SpillToDiskShardTest, PastTheShareAnswersAsInMemoryAndTheFileBoundFails) {
  const bool first_shard = GetParam() == 0;
  Connection root = Connect();
  MakeTable(root);
  ASSERT_OK(root.Execute("CREATE USER reader IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON d.t TO reader"));
  Connection reader = Connect("reader", "pw");
  Connection unbounded = Connect();
  ASSERT_OK(unbounded.Execute("SET statement_memory_limit = 0"));
  for (Connection* c : {&root, &reader}) ASSERT_OK(c->Execute("SET statement_memory_limit = 65536"));
  EXPECT_EQ(RowsText(root, "SELECT @@statement_tmp_file_limit, @@global.statement_tmp_file_limit"),
            "17179869184,17179869184");
  EXPECT_TRUE(FailsWith(root.Execute("SET statement_tmp_file_limit = -1"), 1231));

  for (const char* sql : Statements()) {
    SCOPED_TRACE(sql);
    const std::string expected = RowsText(unbounded, sql);
    EXPECT_FALSE(expected.starts_with("ERROR")) << expected;
    EXPECT_EQ(RowsText(root, sql), expected);
    EXPECT_EQ(TempFilesIn(server()), 0u);
  }
  if (first_shard) {
    // 5,000 pads, every (id % 777, g) pair apart, 91 values of h.
    EXPECT_EQ(RowsText(root, kHungry[6]), "5000,20000,200010000,6.300000");
    // The limited account spills alike.
    EXPECT_EQ(RowsText(reader, kHungry[0]), RowsText(unbounded, kHungry[0]));
    EXPECT_EQ(RowsText(reader, kHungry[3]), RowsText(unbounded, kHungry[3]));
    // A join the account may not read is refused before anything is held.
    EXPECT_TRUE(
        FailsWith(reader.Query("SELECT COUNT(*) FROM d.t a JOIN d.u b ON b.pad = a.pad"), 1142));
    EXPECT_EQ(RowsText(reader, "SELECT COUNT(*), SUM(b.id) FROM d.t a JOIN d.t b ON b.pad = a.pad"),
              "80000,800040000");
  }

  // With 64 KiB of files each of them fails with 1114 (so each spilled),
  // and leaves no file; the session goes on.
  ASSERT_OK(root.Execute("SET statement_tmp_file_limit = 65536"));
  for (const char* sql : Statements()) {
    SCOPED_TRACE(sql);
    auto r = root.Query(sql);
    ASSERT_TRUE(FailsWith(r, 1114));
    EXPECT_EQ(r.error().sqlstate, "HY000");
    EXPECT_EQ(TempFilesIn(server()), 0u);
    EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.t"), "20000");
  }
  // What fits the share needs no file.
  EXPECT_EQ(RowsText(root, "SELECT id FROM d.t ORDER BY pad, id LIMIT 3"),
            RowsText(unbounded, "SELECT id FROM d.t ORDER BY pad, id LIMIT 3"));
  ASSERT_OK(root.Execute("SET statement_tmp_file_limit = 0"));
  EXPECT_EQ(RowsText(root, kHungry[0]), RowsText(unbounded, kHungry[0]));
}

INSTANTIATE_TEST_SUITE_P(Shards, SpillToDiskShardTest, ::testing::Range<size_t>(0, kHungryShards));

// COUNT, SUM and AVG(DISTINCT) over one whole table answer from the
// table's rows, from its columnar copy (built at the second ask, kept for
// the third) and from the row-by-row grouping a WHERE sends them through,
// alike: in memory, under a share of 64 KiB (every value past a thousand
// or so on disk) and under one of 1 MiB (the large set looking its keys up
// rows ahead when it fills), for NULLs, several columns, texts, an empty
// table, one value and all values apart.
TEST_F(SpillToDiskTest, DistinctAggregatesAnswerAlikeInMemoryAndFromDisk) {
  Connection root = Connect();
  MakeTable(root);
  ASSERT_OK(root.Execute("CREATE TABLE d.e (id INT PRIMARY KEY, a INT, b VARCHAR(10))"));
  ASSERT_OK(root.Execute("CREATE TABLE d.same (id INT PRIMARY KEY, a INT, s VARCHAR(64))"));
  ASSERT_OK(root.Execute("INSERT INTO d.same SELECT id, 7, 'one text past the packed keys' FROM d.t"));
  ASSERT_OK(root.Execute("CREATE TABLE d.c (id INT PRIMARY KEY, s VARCHAR(20), n BIGINT)"));
  const char* const texts[] = {"'a'", "'A'", "'a '", "'b'", "NULL"};
  for (int r = 0; r < 5; ++r) {
    ASSERT_OK(root.Execute(std::string("INSERT INTO d.c SELECT id, ") + texts[r] +
                           ", id % 4 - 2 FROM d.t WHERE id % 5 = " + std::to_string(r)));
  }
  ASSERT_OK(root.Execute("CREATE USER counter IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON d.* TO counter"));
  struct Case {
    const char* items;
    const char* from;
    const char* expected;  // null: what the grouping answers unbounded
  };
  const Case cases[] = {
      {"COUNT(DISTINCT id), SUM(DISTINCT id), AVG(DISTINCT id), MIN(DISTINCT id), MAX(DISTINCT g)",
       "d.t", "20000,200010000,10000.5000,1,96"},
      {"COUNT(DISTINCT g), SUM(DISTINCT g), AVG(DISTINCT g), COUNT(DISTINCT g, id % 2)", "d.t",
       "97,4656,48.0000,194"},
      {"COUNT(DISTINCT pad), COUNT(DISTINCT id % 777, g), COUNT(*)", "d.t", "5000,20000,20000"},
      {"COUNT(DISTINCT pad), COUNT(DISTINCT k), SUM(DISTINCT k), AVG(DISTINCT k)", "d.u",
       "4500,3000,4498500,1499.5000"},
      {"COUNT(DISTINCT pad, k), COUNT(DISTINCT k, pad, id % 3), COUNT(pad)", "d.u", nullptr},
      {"COUNT(DISTINCT a), SUM(DISTINCT a), AVG(DISTINCT a), COUNT(DISTINCT a, b)", "d.e",
       "0,NULL,NULL,0"},
      {"COUNT(DISTINCT a), SUM(DISTINCT a), AVG(DISTINCT a), COUNT(DISTINCT a, s)", "d.same",
       "1,7,7.0000,1"},
      {"COUNT(DISTINCT s), COUNT(DISTINCT s, n), SUM(DISTINCT n), AVG(DISTINCT n)", "d.c", nullptr},
  };
  Connection unbounded = Connect();
  ASSERT_OK(unbounded.Execute("SET statement_memory_limit = 0"));
  Connection tiny = Connect();
  ASSERT_OK(tiny.Execute("SET statement_memory_limit = 65536"));
  Connection small = Connect("counter", "pw");
  ASSERT_OK(small.Execute("SET statement_memory_limit = 1048576"));
  for (const Case& c : cases) {
    const std::string whole = std::string("SELECT ") + c.items + " FROM " + c.from;
    const std::string grouped = whole + " WHERE id IS NOT NULL";
    SCOPED_TRACE(whole);
    const std::string expected = c.expected != nullptr ? c.expected : RowsText(unbounded, grouped);
    EXPECT_FALSE(expected.starts_with("ERROR")) << expected;
    // The bounded sessions first: the first ask of a table reads its rows,
    // the second builds its copy, the later ones read the copy.
    for (Connection* session : {&tiny, &small, &unbounded}) {
      for (int run = 0; run < 3; ++run) EXPECT_EQ(RowsText(*session, whole), expected) << run;
      EXPECT_EQ(RowsText(*session, grouped), expected);
      EXPECT_EQ(TempFilesIn(server()), 0u);
    }
  }
  // A change drops the copy: the next answers see it.
  ASSERT_OK(root.Execute("INSERT INTO d.e VALUES (1, 5, 'x'), (2, 5, 'y'), (3, NULL, 'y')"));
  for (Connection* session : {&tiny, &unbounded}) {
    EXPECT_EQ(RowsText(*session, "SELECT COUNT(DISTINCT a), SUM(DISTINCT a), COUNT(DISTINCT b), "
                                 "COUNT(DISTINCT a, b) FROM d.e"),
              "1,5,2,2");
  }
}

// A hash join whose build side is on disk takes its build rows a chunk at
// a time; each chunk leaves half of the share's room to the grouping the
// joined rows go to, which then holds its 97 groups instead of putting
// every joined row on disk (past a 6 MB file bound, ERR 1114).
TEST_F(SpillToDiskTest, AJoinsBuildChunksLeaveTheGroupingRoom) {
  Connection root = Connect();
  MakeTable(root);
  const char* sql = "SELECT a.g, COUNT(*), SUM(b.id) FROM d.t a JOIN d.t b ON b.pad = a.pad GROUP BY a.g";
  Connection unbounded = Connect();
  ASSERT_OK(unbounded.Execute("SET statement_memory_limit = 0"));
  const std::string expected = RowsText(unbounded, sql);
  EXPECT_TRUE(expected.starts_with("0,824,8252548|1,828,8283376|")) << expected.substr(0, 80);
  ASSERT_OK(root.Execute("SET statement_memory_limit = 262144"));
  ASSERT_OK(root.Execute("SET statement_tmp_file_limit = 6000000"));
  EXPECT_EQ(RowsText(root, sql), expected);
  EXPECT_EQ(TempFilesIn(server()), 0u);
  // An outer join's probing rows remember their matches in the share too.
  const char* outer =
      "SELECT COUNT(*), SUM(a.id), SUM(b.id) FROM d.u a LEFT JOIN d.u b ON b.pad = a.pad "
      "AND b.id <> a.id";
  EXPECT_EQ(RowsText(unbounded, outer), "56000,560010000,540000000");
  ASSERT_OK(root.Execute("SET statement_memory_limit = 65536"));
  EXPECT_EQ(RowsText(root, outer), "56000,560010000,540000000");
}

// A sort of 20,000 rows of 1,200-byte keys and a join of about 8 * 10^8
// rows whose build sides are on disk, each under a 64 KiB share, stopped
// while their files are there: by KILL QUERY (the files go with the
// statement), and by SIGKILL (the files stay until the server starts
// again).
std::string LongSort() {
  std::string key = "CONCAT(pad";
  for (int i = 1; i < 30; ++i) key += ", pad";
  return "SELECT id, " + key + ") AS p FROM d.t ORDER BY p";
}

TEST_F(SpillToDiskTest, FilesGoWithAKilledStatementAndAtRestart) {
  Connection root = Connect();
  MakeTable(root);
  Connection worker = Connect();
  ASSERT_OK(worker.Execute("SET statement_memory_limit = 65536"));
  const std::string statements[] = {
      LongSort(),
      "SELECT COUNT(*) FROM d.t a JOIN d.t b ON b.g = a.g JOIN d.t c ON c.g = b.g",
      // A DISTINCT aggregate's values on disk.
      "SELECT COUNT(DISTINCT a.pad, b.id) FROM d.t a JOIN d.t b ON b.g = a.g",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    std::future<ClientResult<StatementResult>> reply =
        std::async(std::launch::async, [&] { return worker.Query(sql); });
    ASSERT_TRUE(WaitForTempFile(server()));
    ASSERT_OK(root.Execute("KILL QUERY " + std::to_string(worker.thread_id())));
    auto r = reply.get();
    ASSERT_TRUE(FailsWith(r, 1317));
    EXPECT_EQ(TempFilesIn(server()), 0u);
    EXPECT_EQ(RowsText(worker, "SELECT COUNT(*) FROM d.t"), "20000");
  }
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    std::future<ClientResult<StatementResult>> reply =
        std::async(std::launch::async, [&] { return worker.Query(sql); });
    ASSERT_TRUE(WaitForTempFile(server()));
    ASSERT_OK(server().Kill());
    (void)reply.get();
    EXPECT_GT(TempFilesIn(server()), 0u);
    ASSERT_OK(server().Launch());
    EXPECT_EQ(TempFilesIn(server()), 0u);
    worker = Connect();
    ASSERT_OK(worker.Execute("SET statement_memory_limit = 65536"));
  }
  Connection again = Connect();
  EXPECT_EQ(RowsText(again, "SELECT COUNT(*) FROM d.t"), "20000");
  // #tmp is never a database.
  EXPECT_EQ(RowsText(again, "SHOW DATABASES LIKE '#tmp'"), "");
  EXPECT_TRUE(FailsWith(again.Execute("CREATE DATABASE `#tmp`"), 1044));
}

}  // namespace
}  // namespace brenvik::e2e
