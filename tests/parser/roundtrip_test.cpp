// Every rendering parses back to the same tree: for each statement, parse,
// render, parse the rendering and compare the two trees field by field.

#include <gtest/gtest.h>

#include "parser/tree_dump.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::parser {
namespace {

using testing::Dump;

struct Case {
  // Held as a C string, so a NUL byte can't be part of a statement: it would end the text. The row
  // with nul\0byte therefore spells it as the SQL escape, a backslash and a 0, and the rendering
  // writes it the same way.
  const char* sql;
  // Different spellings can share one rendering: begin and START TRANSACTION both give BEGIN, and
  // <> and != both give !=.
  const char* rendered;  // nullptr: renders exactly as written
};

// Parentheses go where grouping doesn't need them: (a - b) - c loses them because minus groups to
// the left, while a - (b - c) keeps them. (NOT a) = b keeps them too, since NOT a = b means NOT (a
// = b). --a is no comment, as no space follows the dashes. LIMIT 10 OFFSET 5 becomes LIMIT 5, 10,
// but LIMIT ? OFFSET ? stays as written; swapping placeholders would change which argument each
// one takes. In a FULL JOIN b, FULL is read as the alias of a.
const Case kCases[] = {
    // Expressions and precedence.
    {"SELECT a = 1 AND b = 2 OR c", nullptr},
    {"SELECT (a OR b) AND c", nullptr},
    {"SELECT (a + b) * 2, a + b * 2", nullptr},
    {"SELECT a - (b - c), (a - b) - c", "SELECT a - (b - c), a - b - c"},
    {"SELECT -(a - b), - -a, -a * b", "SELECT -(a - b), --a, -a * b"},
    {"SELECT NOT (a = b), NOT a = b", "SELECT NOT a = b, NOT a = b"},
    {"SELECT (NOT a) = b", nullptr},
    {"SELECT NOT x IS NULL, NOT NOT a", nullptr},
    {"SELECT a AND NOT b OR NOT (c OR d)", nullptr},
    {"SELECT x NOT IN (1, 2), x IN (SELECT y FROM t), x NOT IN (SELECT 1)", nullptr},
    {"SELECT a NOT BETWEEN 1 AND 5 AND b = 2", nullptr},
    {"SELECT a BETWEEN b + 1 AND (c OR d)", nullptr},
    {"SELECT a IS NOT NULL, a IS TRUE, a IS NOT FALSE, a IS UNKNOWN", nullptr},
    {"SELECT a LIKE 'x%' ESCAPE '!', a NOT LIKE 'y'", nullptr},
    {"SELECT (a = b) = c, a = (b = c)", "SELECT a = b = c, a = (b = c)"},
    {"SELECT a <> b, a != b", "SELECT a != b, a != b"},
    {"SELECT COUNT(*), COUNT(DISTINCT a), NOW(), LEFT(s, 2), f(a + 1, 'x')", nullptr},
    {"SELECT GROUP_CONCAT(DISTINCT a, b ORDER BY a DESC, b + 1 SEPARATOR '; '), "
     "group_concat(c separator ''), GROUP_CONCAT(d ORDER BY d ASC)",
     "SELECT GROUP_CONCAT(DISTINCT a, b ORDER BY a DESC, b + 1 SEPARATOR '; '), "
     "group_concat(c SEPARATOR ''), GROUP_CONCAT(d ORDER BY d)"},
    {"SELECT 'O''Brien', 'back\\\\slash', 'nul\\0byte', \"dq\"",
     "SELECT 'O''Brien', 'back\\\\slash', 'nul\\0byte', 'dq'"},
    // Escapes at either end, side by side, and a literal of nothing else.
    {"SELECT '''x\\\\', '\\0\\0''', '''', '', 'plain'",
     "SELECT '''x\\\\', '\\0\\0''', '''', '', 'plain'"},
    {"SELECT 1.5, .5, 3e5, 1.2E-3, 0x1F, X'4142', TRUE, FALSE, NULL",
     "SELECT 1.5, .5, 3e5, 1.2E-3, 0x1F, 0x4142, TRUE, FALSE, NULL"},
    {"SELECT t.c, db.t.c, `odd name`.`a.b`, `select`, status, `x``y`",
     "SELECT t.c, db.t.c, `odd name`.`a.b`, `select`, `status`, `x``y`"},
    {"SELECT @x, @@version, @@session.sql_mode", nullptr},
    {"SELECT a FROM t WHERE a = ? AND b IN (?, ?)", nullptr},
    {"SELECT a && b || c", "SELECT a AND b OR c"},
    {"SELECT `caf\xc3\xa9`", nullptr},
    {"SELECT caf\xc3\xa9", "SELECT `caf\xc3\xa9`"},
    // SELECT clauses.
    {"SELECT DISTINCT a, b FROM t WHERE a = 1 ORDER BY a DESC, b LIMIT 10 OFFSET 5",
     "SELECT DISTINCT a, b FROM t WHERE a = 1 ORDER BY a DESC, b LIMIT 5, 10"},
    {"SELECT * FROM a, b", "SELECT * FROM a JOIN b"},
    {"SELECT x AS y FROM db1.t1 t", "SELECT x AS y FROM db1.t1 AS t"},
    {"SELECT a AS status, COUNT(*) n FROM t", "SELECT a AS `status`, COUNT(*) AS n FROM t"},
    {"SELECT a AS 'x y' FROM t", "SELECT a AS `x y` FROM t"},
    {"SELECT t.*, db.t.*, * FROM t", nullptr},
    {"SELECT a FROM t GROUP BY a, b + 1 HAVING COUNT(*) > 1", nullptr},
    {"SELECT a FROM t HAVING a > 1", nullptr},
    {"SELECT a FROM t ORDER BY a ASC", "SELECT a FROM t ORDER BY a"},
    {"SELECT a FROM t LIMIT ?, ?", nullptr},
    {"SELECT a FROM t LIMIT ? OFFSET ?", nullptr},
    {"SELECT a FROM t LIMIT n", nullptr},
    {"SELECT a INTO @v FROM t", nullptr},
    {"SELECT SQL_BUFFER_RESULT a FROM t", nullptr},
    {"SELECT a SQL_BUFFER_RESULT FROM t", "SELECT SQL_BUFFER_RESULT a FROM t"},
    {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1 LIMIT 3", nullptr},
    {"SELECT 1 UNION DISTINCT SELECT 2", "SELECT 1 UNION SELECT 2"},
    {"WITH c AS (SELECT 1) SELECT * FROM c", nullptr},
    {"WITH RECURSIVE c (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3), d AS (SELECT 2) "
     "SELECT n FROM c",
     nullptr},
    // FROM and joins.
    {"SELECT * FROM t1 JOIN t2 AS x ON t1.id = x.id WHERE t1.a = 1", nullptr},
    {"SELECT * FROM t1 LEFT OUTER JOIN t2 ON t1.id = t2.id", "SELECT * FROM t1 LEFT JOIN t2 ON t1.id = t2.id"},
    {"SELECT * FROM a INNER JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y CROSS JOIN d",
     "SELECT * FROM a JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y JOIN d"},
    {"SELECT * FROM a STRAIGHT_JOIN b ON a.x = b.x", nullptr},
    {"SELECT * FROM a NATURAL JOIN b NATURAL LEFT JOIN c", nullptr},
    {"SELECT * FROM a JOIN b USING (id, k)", nullptr},
    {"SELECT * FROM a FULL JOIN b", "SELECT * FROM a AS FULL JOIN b"},
    {"SELECT * FROM (SELECT a FROM u) AS d, LATERAL (SELECT 1) e",
     "SELECT * FROM (SELECT a FROM u) AS d JOIN LATERAL (SELECT 1) AS e"},
    {"SELECT * FROM t FORCE INDEX (i1, i2) USE KEY FOR ORDER BY (PRIMARY) WHERE a = 1",
     "SELECT * FROM t WHERE a = 1"},
    {"SELECT * FROM t AS x IGNORE INDEX () JOIN u USE INDEX (k) ON x.a = u.a",
     "SELECT * FROM t AS x JOIN u ON x.a = u.a"},
    {"SELECT * FROM `user`, user, `order`", "SELECT * FROM `user` JOIN `user` JOIN `order`"},
    // INSERT, REPLACE, UPDATE, DELETE.
    {"INSERT INTO t (a, b) VALUES (1, 'x'), (2, NULL)", nullptr},
    {"insert t values (1)", "INSERT INTO t VALUES (1)"},
    {"INSERT INTO t x VALUES (1)", "INSERT INTO t AS x VALUES (1)"},
    {"INSERT INTO shop.items (id, status) VALUES (DEFAULT, -1), ()",
     "INSERT INTO shop.items (id, `status`) VALUES (DEFAULT, -1), ()"},
    {"INSERT INTO t () VALUES ()", "INSERT INTO t VALUES ()"},
    {"REPLACE INTO t (a) VALUES (1)", nullptr},
    {"UPDATE t SET a = 1, b = 'x' WHERE id = 2", nullptr},
    {"UPDATE shop.items SET a = DEFAULT, `b c` = a + 1", nullptr},
    {"DELETE FROM t", nullptr},
    {"DELETE FROM db.t WHERE a IS NULL;", "DELETE FROM db.t WHERE a IS NULL"},
    // SET and USE.
    {"SET autocommit = 1", nullptr},
    {"SET @@session.sql_mode = 'x'", "SET SESSION sql_mode = 'x'"},
    {"SET GLOBAL max_connections = 100, SESSION x = DEFAULT, LOCAL y = 2",
     "SET GLOBAL max_connections = 100, SESSION x = DEFAULT, SESSION y = 2"},
    {"SET @@global.x = 1, @@y = 2, @z := 3 + 4", "SET GLOBAL x = 1, @@y = 2, @z = 3 + 4"},
    {"SET @@a.`b c` = 1, @u.`x y` = 2", nullptr},
    {"SET NAMES utf8mb4 COLLATE utf8mb4_bin", "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_bin'"},
    {"SET CHARACTER SET 'latin1', CHARSET utf8", "SET CHARACTER SET 'latin1', CHARACTER SET 'utf8'"},
    {"SET NEW.total = NEW.qty + 1", "SET `NEW`.total = `NEW`.qty + 1"},
    {"SET status = ON", "SET `status` = `ON`"},
    {"USE shop", nullptr},
    {"use `my db`", "USE `my db`"},
    // Prepared statements and transactions.
    {"PREPARE s FROM 'SELECT * FROM t WHERE a = ?'", nullptr},
    {"PREPARE s FROM \"SELECT 'x'\"", "PREPARE s FROM 'SELECT ''x'''"},
    {"PREPARE s FROM 'a\\\\b'", nullptr},
    {"PREPARE s", "PREPARE s FROM ''"},
    {"EXECUTE s USING @a, @b", nullptr},
    {"EXECUTE s", nullptr},
    {"DEALLOCATE s", "DEALLOCATE PREPARE s"},
    {"begin", "BEGIN"},
    {"START TRANSACTION", "BEGIN"},
    {"COMMIT", nullptr},
    {"ROLLBACK", nullptr},
    {"ROLLBACK TO sp1", "ROLLBACK TO SAVEPOINT sp1"},
    {"SAVEPOINT sp1", nullptr},
    {"RELEASE SAVEPOINT sp1", nullptr},
};

// This test records no kinds. The coverage check in roundtrip_ddl_test.cpp lists the kinds of this
// table by hand, so a row for a new kind here needs an entry there.
TEST(RoundTripTest, RenderingParsesBackToTheSameTree) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    auto first = ParseSQL(c.sql);
    // A row that doesn't parse ends the test before its result is dereferenced, and the rows after
    // it don't run. A wrong rendering below is only reported, and the loop goes on.
    ASSERT_TRUE(first.has_value()) << first.error().message();
    std::string rendered = (*first)->String();
    // Index hints leave no trace in the tree: with FORCE INDEX and USE KEY gone, the row expects
    // just SELECT * FROM t WHERE a = 1. Such a loss shows only here, since both trees lack the
    // hints.
    EXPECT_EQ(rendered, c.rendered ? c.rendered : c.sql);
    // The rendering adds back quotes the source didn't have, as for status, ON and the name with
    // non-ASCII bytes. This parse must take them off and arrive at the same names.
    auto second = ParseSQL(rendered);
    ASSERT_TRUE(second.has_value()) << rendered << ": " << second.error().message();
    // Catches lost grouping. If a - (b - c) were rendered without its parentheses, the second tree
    // would be (a - b) - c, and its own rendering would still match the text.
    EXPECT_EQ(Dump(**first), Dump(**second));
    // With equal trees, this guards whatever String() reads but Dump doesn't write.
    EXPECT_EQ((*second)->String(), rendered);
  }
}

}  // namespace
}  // namespace brenvik::sql::parser
