// Results that stream and statements bounded in memory, end to end: a
// result many times larger than the memory it may cost the server is read
// slowly through both protocols while the server's resident memory is
// sampled; statements whose operators hold more than statement_memory_limit
// fail with the error of what they held; and a server limited in address
// space answers a statement it cannot allocate for with ERR 1041 and goes
// on.
#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_test_util.h"
#include "e2e/net_probe.h"

namespace brenvik::e2e {
namespace {

// A field of /proc/<pid>/status ("VmRSS:", "VmSize:") in KiB; -1 if absent.
int64_t StatusKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == field) {
      int64_t kib = 0;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

// Rows `first`..`last` of (id, pad) as a VALUES list.
std::string Values(int first, int last, int pad) {
  std::string sql;
  for (int i = first; i <= last; ++i) {
    if (!sql.empty()) sql += ",";
    sql += "(" + std::to_string(i) + ",'" + std::string(pad, static_cast<char>('a' + i % 26)) + "')";
  }
  return sql;
}

// Creates d.x (1,000 rows) and d.y (10,000 rows), each (id INT PRIMARY KEY,
// pad VARCHAR(255)) with `pad`-character texts.
void MakeTables(Connection& c, int pad) {
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("CREATE TABLE d.x (id INT PRIMARY KEY, pad VARCHAR(255))"));
  ASSERT_OK(c.Execute("CREATE TABLE d.y (id INT PRIMARY KEY, pad VARCHAR(255))"));
  ASSERT_OK(c.Execute("INSERT INTO d.x VALUES " + Values(1, 1000, pad)));
  for (int i = 0; i < 10; ++i) {
    ASSERT_OK(c.Execute("INSERT INTO d.y VALUES " + Values(i * 1000 + 1, i * 1000 + 1000, pad)));
  }
}

// The server's ASan quarantine would keep freed memory resident and hide
// what the server holds; a small one leaves the resident size to what is
// live.
ServerOptions SmallQuarantine() {
  ServerOptions o;
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr ? asan : "";
  if (!options.empty()) options += ":";
  options += "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
  o.env.push_back("ASAN_OPTIONS=" + options);
  return o;
}

class ResultStreamTest : public ServerTest {
 protected:
  ServerOptions Options() override { return SmallQuarantine(); }
};

// 256 x 256 rows of 4 KiB: a 256 MiB result, 8 times the 32 MiB the
// server may grow by while it is read. After the first row the client
// stops reading for a while: a server thread then waits in its socket
// write (the first row came before the query could have finished, and the
// query waits for the client). Then the client reads the rest; the
// server's resident memory stays within the bound all along. Both the
// text protocol (mysql_use_result) and the binary one (a prepared
// statement fetched row by row), for a cross join and for a UNION ALL of
// two halves of it (the arms stream one after the other; neither is held).
TEST_F(ResultStreamTest, LargeResultReadSlowlyCostsTheServerLittle) {
  ASSERT_OK_AND_ASSIGN(Connection c, server_->Connect());
  ASSERT_OK(c.Execute("CREATE DATABASE d"));
  ASSERT_OK(c.Execute("CREATE TABLE d.t (id INT PRIMARY KEY, pad TEXT)"));
  for (int i = 1; i <= 256; ++i) {
    ASSERT_OK(c.Execute("INSERT INTO d.t VALUES (" + std::to_string(i) + ", '" +
                        std::string(4096, static_cast<char>('a' + i % 26)) + "')"));
  }
  constexpr int64_t kRows = 256 * 256;
  constexpr int64_t kResultBytes = kRows * 4096;
  constexpr int64_t kBoundKiB = 32 * 1024;
  static_assert(kResultBytes >= 8 * kBoundKiB * 1024);
  const int pid = server_->pid();
  struct Case {
    const char* query;
    bool binary;
  };
  const char* const cross = "SELECT a.id, b.id, b.pad FROM d.t a, d.t b";
  const char* const halves =
      "SELECT a.id, b.id, b.pad FROM d.t a, d.t b WHERE a.id <= 128 "
      "UNION ALL SELECT a.id, b.id, b.pad FROM d.t a, d.t b WHERE a.id > 128";
  const Case cases[] = {{cross, false}, {cross, true}, {halves, false}, {halves, true}};

  for (const Case& k : cases) {
    const std::string query = k.query;
    const bool binary = k.binary;
    SCOPED_TRACE(query + (binary ? " (binary protocol)" : " (text protocol)"));
    ASSERT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.t"), "256");  // warm
    const int64_t idle_kib = StatusKiB(pid, "VmRSS:");
    ASSERT_GT(idle_kib, 0);
    int64_t peak_kib = idle_kib;
    auto sample = [&] { peak_kib = std::max(peak_kib, StatusKiB(pid, "VmRSS:")); };
    int64_t rows = 0;
    int64_t bytes = 0;
    bool blocked = false;
    // On a loaded machine the server may still be filling the socket's
    // buffers after a second, so the wait is looked for a while longer.
    auto after_first_row = [&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      sample();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(blocked = BlockedInSend(pid)) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    if (!binary) {
      MYSQL* m = c.raw();
      ASSERT_EQ(mysql_real_query(m, query.data(), query.size()), 0) << mysql_error(m);
      MYSQL_RES* res = mysql_use_result(m);
      ASSERT_NE(res, nullptr) << mysql_error(m);
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        bytes += static_cast<int64_t>(lengths[2]);
        if (row[2] == nullptr || lengths[2] != 4096) ADD_FAILURE() << "a short cell";
        if (++rows == 1) after_first_row();
        if (rows % 2048 == 0) sample();
      }
      EXPECT_EQ(mysql_errno(m), 0u) << mysql_error(m);
      mysql_free_result(res);
    } else {
      MYSQL_STMT* stmt = mysql_stmt_init(c.raw());
      ASSERT_NE(stmt, nullptr);
      ASSERT_EQ(mysql_stmt_prepare(stmt, query.data(), query.size()), 0) << mysql_stmt_error(stmt);
      ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
      long long a = 0;
      long long b = 0;
      std::string cell(4096, '\0');
      unsigned long length = 0;
      MYSQL_BIND out[3] = {Bind(MYSQL_TYPE_LONGLONG, &a), Bind(MYSQL_TYPE_LONGLONG, &b),
                           Bind(MYSQL_TYPE_STRING, cell.data(), cell.size())};
      out[2].length = &length;
      ASSERT_EQ(mysql_stmt_bind_result(stmt, out), 0) << mysql_stmt_error(stmt);
      int status = 0;
      while ((status = mysql_stmt_fetch(stmt)) == 0) {
        bytes += static_cast<int64_t>(length);
        if (++rows == 1) after_first_row();
        if (rows % 2048 == 0) sample();
      }
      EXPECT_EQ(status, MYSQL_NO_DATA) << mysql_stmt_error(stmt);
      mysql_stmt_close(stmt);
    }
    sample();
    std::cout << query << (binary ? ", binary" : ", text") << ": idle " << idle_kib << " KiB, peak "
              << peak_kib << " KiB\n";
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(bytes, kResultBytes);
    EXPECT_TRUE(blocked) << "while the client paused after its first row, no server thread "
                            "waited for the client to read";
    EXPECT_LT(peak_kib - idle_kib, kBoundKiB)
        << "idle " << idle_kib << " KiB, peak " << peak_kib << " KiB";
    // The session goes on.
    EXPECT_EQ(RowsText(c, "SELECT 1"), "1");
  }
}

// Statements whose operators hold more than the session's
// statement_memory_limit either go on from temporary files (sorts and
// groupings, answering what the unbounded session answers) or end with the
// error of what they held; rows that stream are not counted; the session
// and another go on. The bound is a session and global variable with the
// configured default.
TEST(StatementMemoryTest, OperatorsOverTheBoundFailTheStatementOnly) {
  ServerOptions options;
  options.settings.push_back({"memory", "statement_memory_limit", "64M"});
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(options));
  ASSERT_OK_AND_ASSIGN(Connection root, server->Connect());
  MakeTables(root, 100);
  ASSERT_OK(root.Execute("CREATE USER reader IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON d.y TO reader"));
  ASSERT_OK(root.Execute("CREATE USER nobody IDENTIFIED BY 'pw'"));
  ASSERT_OK_AND_ASSIGN(Connection reader, server->Connect("reader", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection nobody, server->Connect("nobody", "pw"));
  ASSERT_OK_AND_ASSIGN(Connection other, server->Connect());
  // Callers that keep a whole result: an INSERT ... SELECT, a view read by
  // another statement, a procedure's SELECT.
  ASSERT_OK(root.Execute("CREATE TABLE d.z (id INT PRIMARY KEY, pad VARCHAR(255))"));
  ASSERT_OK(root.Execute("CREATE VIEW d.vy AS SELECT id, pad FROM d.y"));
  ASSERT_OK(root.Execute("CREATE VIEW d.vx AS SELECT id, pad FROM d.x"));
  ASSERT_OK(root.Execute("CREATE VIEW d.dy AS SELECT DISTINCT pad, id FROM d.y"));
  ASSERT_OK(root.Execute("CREATE VIEW d.oy AS SELECT id, pad FROM d.y ORDER BY pad, id DESC"));
  ASSERT_OK(root.Execute("CREATE VIEW d.uy AS SELECT id, pad FROM d.y UNION ALL SELECT id, pad FROM d.x"));
  ASSERT_OK(root.Execute("CREATE VIEW d.sy AS SELECT id, pad FROM d.y UNION SELECT id, pad FROM d.x"));
  ASSERT_OK(root.Execute("CREATE PROCEDURE d.all_y() SELECT id, pad FROM d.y"));

  EXPECT_EQ(RowsText(root, "SELECT @@statement_memory_limit, @@global.statement_memory_limit"),
            "67108864,67108864");
  EXPECT_EQ(RowsText(root, "SHOW VARIABLES LIKE 'statement_memory_limit'"),
            "statement_memory_limit,67108864");
  EXPECT_TRUE(FailsWith(root.Execute("SET statement_memory_limit = -1"), 1231));
  EXPECT_TRUE(FailsWith(root.Execute("SET statement_memory_limit = 'lots'"), 1231));
  for (Connection* c : {&root, &reader}) {
    ASSERT_OK(c->Execute("SET statement_memory_limit = 524288"));
  }
  EXPECT_EQ(RowsText(root, "SELECT @@statement_memory_limit, @@global.statement_memory_limit"),
            "524288,67108864");

  struct Case {
    const char* sql;
    unsigned error;  // 0: answers as the session under the global bound does
    const char* sqlstate;
  };
  const Case cases[] = {
      {"SELECT id, pad FROM d.y ORDER BY pad, id DESC", 0, ""},
      {"SELECT y.id, y.pad, COUNT(*) FROM d.y GROUP BY y.id, y.pad", 0, ""},
      {"SELECT DISTINCT pad, id FROM d.y", 0, ""},
      {"SELECT id, pad FROM d.y UNION SELECT id, pad FROM d.y", 0, ""},
      // A join's build side goes to disk too.
      {"SELECT COUNT(*) FROM d.x JOIN d.y ON x.pad = y.pad", 0, ""},
      {"SELECT COUNT(*), SUM(y.id) FROM d.y LEFT JOIN d.x ON x.pad = y.pad AND x.id < y.id", 0, ""},
      // A union's ORDER BY sorts every arm's rows.
      {"SELECT id, pad FROM d.y UNION ALL SELECT id, pad FROM d.x ORDER BY pad, id", 0, ""},
      // A view's own operators spill like the outer query's.
      {"SELECT COUNT(*) FROM d.dy", 0, ""},
      {"SELECT id FROM d.oy WHERE id > 5 LIMIT 1", 0, ""},
      {"SELECT COUNT(*) FROM d.sy", 0, ""},
      {"INSERT INTO d.z SELECT id, pad FROM d.y", 1041, "HY001"},
      {"CALL d.all_y()", 1041, "HY001"},
  };
  ASSERT_OK(root.Execute("SET @blank = ''"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    if (k.error == 0) {
      const std::string rows = RowsText(root, k.sql);
      EXPECT_EQ(rows, RowsText(other, k.sql));
      EXPECT_FALSE(rows.starts_with("ERROR")) << rows;
      continue;
    }
    auto r = root.Query(k.sql);
    ASSERT_TRUE(FailsWith(r, k.error));
    EXPECT_EQ(r.error().sqlstate, k.sqlstate);
    EXPECT_EQ(RowsText(root, "SELECT 1"), "1");
  }
  // The account that may read d.y alone sorts through the same files; one
  // with no grant is refused before anything is held.
  EXPECT_EQ(RowsText(reader, "SELECT id, pad FROM d.y ORDER BY pad, id DESC"),
            RowsText(other, "SELECT id, pad FROM d.y ORDER BY pad, id DESC"));
  EXPECT_TRUE(FailsWith(nobody.Query("SELECT id, pad FROM d.y ORDER BY pad, id DESC"), 1142));

  // Rows that stream through hold nothing: the whole table, a LIMIT over a
  // sort (only the best rows are kept) and the count of a cross join of
  // 1,000 x 10,000 rows answer under the same bound.
  ASSERT_OK_AND_ASSIGN(auto all, reader.Query("SELECT id, pad FROM d.y"));
  EXPECT_EQ(all.rows.size(), 10000u);
  EXPECT_EQ(RowsText(reader, "SELECT id FROM d.y ORDER BY pad DESC, id LIMIT 2"), "25|51");
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.x, d.y"), "10000000");
  // A UNION ALL of table columns streams its arms; a UNION keeps only the
  // distinct rows (26 texts), not its arms' 11,000 rows; a view, an
  // INSERT ... SELECT and a procedure within the bound answer.
  ASSERT_OK_AND_ASSIGN(auto both, root.Query("SELECT id, pad FROM d.y UNION ALL SELECT id, pad FROM d.y"));
  EXPECT_EQ(both.rows.size(), 20000u);
  // An arm that reads a user variable is typed by the variable's value at
  // the start, so it streams too.
  ASSERT_OK_AND_ASSIGN(auto blank, root.Query("SELECT id, CONCAT(pad, @blank) FROM d.y UNION ALL "
                                              "SELECT id, pad FROM d.x"));
  EXPECT_EQ(blank.rows.size(), 11000u);
  ASSERT_OK_AND_ASSIGN(auto texts, root.Query("SELECT pad FROM d.x UNION SELECT pad FROM d.y"));
  EXPECT_EQ(texts.rows.size(), 26u);
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.z"), "0");
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.vx a, d.vx b"), "1000000");
  // A view's rows stream into the outer query, never held whole: three
  // copies of d.x, all of d.y, and a point read by d.y's key.
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.vx a, d.vx b, d.vx c"), "1000000000");
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.vy"), "10000");
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*) FROM d.uy"), "11000");
  EXPECT_EQ(RowsText(root, "SELECT id FROM d.vy WHERE id = 5"), "5");
  ASSERT_OK(root.Execute("INSERT INTO d.z SELECT id, pad FROM d.x"));
  EXPECT_EQ(RowsText(root, "SELECT COUNT(*), SUM(id) FROM d.z"), "1000,500500");
  ASSERT_OK(root.Execute("CREATE PROCEDURE d.some_y() SELECT id FROM d.y WHERE id <= 3"));
  EXPECT_EQ(RowsText(root, "CALL d.some_y()"), "1|2|3");
  // Another session keeps the global bound.
  ASSERT_OK_AND_ASSIGN(auto sorted, other.Query("SELECT id, pad FROM d.y ORDER BY pad, id DESC"));
  EXPECT_EQ(sorted.rows.size(), 10000u);
  // A failure met after rows went out ends the result with its ERR.
  struct Late {
    const char* sql;
    unsigned error;
  };
  const Late late[] = {
      {"SELECT id, id + 9223372036854770000 FROM d.y", 1690},
  };
  for (const Late& k : late) {
    SCOPED_TRACE(k.sql);
    MYSQL* m = other.raw();
    ASSERT_EQ(mysql_real_query(m, k.sql, std::strlen(k.sql)), 0) << mysql_error(m);
    MYSQL_RES* res = mysql_use_result(m);
    ASSERT_NE(res, nullptr) << mysql_error(m);
    int64_t rows = 0;
    while (mysql_fetch_row(res) != nullptr) ++rows;
    EXPECT_EQ(mysql_errno(m), k.error) << mysql_error(m);
    EXPECT_GE(rows, 1000);
    mysql_free_result(res);
    EXPECT_EQ(RowsText(other, "SELECT 1"), "1");
  }
  ASSERT_OK(root.Execute("SET statement_memory_limit = 0"));
  ASSERT_OK_AND_ASSIGN(auto unbounded, root.Query("SELECT DISTINCT pad, id FROM d.y"));
  EXPECT_EQ(unbounded.rows.size(), 10000u);
  ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
  EXPECT_EQ(code, 0) << server->StderrTail();
}

// A statement meets the bound in force when it runs, however often it ran
// before: a prepared sort that answered fails once the session lowers the
// bound (its temporary files bounded small too) and answers again once it
// lifts it; a session that keeps the global bound is not touched by
// another session's SET.
TEST(StatementMemoryTest, EachExecuteMeetsTheBoundSetLast) {
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(ServerOptions{}));
  ASSERT_OK_AND_ASSIGN(Connection root, server->Connect());
  ASSERT_OK_AND_ASSIGN(Connection other, server->Connect());
  MakeTables(root, 100);
  const std::string sql = "SELECT id, pad FROM d.y ORDER BY pad, id DESC";
  struct Step {
    const char* set;  // run first, on root; nullptr: nothing
    unsigned error;   // of the prepared sort on root; 0: answers
  };
  const Step steps[] = {
      {"SET statement_tmp_file_limit = 65536", 0},
      {"SET statement_memory_limit = 524288", 1114},
      {nullptr, 1114},
      {"SET statement_memory_limit = 0", 0},
      {"SET SESSION statement_memory_limit = 524288", 1114},
      {"SET @@statement_memory_limit = 67108864", 0},
  };
  MYSQL_STMT* stmt = mysql_stmt_init(root.raw());
  ASSERT_NE(stmt, nullptr);
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql.data(), sql.size()), 0) << mysql_stmt_error(stmt);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.set != nullptr ? step.set : "(no SET)");
    if (step.set != nullptr) {
      ASSERT_OK(root.Execute(step.set));
    }
    int rc = mysql_stmt_execute(stmt);
    if (rc == 0) rc = mysql_stmt_store_result(stmt);
    if (step.error == 0) {
      ASSERT_EQ(rc, 0) << mysql_stmt_error(stmt);
      EXPECT_EQ(mysql_stmt_num_rows(stmt), 10000u);
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(mysql_stmt_errno(stmt), step.error) << mysql_stmt_error(stmt);
      EXPECT_STREQ(mysql_stmt_sqlstate(stmt), "HY000");
    }
    mysql_stmt_free_result(stmt);
    // The other session, which set nothing, sorts under the default bound.
    ASSERT_OK_AND_ASSIGN(auto sorted, other.Query(sql));
    EXPECT_EQ(sorted.rows.size(), 10000u);
  }
  mysql_stmt_close(stmt);
}

// With no bound per statement, the server's budget (what
// memory.server_memory_limit leaves beside the row caches) still bounds
// what a statement holds: a sort past it goes to temporary files (here
// bounded small, so it fails with 1114), and what a statement drew goes
// back when it ends, so the same statements answer again and again, alone
// and two sessions at once. A large packet draws from it too.
TEST(ServerMemoryBudgetTest, TheServersBudgetBoundsStatementsWithoutOwnBound) {
  ServerOptions options;
  options.settings.push_back({"memory", "statement_memory_limit", "0"});
  options.settings.push_back({"memory", "statement_tmp_file_limit", "1M"});
  options.settings.push_back({"memory", "buffer_pool_size", "8M"});
  options.settings.push_back({"memory", "server_memory_limit", "16M"});
  ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(options));
  ASSERT_OK_AND_ASSIGN(Connection root, server->Connect());
  MakeTables(root, 100);
  ASSERT_OK_AND_ASSIGN(Connection other, server->Connect());
  EXPECT_EQ(RowsText(root, "SELECT @@statement_memory_limit"), "0");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto sort = root.Query("SELECT x.id, y.id, x.pad FROM d.x, d.y ORDER BY x.pad, y.pad, x.id DESC");
    ASSERT_TRUE(FailsWith(sort, 1114));
    EXPECT_EQ(sort.error().sqlstate, "HY000");
    EXPECT_TRUE(FailsWith(root.Query("SELECT DISTINCT x.id, y.id FROM d.x, d.y"), 1114));
    std::thread beside([&] {
      EXPECT_EQ(RowsText(other, "SELECT id FROM d.y ORDER BY pad DESC, id LIMIT 1"), "25");
    });
    ASSERT_OK_AND_ASSIGN(auto sorted, root.Query("SELECT id, pad FROM d.x ORDER BY pad, id DESC"));
    EXPECT_EQ(sorted.rows.size(), 1000u);
    beside.join();
    // A client's large packet draws from the budget too: one larger than
    // what is left is read to its end and refused; the session goes on.
    const std::string big = "SELECT '" + std::string(12 << 20, 'a') + "' = 'b'";
    auto refused = root.Query(big);
    ASSERT_TRUE(FailsWith(refused, 1041));
    EXPECT_EQ(refused.error().sqlstate, "HY001");
    EXPECT_EQ(RowsText(root, "SELECT 1"), "1");
    EXPECT_EQ(RowsText(root, "SELECT '" + std::string(1 << 20, 'a') + "' = 'b'"), "0");
  }
  ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
  EXPECT_EQ(code, 0) << server->StderrTail();
}

// The server the address-space tests start: a sanitizer reserves terabytes
// of address space for its shadow memory, far beyond any such limit, so a
// sanitizer build names a sanitizer-free one (BRENVIK_RELEASE_SERVER, which
// scripts/test.sh sets to build/release/brenvik, or the environment
// variable of that name at run time); empty when none is known.
std::string ReleaseServerPath() {
  const char* given = std::getenv("BRENVIK_RELEASE_SERVER");
  return given != nullptr ? given : BRENVIK_RELEASE_SERVER;
}

ServerOptions SanitizerFreeServer() {
  ServerOptions options;
  options.binary = ReleaseServerPath();
  options.settings.push_back({"memory", "statement_memory_limit", "0"});
  return options;
}

// Sets the soft address-space limit of process `pid` to `kib` (0: none);
// the hard limit stays, so that a later call may lift it again.
void LimitAddressSpace(int pid, int64_t kib) {
  struct rlimit limit;
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &limit), 0);
  limit.rlim_cur = kib == 0 ? limit.rlim_max : static_cast<rlim_t>(kib) * 1024;
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// Starts the sanitizer-free server and limits its address space to what it
// reserves after start-up plus `headroom_mib`. Sets `skip` when this build
// names no sanitizer-free server.
void StartLimited(std::unique_ptr<TestServer>& server, int64_t headroom_mib, bool& skip,
                  const char* server_memory_limit = nullptr) {
  skip = ReleaseServerPath().empty();
  if (skip) return;
  ServerOptions options = SanitizerFreeServer();
  if (server_memory_limit != nullptr) {
    options.settings.push_back({"memory", "server_memory_limit", server_memory_limit});
    // Past the budget sorts and sets go to disk: bounded small, they end
    // with 1114 after a few runs rather than write gigabytes.
    options.settings.push_back({"memory", "statement_tmp_file_limit", "64M"});
  }
  ASSERT_OK_AND_ASSIGN(server, TestServer::Start(options));
  const int pid = server->pid();
  const int64_t size_kib = StatusKiB(pid, "VmSize:");
  ASSERT_GT(size_kib, 0);
  ASSERT_LT(size_kib, int64_t{1} << 30)  // 1 TiB: a sanitizer's shadow
      << "the server " << ReleaseServerPath() << " reserves " << size_kib
      << " KiB of address space: it is not a sanitizer-free build";
  ASSERT_OK_AND_ASSIGN(Connection c, server->Connect());
  MakeTables(c, 20);
  LimitAddressSpace(pid, StatusKiB(pid, "VmSize:") + headroom_mib * 1024);
}

constexpr const char* kHungrySort =
    "SELECT x.id, y.id, CONCAT(x.pad, y.pad, x.pad, y.pad) AS p FROM d.x, d.y "
    "ORDER BY p, x.id DESC";
constexpr const char* kHungryDistinct =
    "SELECT DISTINCT x.id, y.id, CONCAT(x.pad, y.pad, x.pad, y.pad) FROM d.x, d.y";

// Under an address-space limit the server cannot allocate what a large
// sort needs: the statement ends with ERR 1041 and the session, another
// session and the server go on. The count of a 1,000 x 10,000 cross join
// answers within the limit.
TEST(AddressSpaceTest, AStatementThatCannotAllocateFailsAlone) {
  std::unique_ptr<TestServer> server;
  bool skip = false;
  ASSERT_NO_FATAL_FAILURE(StartLimited(server, 512, skip));
  if (skip) GTEST_SKIP() << "no sanitizer-free server: configure with -DBRENVIK_RELEASE_SERVER";
  ASSERT_OK_AND_ASSIGN(Connection c, server->Connect());
  ASSERT_OK_AND_ASSIGN(Connection other, server->Connect());

  EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.x, d.y"), "10000000");
  for (int i = 0; i < 2; ++i) {
    auto r = c.Query(kHungrySort);
    ASSERT_TRUE(FailsWith(r, 1041));
    EXPECT_EQ(r.error().sqlstate, "HY001");
    EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.x, d.y"), "10000000");
    EXPECT_EQ(RowsText(other, "SELECT COUNT(*) FROM d.y"), "10000");
  }
  ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
  EXPECT_EQ(code, 0) << server->StderrTail();
}

// With its address space all but used up the server cannot start a thread
// for a new connection (a thread's stack alone is megabytes): the login is
// refused with ERR 1135 while the server and the sessions it has go on, and
// once the limit is lifted logins work again.
TEST(AddressSpaceTest, ALoginWithoutAThreadIsRefusedAlone) {
  std::unique_ptr<TestServer> server;
  bool skip = false;
  ASSERT_NO_FATAL_FAILURE(StartLimited(server, 0, skip));
  if (skip) GTEST_SKIP() << "no sanitizer-free server: configure with -DBRENVIK_RELEASE_SERVER";
  // A session from before the limit, which leaves the server 2 MiB.
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(server->pid(), 0));
  ASSERT_OK_AND_ASSIGN(Connection c, server->Connect());
  ASSERT_NO_FATAL_FAILURE(
      LimitAddressSpace(server->pid(), StatusKiB(server->pid(), "VmSize:") + 2 * 1024));

  // Logins that stay open until one finds no thread (the first few may
  // reuse the stacks of threads that ended before the limit).
  std::vector<Connection> held;
  std::optional<ClientError> refused;
  while (!refused.has_value() && held.size() < 64) {
    auto login = server->Connect();
    if (login.has_value()) {
      held.push_back(std::move(*login));
    } else {
      refused = login.error();
    }
  }
  ASSERT_TRUE(refused.has_value()) << held.size() << " logins all found a thread";
  EXPECT_EQ(refused->number, 1135u) << refused->ToString();
  EXPECT_EQ(refused->sqlstate, "HY000");
  ASSERT_TRUE(server->running()) << server->StderrTail();
  // Another login is refused alike; the sessions it has answer, or fail
  // their statement alone.
  auto again = server->Connect();
  EXPECT_TRUE(FailsWith(again, 1135));
  held.push_back(std::move(c));
  for (Connection& session : held) {
    auto answer = session.Query("SELECT COUNT(*) FROM d.y");
    if (!answer.has_value()) {
      EXPECT_TRUE(FailsWith(answer, 1041));
    }
  }
  c = std::move(held.back());
  held.pop_back();
  ASSERT_NO_FATAL_FAILURE(LimitAddressSpace(server->pid(), 0));
  EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.y"), "10000");
  ASSERT_OK_AND_ASSIGN(Connection later, server->Connect());
  EXPECT_EQ(RowsText(later, "SELECT COUNT(*) FROM d.x"), "1000");
  ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
  EXPECT_EQ(code, 0) << server->StderrTail();
}

// The same failures without exhausting the address space (so in any
// build): past two connection threads a new thread cannot be started, or
// starts and cannot make its first allocation. The login is refused with
// 1135 or 1041 in place of the greeting, the sessions that have threads
// answer, and a thread set free by a session that ends serves the next
// login. A thread whose own set-up failed serves the next login itself.
TEST(ThreadStartFaultTest, ALoginWhoseThreadFailsIsRefusedAlone) {
  struct Case {
    const char* fault;
    unsigned number;
    bool next_login_works;  // the failed thread is idle, ready for it
  };
  for (const Case& t : {Case{"2", 1135, false}, Case{"2,setup", 1041, true}}) {
    SCOPED_TRACE(t.fault);
    ServerOptions options;
    options.env.push_back(std::string("BRENVIK_TEST_THREAD_LIMIT=") + t.fault);
    ASSERT_OK_AND_ASSIGN(auto server, TestServer::Start(options));
    ASSERT_OK_AND_ASSIGN(Connection c, server->Connect());
    MakeTables(c, 1);
    std::vector<Connection> held;
    std::optional<ClientError> refused;
    while (!refused.has_value() && held.size() < 8) {
      auto login = server->Connect();
      if (login.has_value()) {
        held.push_back(std::move(*login));
      } else {
        refused = login.error();
      }
    }
    ASSERT_TRUE(refused.has_value()) << held.size() << " logins all found a thread";
    EXPECT_EQ(refused->number, t.number) << refused->ToString();
    EXPECT_EQ(refused->sqlstate, t.number == 1135 ? "HY000" : "HY001");
    ASSERT_TRUE(server->running()) << server->StderrTail();
    EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.y"), "10000");
    for (Connection& session : held) EXPECT_EQ(RowsText(session, "SELECT COUNT(*) FROM d.x"), "1000");
    auto again = server->Connect();
    if (t.next_login_works) {
      ASSERT_TRUE(again.has_value()) << again.error().ToString();
      EXPECT_EQ(RowsText(*again, "SELECT 1"), "1");
    } else {
      EXPECT_TRUE(FailsWith(again, t.number));
      // A session that ends leaves its thread for the next login.
      held.clear();
      std::optional<Connection> later;
      for (int i = 0; i < 200 && !later.has_value(); ++i) {
        auto login = server->Connect();
        if (login.has_value()) {
          later.emplace(std::move(*login));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
      ASSERT_TRUE(later.has_value());
      EXPECT_EQ(RowsText(*later, "SELECT COUNT(*) FROM d.x"), "1000");
    }
    EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.y"), "10000");
    ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
    EXPECT_EQ(code, 0) << server->StderrTail();
  }
}

// Four sessions run hungry sorts and DISTINCTs at once, again and again,
// while another logs in anew and pings throughout: allocations and thread
// starts fail all over the server. Each statement answers or fails with
// ERR 1041; a login answers or is refused with ERR 1041 or 1135; no
// session loses its connection and the server ends cleanly when stopped.
void RunHungrySessions(const char* server_memory_limit) {
  std::unique_ptr<TestServer> server;
  bool skip = false;
  ASSERT_NO_FATAL_FAILURE(StartLimited(server, 768, skip, server_memory_limit));
  if (skip) GTEST_SKIP() << "no sanitizer-free server: configure with -DBRENVIK_RELEASE_SERVER";
  // Under a server budget well inside the address space, the statements
  // meet the budget (their holders' errors) before allocations fail.
  const bool budget = server_memory_limit != nullptr;
  std::atomic<int> over_budget{0};
  constexpr int kSessions = 4;
  constexpr int kRounds = 3;
  std::vector<Connection> sessions;
  for (int i = 0; i < kSessions; ++i) {
    ASSERT_OK_AND_ASSIGN(Connection c, server->Connect());
    sessions.push_back(std::move(c));
  }
  std::vector<std::vector<std::string>> faults(kSessions + 1);
  std::atomic<int> running{kSessions};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        auto r = sessions[i].Query(i % 2 == 0 ? kHungrySort : kHungryDistinct);
        if (!r.has_value() && (r.error().number == 1038 || r.error().number == 1114)) {
          over_budget.fetch_add(1);
        } else if (!r.has_value() && r.error().number != 1041) {
          faults[i].push_back("session " + std::to_string(i) + ": " + r.error().ToString());
          if (r.error().IsConnectionLost()) break;
        }
      }
      running.fetch_sub(1);
    });
  }
  int pings = 0;
  int answered = 0;
  while (running.load() > 0 && server->running()) {
    ++pings;
    auto c = server->Connect();
    if (!c.has_value()) {
      if (c.error().number != 1041 && c.error().number != 1135) {
        faults[kSessions].push_back("login: " + c.error().ToString());
      }
    } else if (auto ping = c->Ping(); !ping.has_value()) {
      if (ping.error().number != 1041) faults[kSessions].push_back("ping: " + ping.error().ToString());
    } else {
      ++answered;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& t : threads) t.join();
  for (const auto& list : faults) {
    for (const std::string& fault : list) ADD_FAILURE() << fault;
  }
  EXPECT_GT(answered, 0) << "of " << pings << " logins";
  if (budget) {
    EXPECT_GT(over_budget.load(), 0);
  }
  ASSERT_TRUE(server->running()) << server->StderrTail();
  // Once the hungry statements are gone every session answers again.
  for (Connection& c : sessions) EXPECT_EQ(RowsText(c, "SELECT COUNT(*) FROM d.y"), "10000");
  ASSERT_OK_AND_ASSIGN(auto code, server->Stop());
  EXPECT_EQ(code, 0) << server->StderrTail();
}

TEST(AddressSpaceTest, HungrySessionsAtOnceLeaveTheServerUp) {
  RunHungrySessions(nullptr);
}

TEST(AddressSpaceTest, HungrySessionsMeetTheServersBudget) {
  RunHungrySessions("320M");
}

}  // namespace
}  // namespace brenvik::e2e
