// A client that stops reading a large result leaves the server waiting in a
// socket write part way through the scan. The table's writers must not wait
// for it: an autocommit UPDATE, a transaction, an INSERT and a DELETE on
// the same table each answer within a second, and the stalled reader, once
// it reads on, gets the rows as they were when its statement began.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "e2e/e2e_test_util.h"
#include "e2e/net_probe.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Rows `first`..`last` of d.t: (id, v = id, pad of `pad` characters).
std::string Values(int first, int last, int pad) {
  std::string sql;
  for (int i = first; i <= last; ++i) {
    if (!sql.empty()) sql += ",";
    sql += "(" + std::to_string(i) + "," + std::to_string(i) + ",'" +
           std::string(pad, static_cast<char>('a' + i % 26)) + "')";
  }
  return sql;
}

// Runs `sql` on `c` and fails the test unless it answers within a second.
void AnswersAtOnce(Connection& c, const std::string& sql) {
  const auto start = Clock::now();
  EXPECT_OK(c.Execute(sql)) << sql;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(took.count(), 1000) << sql << " waited for the stalled reader";
}

class SlowReaderTest : public ServerTest {};

// Each case: a query whose result is far larger than the socket's buffers,
// and the row (id) it sends first. The single-table scan sends d.t's rows
// in id order (id, v, pad); the cross join sends d.t's rows (b) for each
// row of d.s (a), so the rows changed below are not yet sent when the
// reader stalls.
TEST_F(SlowReaderTest, WritersGoOnBesideAReaderThatStopsReading) {
  ASSERT_OK_AND_ASSIGN(Connection setup, server_->Connect());
  ASSERT_OK(setup.Execute("CREATE DATABASE d"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, v INT, pad VARCHAR(1000))"));
  ASSERT_OK(setup.Execute("CREATE TABLE d.s (id INT PRIMARY KEY)"));
  constexpr int kRows = 30000;
  for (int i = 0; i < kRows; i += 1000) {
    ASSERT_OK(setup.Execute("INSERT INTO d.t VALUES " + Values(i + 1, i + 1000, 1000)));
  }
  ASSERT_OK(setup.Execute("INSERT INTO d.s VALUES (1),(2),(3)"));

  struct Case {
    const char* query;
    int rows_per_id;  // how many times each row of d.t comes
  };
  const Case cases[] = {
      {"SELECT id, v, pad FROM d.t", 1},
      {"SELECT b.id, b.v, b.pad FROM d.s a, d.t b", 3},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    ++round;
    ASSERT_OK_AND_ASSIGN(Connection reader, server_->Connect());
    ASSERT_OK_AND_ASSIGN(Connection writer, server_->Connect());
    MYSQL* m = reader.raw();
    const std::string query = k.query;
    ASSERT_EQ(mysql_real_query(m, query.data(), query.size()), 0) << mysql_error(m);
    MYSQL_RES* res = mysql_use_result(m);
    ASSERT_NE(res, nullptr) << mysql_error(m);
    MYSQL_ROW first = mysql_fetch_row(res);
    ASSERT_NE(first, nullptr) << mysql_error(m);
    std::map<int, std::pair<std::string, int>> seen;  // id -> (v, times)
    seen[std::stoi(first[0])] = {first[1], 1};
    // The reader stops; the server fills the socket and waits in a write.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    bool blocked = false;
    while (!(blocked = BlockedInSend(server_->pid())) && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(blocked) << "the server never waited for the reader";

    // Rows near the end of d.t, which the reader has not been sent yet.
    const int base = kRows - 10 * round;
    const std::string updated = std::to_string(base);
    const std::string in_txn = std::to_string(base + 1);
    const std::string deleted = std::to_string(base + 2);
    const std::string inserted = std::to_string(kRows + round);
    AnswersAtOnce(writer, "UPDATE d.t SET v = v + 1000000 WHERE id = " + updated);
    AnswersAtOnce(writer, "BEGIN");
    AnswersAtOnce(writer, "UPDATE d.t SET v = v + 1000000 WHERE id = " + in_txn);
    AnswersAtOnce(writer, "COMMIT");
    AnswersAtOnce(writer, "INSERT INTO d.t VALUES (" + inserted + ", 0, 'new')");
    AnswersAtOnce(writer, "DELETE FROM d.t WHERE id = " + deleted);
    // A scan of its own beside the stalled one sees the changes.
    EXPECT_EQ(RowsText(writer, "SELECT v FROM d.t WHERE id = " + updated),
              std::to_string(base + 1000000));
    EXPECT_EQ(RowsText(writer, "SELECT COUNT(*) FROM d.t WHERE id = " + deleted), "0");

    // The reader reads on: every row as of its statement's start.
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      auto& [v, times] = seen[std::stoi(row[0])];
      v = row[1];
      ++times;
    }
    EXPECT_EQ(mysql_errno(m), 0u) << mysql_error(m);
    mysql_free_result(res);
    // Each round deletes one row and inserts one.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRows))
        << "rows inserted or deleted since the start were read as such";
    for (const std::string& id : {updated, in_txn, deleted}) {
      auto it = seen.find(std::stoi(id));
      ASSERT_NE(it, seen.end()) << "row " << id << " was not read";
      EXPECT_EQ(it->second.first, id) << "row " << id << " was read as changed since the start";
      EXPECT_EQ(it->second.second, k.rows_per_id) << "row " << id;
    }
    EXPECT_EQ(seen.count(std::stoi(inserted)), 0u) << "a row inserted since the start was read";
    EXPECT_EQ(RowsText(reader, "SELECT v FROM d.t WHERE id = " + in_txn),
              std::to_string(base + 1 + 1000000));
  }
}

}  // namespace
}  // namespace brenvik::e2e
