// Views end to end: their files below the data directory, across a restart
// and after DROP DATABASE; the rights a view reads with (its definer's, or
// the invoker's) and the rights to define one; definitions shown only to
// accounts that may see them; SHOW CREATE VIEW output fed back after DROP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class ViewsTest : public ServerTest {
 protected:
  // The one cell of a one-row answer ("<null>" for NULL).
  static std::string Cell(const StatementResult& r, size_t column) {
    EXPECT_EQ(r.rows.size(), 1u);
    if (r.rows.empty() || r.rows[0].size() <= column || !r.rows[0][column]) return "<null>";
    return *r.rows[0][column];
  }

  std::string ViewFile(const std::string& db, const std::string& name) const {
    return server_->data_dir() + "/" + db + "/views/" + name + ".json";
  }
};

TEST_F(ViewsTest, ViewsSurviveARestartAndLeaveWithTheirDatabase) {
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect());
  ASSERT_OK(conn.Execute("CREATE DATABASE Shop"));
  ASSERT_OK(conn.Execute("USE Shop"));
  ASSERT_OK(conn.Execute("CREATE TABLE orders (id INT PRIMARY KEY, amount INT)"));
  ASSERT_OK(conn.Execute("INSERT INTO orders VALUES (1, 10), (2, 20), (3, 30)"));
  ASSERT_OK(conn.Execute("CREATE VIEW Big (ident) AS SELECT id FROM orders WHERE amount > 15"));
  ASSERT_OK(conn.Execute("CREATE VIEW total AS SELECT SUM(amount) AS s FROM orders"));
  EXPECT_TRUE(fs::exists(ViewFile("shop", "big")));

  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(conn, server_->Connect("root", std::nullopt, "Shop"));
  ASSERT_OK_AND_ASSIGN(auto r, conn.Query("SELECT ident FROM big ORDER BY ident DESC"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"3"}, {"2"}}));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SELECT s FROM total"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"60"}}));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SHOW CREATE VIEW Big"));
  EXPECT_EQ(Cell(r, 0), "Big");  // the name as created

  ASSERT_OK(conn.Execute("DROP DATABASE Shop"));
  EXPECT_FALSE(fs::exists(ViewFile("shop", "big")));
  ASSERT_OK(conn.Execute("CREATE DATABASE Shop"));
  ASSERT_OK(conn.Execute("USE Shop"));
  EXPECT_TRUE(FailsWith(conn.Query("SELECT * FROM big"), 1146));
  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(conn, server_->Connect("root", std::nullopt, "Shop"));
  EXPECT_TRUE(FailsWith(conn.Query("SELECT * FROM total"), 1146));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SHOW FULL TABLES"));
  EXPECT_TRUE(r.rows.empty());
  // The name is free again, for a table too.
  EXPECT_OK(conn.Execute("CREATE TABLE big (id INT)"));
}

TEST_F(ViewsTest, ShowCreateViewOutputRecreatesTheViewAfterDrop) {
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect());
  ASSERT_OK(conn.Execute("CREATE DATABASE shop"));
  ASSERT_OK(conn.Execute("USE shop"));
  ASSERT_OK(conn.Execute("CREATE TABLE t (id INT PRIMARY KEY, note VARCHAR(40))"));
  ASSERT_OK(conn.Execute("INSERT INTO t VALUES (1, 'a<b & c>d'), (2, 'it''s')"));
  const std::string views[] = {
      "CREATE VIEW plain AS SELECT id, note FROM t WHERE note <> 'x;y' ORDER BY id",
      "CREATE SQL SECURITY INVOKER VIEW counted (n, longest) AS "
      "SELECT COUNT(*), MAX(note) FROM t",
      "CREATE ALGORITHM = MERGE VIEW checked AS SELECT id FROM t WHERE id > 1 WITH CHECK OPTION",
  };
  for (const std::string& create : views) {
    SCOPED_TRACE(create);
    ASSERT_OK(conn.Execute(create));
    const std::string name = create.substr(create.find("VIEW ") + 5,
                                           create.find(' ', create.find("VIEW ") + 5) -
                                               create.find("VIEW ") - 5);
    ASSERT_OK_AND_ASSIGN(auto before, conn.Query("SELECT * FROM " + name));
    ASSERT_OK_AND_ASSIGN(auto shown, conn.Query("SHOW CREATE VIEW shop." + name));
    const std::string text = Cell(shown, 1);
    EXPECT_THAT(text, HasSubstr("DEFINER=`root`@`%`"));
    ASSERT_OK(conn.Execute("DROP VIEW " + name));
    EXPECT_TRUE(FailsWith(conn.Query("SHOW CREATE VIEW " + name), 1146));
    ASSERT_OK(conn.Execute(text));
    ASSERT_OK_AND_ASSIGN(auto again, conn.Query("SHOW CREATE VIEW " + name));
    EXPECT_EQ(Cell(again, 1), text);
    ASSERT_OK_AND_ASSIGN(auto after, conn.Query("SELECT * FROM " + name));
    EXPECT_EQ(after.rows, before.rows);
  }
  // SHOW CREATE TABLE of a view answers as SHOW CREATE VIEW; SHOW CREATE
  // VIEW of a table is refused.
  ASSERT_OK_AND_ASSIGN(auto r, conn.Query("SHOW CREATE TABLE plain"));
  EXPECT_THAT(Cell(r, 1), HasSubstr("VIEW `plain` AS SELECT"));
  EXPECT_TRUE(FailsWith(conn.Query("SHOW CREATE VIEW t"), 1347));
  ASSERT_OK_AND_ASSIGN(r, conn.Query("SELECT SECURITY_TYPE, CHECK_OPTION FROM "
                                     "information_schema.VIEWS WHERE TABLE_NAME = 'checked'"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"DEFINER", "CASCADED"}}));
}

TEST_F(ViewsTest, ViewsReadWithTheirDefinersOrInvokersRights) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("CREATE DATABASE hr"));
  ASSERT_OK(root.Execute("USE hr"));
  ASSERT_OK(root.Execute("CREATE TABLE staff (id INT PRIMARY KEY, name VARCHAR(20), pay INT)"));
  ASSERT_OK(root.Execute("INSERT INTO staff VALUES (1, 'ann', 100), (2, 'bob', 200)"));
  ASSERT_OK(root.Execute("CREATE VIEW names AS SELECT id, name FROM staff"));
  ASSERT_OK(root.Execute("CREATE SQL SECURITY INVOKER VIEW names_inv AS SELECT id, name FROM staff"));
  ASSERT_OK(root.Execute("CREATE USER bob IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON hr.names TO bob"));
  ASSERT_OK(root.Execute("GRANT SELECT ON hr.names_inv TO bob"));

  ASSERT_OK_AND_ASSIGN(Connection bob, server_->Connect("bob", "pw", "hr"));
  // The definer's rights read the table; bob reads only through the view.
  ASSERT_OK_AND_ASSIGN(auto r, bob.Query("SELECT name FROM names WHERE id = 2"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"bob"}}));
  EXPECT_TRUE(FailsWith(bob.Query("SELECT pay FROM staff"), 1142));
  EXPECT_TRUE(FailsWith(bob.Query("SELECT pay FROM names"), 1054));
  // An invoker view needs the invoker's own rights on the table.
  EXPECT_TRUE(FailsWith(bob.Query("SELECT * FROM names_inv"), 1356));
  // A view without a grant of its own is not readable at all.
  ASSERT_OK(root.Execute("CREATE VIEW pays AS SELECT pay FROM staff"));
  EXPECT_TRUE(FailsWith(bob.Query("SELECT * FROM pays"), 1142));

  // Defining a view needs CREATE VIEW on the database and SELECT on what it
  // reads.
  EXPECT_TRUE(FailsWith(bob.Execute("CREATE VIEW mine AS SELECT id FROM names"), 1142));
  ASSERT_OK(root.Execute("GRANT CREATE VIEW ON hr.* TO bob"));
  EXPECT_TRUE(FailsWith(bob.Execute("CREATE VIEW mine AS SELECT pay FROM staff"), 1142));
  ASSERT_OK(bob.Execute("CREATE VIEW mine AS SELECT id FROM names"));
  // Another account as definer needs SUPER.
  EXPECT_TRUE(FailsWith(
      bob.Execute("CREATE DEFINER = 'root'@'%' VIEW theirs AS SELECT id FROM names"), 1227));
  ASSERT_OK(root.Execute("GRANT SELECT ON hr.mine TO bob"));
  ASSERT_OK_AND_ASSIGN(r, bob.Query("SELECT COUNT(*) FROM mine"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"2"}}));

  // Definitions: bob sees his own, not root's; root sees both.
  EXPECT_TRUE(FailsWith(bob.Query("SHOW CREATE VIEW names"), 1142));
  ASSERT_OK_AND_ASSIGN(r, bob.Query("SHOW CREATE VIEW mine"));
  EXPECT_THAT(Cell(r, 1), HasSubstr("DEFINER=`bob`@`%`"));
  ASSERT_OK_AND_ASSIGN(r, bob.Query("SELECT TABLE_NAME, VIEW_DEFINITION FROM "
                                    "information_schema.VIEWS ORDER BY TABLE_NAME"));
  // (CREATE VIEW on hr.* lets bob see every view of hr, pays too.)
  EXPECT_EQ(r.rows, (std::vector<Row>{{"mine", "SELECT id FROM names"},
                                      {"names", ""},
                                      {"names_inv", ""},
                                      {"pays", ""}}));
  ASSERT_OK_AND_ASSIGN(r, root.Query("SELECT VIEW_DEFINITION FROM information_schema.VIEWS "
                                     "WHERE TABLE_NAME = 'names'"));
  EXPECT_EQ(Cell(r, 0), "SELECT id, name FROM staff");

  // A definer whose account is gone leaves the view unreadable.
  ASSERT_OK(root.Execute("DROP USER bob"));
  EXPECT_TRUE(FailsWith(root.Query("SELECT * FROM mine"), 1449));
}

// A view read through its table: a point read by the table's key under a
// small statement bound, by an account granted the view alone, and the
// view's own WHERE is never run over rows the outer WHERE's key excludes
// (row 7's value overflows it, so a full read fails). The view's column
// names and types stay its own; rights stay as the view's SQL SECURITY
// says.
TEST_F(ViewsTest, APointReadThroughAViewReadsItsTableByTheKey) {
  ASSERT_OK_AND_ASSIGN(Connection root, server_->Connect());
  ASSERT_OK(root.Execute("CREATE DATABASE big"));
  ASSERT_OK(root.Execute("USE big"));
  ASSERT_OK(root.Execute("CREATE TABLE t (id INT PRIMARY KEY, v BIGINT, pad VARCHAR(100))"));
  for (int chunk = 0; chunk < 10; ++chunk) {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 1; i <= 1000; ++i) {
      const int id = chunk * 1000 + i;
      if (i > 1) sql += ",";
      sql += "(" + std::to_string(id) + "," +
             (id == 7 ? std::string("9223372036854775807") : std::to_string(id)) +
             ",'" + std::string(100, 'p') + "')";
    }
    ASSERT_OK(root.Execute(sql));
  }
  ASSERT_OK(root.Execute("CREATE VIEW vx AS SELECT id, pad FROM t"));
  ASSERT_OK(root.Execute("CREATE VIEW vo (k, val) AS SELECT id, v FROM t WHERE v + 1 > 0"));
  ASSERT_OK(root.Execute("CREATE VIEW vn AS SELECT k, val FROM vo WHERE k > 1"));
  ASSERT_OK(root.Execute("CREATE VIEW vj AS SELECT a.id, b.v FROM t a JOIN t b ON b.id = a.id "
                         "WHERE a.v + 1 > 0"));
  ASSERT_OK(root.Execute("CREATE SQL SECURITY INVOKER VIEW vi AS SELECT id FROM t"));
  ASSERT_OK(root.Execute("CREATE USER viewer IDENTIFIED BY 'pw'"));
  for (const char* view : {"vx", "vo", "vn", "vj", "vi"}) {
    ASSERT_OK(root.Execute(std::string("GRANT SELECT ON big.") + view + " TO viewer"));
  }
  ASSERT_OK_AND_ASSIGN(Connection viewer, server_->Connect("viewer", "pw", "big"));
  ASSERT_OK(viewer.Execute("SET statement_memory_limit = 204800"));
  ASSERT_OK(root.Execute("SET statement_memory_limit = 204800"));

  struct Case {
    const char* sql;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"SELECT id FROM vx WHERE id = 5", {{"5"}}},
      {"SELECT vx.id, vx.id + 1 FROM vx WHERE vx.id IN (9999, 3) ORDER BY 1", {{"3", "4"}, {"9999", "10000"}}},
      {"SELECT a.id FROM vx AS a WHERE a.id BETWEEN 4 AND 6 AND a.pad LIKE 'p%' ORDER BY a.id DESC", {{"6"}, {"5"}, {"4"}}},
      {"SELECT k, val FROM vo WHERE k = 5", {{"5", "5"}}},
      {"SELECT val FROM vn WHERE k = 9000", {{"9000"}}},
      {"SELECT COUNT(*) FROM vo WHERE k < 7", {{"6"}}},
      // A join inside the view: its first table read by the key.
      {"SELECT id, v FROM vj WHERE id = 5", {{"5", "5"}}},
      // Joined with a table by the key.
      {"SELECT t.id, vo.val FROM t JOIN vo ON vo.k = t.id WHERE vo.k = 8", {{"8", "8"}}},
  };
  for (Connection* c : {&viewer, &root}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.sql);
      auto r = c->Query(k.sql);
      if (c == &viewer && std::string_view(k.sql).find(" t ") != std::string_view::npos) {
        EXPECT_TRUE(FailsWith(r, 1142));  // the table itself is not granted
        continue;
      }
      ASSERT_OK(r);
      EXPECT_EQ(r->rows, k.rows);
    }
  }
  // The view's WHERE over every row meets row 7.
  EXPECT_TRUE(FailsWith(viewer.Query("SELECT COUNT(*) FROM vo"), 1690));
  // (The join's lookup rows need more than the small bound.)
  ASSERT_OK(root.Execute("SET statement_memory_limit = 67108864"));
  EXPECT_TRUE(FailsWith(root.Query("SELECT COUNT(*) FROM vj"), 1690));
  // A whole read streams under the small bound.
  ASSERT_OK_AND_ASSIGN(auto all, viewer.Query("SELECT id, pad FROM vx WHERE pad <> ''"));
  EXPECT_EQ(all.rows.size(), 10000u);

  // The view's own names and types.
  ASSERT_OK_AND_ASSIGN(auto r, viewer.Query("SELECT * FROM vo WHERE k = 5"));
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(r.columns[0].name, "k");
  EXPECT_EQ(r.columns[0].type, MYSQL_TYPE_LONG);
  EXPECT_EQ(r.columns[1].name, "val");
  EXPECT_EQ(r.columns[1].type, MYSQL_TYPE_LONGLONG);
  // Rights as before: the table is not readable, nor a column the view
  // lacks; an invoker view needs the invoker's own right on the table.
  EXPECT_TRUE(FailsWith(viewer.Query("SELECT id FROM t WHERE id = 5"), 1142));
  EXPECT_TRUE(FailsWith(viewer.Query("SELECT v FROM vo WHERE k = 5"), 1054));
  EXPECT_TRUE(FailsWith(viewer.Query("SELECT id FROM vi WHERE id = 5"), 1356));
  ASSERT_OK(root.Execute("GRANT SELECT ON big.t TO viewer"));
  ASSERT_OK_AND_ASSIGN(r, viewer.Query("SELECT id FROM vi WHERE id = 5"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"5"}}));
  // A definer that lost its right makes the view invalid.
  ASSERT_OK(root.Execute("CREATE USER lender IDENTIFIED BY 'pw'"));
  ASSERT_OK(root.Execute("GRANT SELECT ON big.t TO lender"));
  ASSERT_OK(root.Execute("CREATE DEFINER = 'lender'@'%' VIEW vl AS SELECT id FROM t"));
  ASSERT_OK(root.Execute("GRANT SELECT ON big.vl TO viewer"));
  ASSERT_OK_AND_ASSIGN(r, viewer.Query("SELECT id FROM vl WHERE id = 5"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"5"}}));
  ASSERT_OK(root.Execute("REVOKE SELECT ON big.t FROM lender"));
  EXPECT_TRUE(FailsWith(viewer.Query("SELECT id FROM vl WHERE id = 5"), 1356));
}

}  // namespace
}  // namespace brenvik::e2e
