// A multi-row INSERT against the same rows inserted one statement at a
// time: the same stored rows (generated ids, defaults), the same answers
// through every index, LAST_INSERT_ID naming the first generated id, the
// same error for a repeated key part way through (and none of the batch's
// rows kept), and a binary log whose replay gives the same tables. Small
// batches are built on the statement's thread, large ones (1000 rows and
// more) by the worker threads; both sizes run, in and out of a
// transaction, through an account that holds only SELECT and INSERT.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

constexpr const char* kSchema =
    "(id INT AUTO_INCREMENT PRIMARY KEY, k INT NOT NULL, u VARCHAR(20), "
    "c VARCHAR(120) NOT NULL DEFAULT 'none', d DECIMAL(8,2), UNIQUE KEY uk (u), KEY kk (k), "
    "KEY kc (k, c))";

// The value tuple of row i: most rows leave the id to the table, some
// give one (above the counter, so later generated ids follow it, or a
// free one below it, which leaves the counter); u is NULL now and then (a unique key may repeat
// NULL); c is left to its default now and then; quotes and backslashes
// go through the literals.
std::string Tuple(int i, bool explicit_ids) {
  std::string id = "NULL";
  if (explicit_ids && i % 97 == 41) id = std::to_string(100000 + i * 10);
  if (explicit_ids && i == 200) id = "50000";  // free, below the counter by then
  const std::string u = i % 13 == 5 ? "NULL" : fmt::format("'u{:05}'", i);
  const std::string c = i % 11 == 3 ? "DEFAULT" : fmt::format("'c{} it''s \\\\ {}'", i % 7, i);
  const std::string d = i % 5 == 0 ? "NULL" : fmt::format("{}.{:02}", i % 1000, i % 100);
  return fmt::format("({}, {}, {}, {}, {})", id, i % 17, u, c, d);
}

std::vector<std::string> Tuples(int rows, bool explicit_ids) {
  std::vector<std::string> out;
  for (int i = 0; i < rows; ++i) out.push_back(Tuple(i, explicit_ids));
  return out;
}

std::string Joined(const std::vector<std::string>& tuples) {
  std::string out;
  for (const std::string& t : tuples) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// Every table of database `db` and its rows in id order, as text.
std::map<std::string, std::string> Tables(Connection& c, const std::string& db) {
  std::map<std::string, std::string> out;
  auto names = c.Query(fmt::format(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}'", db));
  EXPECT_OK(names);
  if (!names.has_value()) return out;
  for (const Row& row : names->rows) {
    const std::string t = row[0].value_or("");
    out[t] = RowsText(c, fmt::format("SELECT * FROM `{}`.`{}` ORDER BY id", db, t));
  }
  return out;
}

// What the indexes of table `t` answer: point and range reads of each.
std::vector<std::string> IndexAnswers(Connection& c, const std::string& t) {
  std::vector<std::string> out;
  for (const std::string& where :
       {std::string("k = 3"), std::string("k BETWEEN 5 AND 7 AND c LIKE 'c2%'"),
        std::string("k = 16 AND c = 'none'"), std::string("u = 'u00042'"),
        std::string("u > 'u00100' AND u < 'u00130'"), std::string("u IS NULL AND k < 4"),
        std::string("id > 100000"), std::string("id BETWEEN 20 AND 40")}) {
    out.push_back(where + ": " +
                  RowsText(c, fmt::format("SELECT id, k, u FROM {} WHERE {} ORDER BY id", t, where)));
    out.push_back(where + " count: " + RowsText(c, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", t, where)));
  }
  return out;
}

class BulkInsertTest : public ServerTest {};

TEST_F(BulkInsertTest, OneStatementGivesWhatRowByRowGives) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("CREATE DATABASE b"));
  ASSERT_OK(root.Execute("CREATE USER loader IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT, INSERT ON b.* TO loader"));
  ASSERT_OK(root.Execute("CREATE USER reader IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON b.* TO reader"));
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect("loader", "pw", "b"));
  ASSERT_OK_AND_ASSIGN(Connection reader, server_->Connect("reader", "pw", "b"));

  struct Case {
    const char* name;
    int rows;
    bool explicit_ids;
    bool in_transaction;
  };
  const std::vector<Case> cases = {
      {"small", 60, false, false},
      {"small_explicit_txn", 300, true, true},
      {"large", 1500, false, true},
      {"large_explicit", 1500, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string bulk = std::string(tc.name) + "_bulk";
    const std::string single = std::string(tc.name) + "_single";
    ASSERT_OK(root.Execute(fmt::format("CREATE TABLE b.{} {}", bulk, kSchema)));
    ASSERT_OK(root.Execute(fmt::format("CREATE TABLE b.{} {}", single, kSchema)));
    const std::vector<std::string> tuples = Tuples(tc.rows, tc.explicit_ids);

    // The first row whose id the table generates, and the id it got.
    std::optional<size_t> first_generated;
    for (size_t i = 0; i < tuples.size() && !first_generated; ++i) {
      if (tuples[i].starts_with("(NULL")) first_generated = i;
    }
    std::string first_id;
    for (size_t i = 0; i < tuples.size(); ++i) {
      ASSERT_OK(c.Execute(fmt::format("INSERT INTO {} VALUES {}", single, tuples[i])));
      if (first_generated && i == *first_generated) {
        first_id = RowsText(c, "SELECT LAST_INSERT_ID()");
      }
    }

    if (tc.in_transaction) {
      ASSERT_OK(c.Execute("BEGIN"));
    }
    ASSERT_OK_AND_ASSIGN(auto inserted,
                         c.QueryAll(fmt::format("INSERT INTO {} VALUES {}", bulk, Joined(tuples))));
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].affected_rows, static_cast<uint64_t>(tc.rows));
    EXPECT_EQ(RowsText(c, "SELECT LAST_INSERT_ID()"), first_id);
    EXPECT_EQ(std::to_string(inserted[0].insert_id), first_id);
    if (tc.in_transaction) {
      ASSERT_OK(c.Execute("COMMIT"));
    }

    const std::string want = RowsText(reader, "SELECT * FROM " + single + " ORDER BY id");
    EXPECT_EQ(RowsText(reader, "SELECT * FROM " + bulk + " ORDER BY id"), want);
    EXPECT_EQ(IndexAnswers(reader, bulk), IndexAnswers(reader, single));
    // The next generated id follows the same counter.
    ASSERT_OK(c.Execute(fmt::format("INSERT INTO {} (k) VALUES (1)", bulk)));
    ASSERT_OK(c.Execute(fmt::format("INSERT INTO {} (k) VALUES (1)", single)));
    EXPECT_EQ(RowsText(reader, "SELECT MAX(id) FROM " + bulk), RowsText(reader, "SELECT MAX(id) FROM " + single));

    // A repeated key part way through: the statement fails as the row-by-row
    // insert of that row does, and keeps none of its rows.
    const std::string before = RowsText(reader, "SELECT * FROM " + bulk + " ORDER BY id");
    struct Repeat {
      const char* what;
      std::string tuple;  // repeats a key of the loaded rows, or of the batch itself
      bool within_batch;
    };
    const std::vector<Repeat> repeats = {
        {"unique key", "(NULL, 1, 'u00042', 'x', 1)", false},
        {"primary key", "(20, 1, 'fresh1', 'x', 1)", false},
        {"unique key within the batch", "(NULL, 1, 'dup-in-batch', 'x', 1)", true},
    };
    for (const Repeat& r : repeats) {
      SCOPED_TRACE(r.what);
      std::vector<std::string> batch;
      for (int i = 0; i < tc.rows; ++i) {
        batch.push_back(fmt::format("(NULL, {}, 'fresh-{}', 'y', NULL)", i % 5, i));
      }
      const size_t at = batch.size() * 2 / 3;
      if (r.within_batch) batch[at / 2] = r.tuple;
      batch[at] = r.tuple;
      auto failed = c.Execute(fmt::format("INSERT INTO {} VALUES {}", bulk, Joined(batch)));
      ASSERT_TRUE(FailsWith(failed, 1062));
      // Row by row, into a copy of the table as it was.
      const std::string copy = std::string(tc.name) + "_copy";
      ASSERT_OK(root.Execute(fmt::format("CREATE TABLE b.{} {}", copy, kSchema)));
      ASSERT_OK(root.Execute(fmt::format("INSERT INTO b.{} SELECT * FROM b.{}", copy, bulk)));
      // The rows before the repeat go in together (they are good), then the
      // failing row alone.
      const size_t first_bad = at;  // within the batch too: its first copy went in
      std::vector<std::string> good(batch.begin(), batch.begin() + static_cast<ptrdiff_t>(first_bad));
      ASSERT_OK(c.Execute(fmt::format("INSERT INTO {} VALUES {}", copy, Joined(good))));
      std::optional<ClientError> first_failure;
      auto one = c.Execute(fmt::format("INSERT INTO {} VALUES {}", copy, batch[first_bad]));
      if (!one.has_value()) first_failure = one.error();
      ASSERT_TRUE(first_failure.has_value());
      EXPECT_EQ(failed.error().number, first_failure->number);
      EXPECT_EQ(failed.error().sqlstate, first_failure->sqlstate);
      EXPECT_EQ(failed.error().message, first_failure->message);
      EXPECT_EQ(RowsText(reader, "SELECT * FROM " + bulk + " ORDER BY id"), before);
      ASSERT_OK(root.Execute("DROP TABLE b." + copy));
    }
  }

  // A bulk INSERT by an account without INSERT is refused and stores nothing.
  auto refused = reader.Execute(fmt::format("INSERT INTO large_bulk VALUES {}", Joined(Tuples(1200, false))));
  EXPECT_TRUE(FailsWith(refused, 1142));
  EXPECT_EQ(RowsText(reader, "SELECT COUNT(*) FROM large_bulk"), "1501");

  // The binary log replays into the same tables.
  const std::map<std::string, std::string> original = Tables(root, "b");
  ASSERT_EQ(original.size(), 8u);
  std::vector<std::string> logged = LoggedStatements(*server_);
  ASSERT_OK_AND_ASSIGN(auto replica, TestServer::Start());
  {
    ASSERT_OK_AND_ASSIGN(Connection r, replica->Connect());
    for (const std::string& s : logged) {
      // The accounts are the source's own; the tables are what is compared.
      if (s.starts_with("CREATE USER") || s.starts_with("GRANT")) continue;
      ASSERT_OK(r.Execute(s)) << s.substr(0, 200);
    }
    const std::map<std::string, std::string> replayed = Tables(r, "b");
    for (const auto& [table, rows] : original) {
      const std::string& got = replayed.count(table) ? replayed.at(table) : std::string("(missing)");
      if (got == rows) continue;
      // The first row that differs, rather than the whole table.
      size_t at = 0;
      while (at < rows.size() && at < got.size() && rows[at] == got[at]) ++at;
      const size_t from = rows.rfind('|', at) == std::string::npos ? 0 : rows.rfind('|', at);
      ADD_FAILURE() << "replayed " << table << " differs from row " << std::count(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(from), '|')
                    << ": was " << rows.substr(from, 120) << " replayed " << got.substr(from, 120);
    }
    EXPECT_EQ(replayed.size(), original.size());
  }
  ASSERT_OK(replica->Stop());
}

}  // namespace
}  // namespace brenvik::e2e
