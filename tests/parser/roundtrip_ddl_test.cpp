// Render-parse round trip of the definition, routine, administrative and
// account statements: parse, render, parse the rendering, compare the trees
// field by field, and render again.

#include <gtest/gtest.h>

#include <set>

#include "parser/tree_dump.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::parser {
namespace {

using testing::Dump;

// One statement and the text its tree renders to. The type and its table sit in the unnamed
// namespace, so the like-named ones in roundtrip_test.cpp stay separate when both files are linked
// into one program.
struct Case {
  // Adjacent literals are joined by the language, so a statement split over several lines is still
  // one text. A doubled backslash in C++ is a single one in SQL: the LOAD DATA row passes the SQL
  // escape \n, and its rendering holds a real line break instead.
  const char* sql;
  // Needed as soon as a single byte differs, be it keyword case, a synonym (SCHEMA becomes
  // DATABASE, KEY becomes INDEX), an optional word, quoting or spacing. A column written
  // decimal(10,2) renders as DECIMAL(10, 2), so even that space rules out a null.
  const char* rendered;  // nullptr: renders exactly as written
};

// A clause the tree doesn't hold vanishes from the rendering, such as ENGINE=InnoDB, a column
// COMMENT or a CHECK in CREATE TABLE. Comparing trees can't show the loss, since both lack it, so
// the expected text is the record of what is dropped. Order can change too: an index written
// between columns moves behind them, DEFAULT 0 NOT NULL becomes NOT NULL DEFAULT 0, and FLUSH puts
// TABLES after LOGS, STATUS and HOSTS. LOAD INDEX with t2 INDEX (i1, i2) turns into two entries
// for t2, one per index.
const Case kCases[] = {
    // CREATE DATABASE, CREATE TABLE.
    {"CREATE DATABASE IF NOT EXISTS shop", nullptr},
    {"create schema shop DEFAULT CHARACTER SET = utf8mb4 COLLATE utf8mb4_bin",
     "CREATE DATABASE shop"},
    {"CREATE TABLE t (id INT(11) UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, price decimal(10,2) "
     "DEFAULT 0 NOT NULL, PRIMARY KEY (id), KEY k (price), name varchar(50) COMMENT 'x') "
     "ENGINE=InnoDB",
     "CREATE TABLE t (id INT(11) UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, price DECIMAL(10, "
     "2) NOT NULL "
     "DEFAULT 0, name VARCHAR(50), PRIMARY KEY (id), INDEX k (price))"},
    {"CREATE TABLE IF NOT EXISTS shop.items (a INT, `status` TEXT UNIQUE, email VARCHAR(100) "
     "UNIQUE KEY)",
     "CREATE TABLE IF NOT EXISTS shop.items (a INT, `status` TEXT UNIQUE, email VARCHAR(100) "
     "UNIQUE)"},
    {"CREATE TABLE t (e ENUM('a', 'b''c'), s SET('x'), n numeric(5), d DATETIME(6) DEFAULT "
     "CURRENT_TIMESTAMP "
     "ON UPDATE CURRENT_TIMESTAMP(6), c INT CHECK (c > 0) REFERENCES p(id), z INT)",
     "CREATE TABLE t (e ENUM('a', 'b''c'), s SET('x'), n numeric(5), d DATETIME(6) DEFAULT "
     "CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP(6), "
     "c INT, z INT)"},
    {"CREATE TABLE t (a INT DEFAULT (1 + 2), b INT DEFAULT -1, c TEXT DEFAULT 'x' COLLATE "
     "utf8_bin, "
     "d INT DEFAULT NULL, f BOOL DEFAULT (NOT TRUE), g INT KEY)",
     "CREATE TABLE t (a INT DEFAULT 1 + 2, b INT DEFAULT -1, c TEXT DEFAULT 'x', d INT DEFAULT "
     "NULL, "
     "f BOOL DEFAULT (NOT TRUE), g INT PRIMARY KEY)"},
    {"CREATE TABLE t (a INT, b INT, CONSTRAINT pk PRIMARY KEY USING BTREE (a, b DESC), UNIQUE KEY "
     "u (b(10)), "
     "UNIQUE (a), FULLTEXT KEY ft (b), INDEX (a ASC) COMMENT 'c', CHECK (a > b), "
     "CONSTRAINT fk1 FOREIGN KEY (a) REFERENCES db.p (id) ON DELETE CASCADE ON UPDATE SET NULL, "
     "FOREIGN KEY (b) REFERENCES p (x) MATCH FULL ON UPDATE NO ACTION) DEFAULT CHARSET=latin1, "
     "AUTO_INCREMENT=5",
     "CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b DESC), UNIQUE INDEX u (b(10)), UNIQUE INDEX "
     "(a), "
     "FULLTEXT INDEX ft (b), INDEX (a), CONSTRAINT fk1 FOREIGN KEY (a) REFERENCES db.p (id) ON "
     "DELETE CASCADE "
     "ON UPDATE SET NULL, CONSTRAINT FOREIGN KEY (b) REFERENCES p (x) ON UPDATE NO ACTION MATCH "
     "FULL) AUTO_INCREMENT=5"},
    // A named constraint names its unique index; ALTER TABLE keeps it too.
    {"CREATE TABLE t (a INT, CONSTRAINT uq_a UNIQUE (a))",
     "CREATE TABLE t (a INT, UNIQUE INDEX uq_a (a))"},
    {"ALTER TABLE t ADD CONSTRAINT uq_a UNIQUE (a), DISABLE KEYS, ENABLE KEYS",
     "ALTER TABLE t ADD UNIQUE INDEX uq_a (a), DISABLE KEYS, ENABLE KEYS"},
    {"CREATE TABLE `order` (`key` INT, `select` INT, user TEXT, date DATE)",
     "CREATE TABLE `order` (`key` INT, `select` INT, `user` TEXT, `date` DATE)"},
    // CREATE INDEX, CREATE and ALTER VIEW.
    {"CREATE UNIQUE INDEX idx_email ON users (email)", nullptr},
    {"CREATE FULLTEXT INDEX ft ON posts (body)", nullptr},
    {"CREATE SPATIAL INDEX sp ON shop.geo (g)", nullptr},
    {"CREATE INDEX i t (a, b)", "CREATE INDEX i ON t (a, b)"},
    {"CREATE INDEX i USING BTREE ON t (name(10), b DESC) ALGORITHM = INPLACE LOCK NONE",
     "CREATE INDEX i ON t (name(10), b DESC)"},
    {"CREATE OR REPLACE VIEW v (x, y) AS SELECT a, b FROM t", nullptr},
    {"CREATE VIEW v SELECT 1", "CREATE VIEW v AS SELECT 1"},
    {"CREATE ALGORITHM=MERGE DEFINER=`root`@`%` SQL SECURITY INVOKER VIEW db.v AS WITH c AS "
     "(SELECT 1) "
     "SELECT * FROM c WITH CASCADED CHECK OPTION",
     "CREATE ALGORITHM = MERGE DEFINER = 'root'@'%' SQL SECURITY INVOKER VIEW db.v AS WITH c AS "
     "(SELECT 1) SELECT * FROM c WITH CHECK OPTION"},
    {"ALTER VIEW v AS SELECT a FROM t", nullptr},
    {"ALTER ALGORITHM = TEMPTABLE DEFINER = CURRENT_USER() SQL SECURITY DEFINER VIEW v (c) AS "
     "SELECT 1 WITH "
     "LOCAL CHECK OPTION",
     "ALTER ALGORITHM = TEMPTABLE DEFINER = CURRENT_USER SQL SECURITY DEFINER VIEW v (c) AS SELECT "
     "1 WITH CHECK "
     "OPTION"},
    {"ALTER DEFINER = 'a''b'@localhost VIEW v AS SELECT 1",
     "ALTER DEFINER = 'a''b'@'localhost' VIEW v AS SELECT 1"},
    // Routines.
    {"CREATE PROCEDURE p() BEGIN END", "CREATE PROCEDURE p() BEGIN END"},
    {"CREATE OR REPLACE PROCEDURE db.p(IN n INT, OUT s VARCHAR(20) CHARACTER SET utf8, INOUT d "
     "DECIMAL(8, 2) "
     "UNSIGNED) COMMENT 'daily' NOT DETERMINISTIC READS SQL DATA SQL SECURITY INVOKER begin\n"
     "  if n > 1 then select 'a b'; end if; -- note\nEND",
     "CREATE OR REPLACE PROCEDURE `db`.`p`(IN n INT, OUT s VARCHAR(20), INOUT d DECIMAL(8,2) UNSIGNED) "
     "COMMENT "
     "'daily' "
     "READS SQL DATA begin\n  if n > 1 then select 'a b'; end if; -- note\nEND"},
    {"CREATE PROCEDURE IF NOT EXISTS p() SELECT 1", "CREATE PROCEDURE IF NOT EXISTS p() SELECT 1"},
    {"CREATE FUNCTION f(x INT) RETURNS DECIMAL(10,2) DETERMINISTIC BEGIN RETURN x; END",
     "CREATE FUNCTION f(x INT) RETURNS DECIMAL(10,2) DETERMINISTIC BEGIN RETURN x; END"},
    {"CREATE DEFINER=root@localhost FUNCTION f() RETURNS VARCHAR(5) CHARSET utf8mb4 NO SQL RETURN "
     "'x'",
     "CREATE DEFINER = 'root'@'localhost' FUNCTION f() RETURNS VARCHAR(5) CHARSET utf8mb4 NO SQL RETURN 'x'"},
    {"CREATE DEFINER=`u`@`%` PROCEDURE p() SELECT 1",
     "CREATE DEFINER = 'u'@'%' PROCEDURE p() SELECT 1"},
    {"CREATE DEFINER=CURRENT_USER TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1",
     "CREATE DEFINER = CURRENT_USER TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1"},
    {"CREATE DEFINER='u'@'h' EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1",
     "CREATE DEFINER = 'u'@'h' EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1"},
    {"CREATE FUNCTION f(s ENUM('a','b')) RETURNS INT RETURN CASE WHEN s = 'a' THEN 1 ELSE 2 END",
     "CREATE FUNCTION f(s ENUM('a','b')) RETURNS INT RETURN CASE WHEN s = 'a' THEN 1 ELSE 2 END"},
    {"DROP PROCEDURE IF EXISTS db.p", "DROP PROCEDURE IF EXISTS `db`.`p`"},
    {"DROP FUNCTION `my func`", nullptr},
    {"ALTER PROCEDURE p COMMENT 'nightly' MODIFIES SQL DATA SQL SECURITY INVOKER LANGUAGE SQL",
     "ALTER PROCEDURE p COMMENT 'nightly' MODIFIES SQL DATA SQL SECURITY INVOKER"},
    {"ALTER FUNCTION db.f", "ALTER FUNCTION `db`.`f`"},
    {"CALL p", "CALL p()"},
    {"CALL db.p(1, 'x', @v, a + 1)", "CALL `db`.`p`(1, 'x', @v, a + 1)"},
    // A function of another database, also one named as a built-in.
    {"SELECT a.f(2), `a`.`left`(1), b.`x y`()", "SELECT `a`.`f`(2), `a`.`left`(1), `b`.`x y`()"},
    // Triggers.
    {"CREATE TRIGGER trg BEFORE INSERT ON orders FOR EACH ROW SET NEW.total = NEW.qty + 1",
     nullptr},
    {"CREATE OR REPLACE DEFINER = CURRENT_USER TRIGGER db.t AFTER DELETE ON db.logs FOR EACH ROW "
     "BEGIN DELETE FROM archive WHERE id = OLD.id; INSERT INTO x VALUES ('END'); END",
     "CREATE OR REPLACE DEFINER = CURRENT_USER TRIGGER db.t AFTER DELETE ON db.`logs` FOR EACH "
     "ROW BEGIN DELETE FROM archive WHERE id = OLD.id; INSERT INTO x VALUES ('END'); END"},
    {"CREATE TRIGGER t BEFORE UPDATE ON x FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; ELSE SET "
     "NEW.b = 1; END IF",
     nullptr},
    {"DROP TRIGGER IF EXISTS shop.trg", nullptr},
    // Events.
    {"CREATE EVENT `purge` ON SCHEDULE EVERY 1 DAY DO DELETE FROM x", nullptr},
    {"CREATE OR REPLACE EVENT IF NOT EXISTS db.e ON SCHEDULE AT '2030-01-01 00:00:00' + INTERVAL 1 "
     "HOUR "
     "ON COMPLETION NOT PRESERVE DISABLE ON SLAVE COMMENT 'it''s' DO BEGIN UPDATE t SET a = 1; END",
     nullptr},
    {"CREATE EVENT e ON SCHEDULE EVERY 2 HOUR STARTS NOW() ENDS '2031-01-01' ENABLE DO CALL p()",
     nullptr},
    {"ALTER EVENT e ON SCHEDULE EVERY 5 MINUTE ON COMPLETION PRESERVE RENAME TO db.e2 DISABLE "
     "COMMENT 'c' "
     "DO SELECT 1",
     nullptr},
    {"ALTER EVENT e ENABLE", nullptr},
    {"ALTER EVENT e", nullptr},
    {"DROP EVENT IF EXISTS e", nullptr},
    // DROP.
    {"DROP TABLE IF EXISTS a, shop.b", nullptr},
    {"DROP TABLE `order items` CASCADE", "DROP TABLE `order items`"},
    {"drop temporary table t", "DROP TEMPORARY TABLE t"},
    {"DROP TABLE user, status", "DROP TABLE `user`, `status`"},
    {"DROP VIEW IF EXISTS v1, db.v2 RESTRICT", "DROP VIEW IF EXISTS v1, db.v2"},
    {"DROP INDEX idx orders", "DROP INDEX idx ON orders"},
    {"DROP INDEX `PRIMARY` ON shop.orders LOCK = NONE", "DROP INDEX `PRIMARY` ON shop.orders"},
    {"DROP SCHEMA IF EXISTS shop", "DROP DATABASE IF EXISTS shop"},
    {"DROP USER IF EXISTS 'a'@'%', b", "DROP USER IF EXISTS 'a'@'%', 'b'"},
    {"DROP SERVER IF EXISTS s", nullptr},
    {"DROP TABLESPACE ts ENGINE = InnoDB", nullptr},
    // ALTER TABLE.
    {"ALTER TABLE t ADD COLUMN c INT, DROP INDEX i", nullptr},
    {"ALTER TABLE t", nullptr},
    {"alter table db.t modify c bigint NOT NULL FIRST, change a b VARCHAR(20) AFTER c, add d INT "
     "after `b`",
     "ALTER TABLE db.t MODIFY COLUMN c BIGINT NOT NULL FIRST, CHANGE COLUMN a b VARCHAR(20) AFTER "
     "c, "
     "ADD COLUMN d INT AFTER b"},
    {"ALTER TABLE t ADD (x INT, y TEXT), DROP c, DROP COLUMN d, ADD KEY k (a, b), ADD UNIQUE u "
     "(a), "
     "ADD CONSTRAINT PRIMARY KEY (a), DROP PRIMARY KEY",
     "ALTER TABLE t ADD COLUMN x INT, ADD COLUMN y TEXT, DROP COLUMN c, DROP COLUMN d, ADD INDEX k "
     "(a, b), "
     "ADD UNIQUE INDEX u (a), ADD PRIMARY KEY (a), DROP PRIMARY KEY"},
    {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES p (id), DROP FOREIGN KEY fk, "
     "RENAME TO u, "
     "RENAME COLUMN a TO b, ALTER COLUMN c SET DEFAULT 5, ALTER d DROP DEFAULT, DROP KEY k",
     "ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES p (id), DROP FOREIGN KEY fk, "
     "RENAME TO u, "
     "RENAME COLUMN a TO b, ALTER COLUMN c SET DEFAULT 5, ALTER COLUMN d DROP DEFAULT, DROP INDEX "
     "k"},
    {"ALTER TABLE t RENAME db.u", "ALTER TABLE t RENAME TO db.u"},
    // Administrative statements.
    {"TRUNCATE t", "TRUNCATE TABLE t"},
    {"TRUNCATE TABLE db.t", nullptr},
    {"RENAME TABLE a TO b, db.c TO db.d", nullptr},
    {"ANALYZE NO_WRITE_TO_BINLOG TABLE a, db.b", "ANALYZE TABLE a, db.b"},
    {"OPTIMIZE TABLE t", nullptr},
    {"REPAIR TABLE t", nullptr},
    {"CHECK TABLE a, b QUICK CHANGED", nullptr},
    {"CHECKSUM TABLE t EXTENDED", nullptr},
    {"LOCK TABLES t1 READ, t2 WRITE, db.t3 READ LOCAL, t4 LOW_PRIORITY WRITE", nullptr},
    {"UNLOCK TABLES", nullptr},
    {"LOAD DATA LOCAL INFILE 'f.csv' REPLACE INTO TABLE t CHARACTER SET utf8 FIELDS TERMINATED BY "
     "',' "
     "ENCLOSED BY '\"' ESCAPED BY '\\\\' LINES STARTING BY '>' TERMINATED BY '\\n' IGNORE 1 LINES "
     "(a, @b, `c d`) SET e = @b + 1",
     "LOAD DATA LOCAL INFILE 'f.csv' REPLACE INTO TABLE t CHARACTER SET utf8 FIELDS TERMINATED BY "
     "',' "
     "ENCLOSED BY '\"' ESCAPED BY '\\\\' LINES STARTING BY '>' TERMINATED BY '\n' IGNORE 1 LINES "
     "(a, @b, `c d`) SET e = @b + 1"},
    {"LOAD DATA INFILE 'x' INTO TABLE t", nullptr},
    {"LOAD INDEX INTO CACHE t1, t2 INDEX (i1, i2)",
     "LOAD INDEX INTO CACHE t1, t2 INDEX (i1), t2 INDEX (i2)"},
    {"CACHE INDEX t1, t2 KEY (i2) IN kc", "CACHE INDEX t1, t2 INDEX (i2) IN kc"},
    {"HANDLER t OPEN", nullptr},
    {"HANDLER t READ FIRST", nullptr},
    {"HANDLER t READ idx next WHERE a > 1 LIMIT 5", "HANDLER t READ idx NEXT WHERE a > 1 LIMIT 5"},
    {"HANDLER t CLOSE", nullptr},
    {"KILL 42", nullptr},
    {"KILL CONNECTION 7", "KILL 7"},
    {"kill query 18446744073709551615", "KILL QUERY 18446744073709551615"},
    {"FLUSH PRIVILEGES", nullptr},
    {"FLUSH LOCAL TABLES, LOGS, STATUS, HOSTS", "FLUSH LOGS, STATUS, HOSTS, TABLES"},
    {"FLUSH TABLES t1, db.t2 WITH READ LOCK", nullptr},
    {"FLUSH TABLES WITH READ LOCK", nullptr},
    {"RESET MASTER, SLAVE ALL, QUERY CACHE", nullptr},
    {"RESET SLAVE", nullptr},
    {"PURGE MASTER LOGS TO 'log.000010'", "PURGE BINARY LOGS TO 'log.000010'"},
    {"PURGE BINARY LOGS BEFORE '2030-01-01 00:00:00'", nullptr},
    {"BINLOG 'YmluYXJ5'", nullptr},
    {"CHANGE MASTER TO MASTER_HOST = 'h', MASTER_PORT = 3307, MASTER_USER = 'repl', "
     "MASTER_LOG_FILE = 'b.1', "
     "MASTER_LOG_POS = 4",
     nullptr},
    {"CHANGE MASTER TO MASTER_LOG_FILE='b.2'",
     "CHANGE MASTER TO MASTER_HOST = '', MASTER_PORT = 0, "
     "MASTER_LOG_FILE = 'b.2'"},
    {"STOP SLAVE", nullptr},
    {"STOP SLAVE IO_THREAD, SQL_THREAD", nullptr},
    {"START SLAVE SQL_THREAD", nullptr},
    {"DO 1, f(a + 1)", nullptr},
    {"HELP 'contents'", nullptr},
    {"INSTALL PLUGIN auth SONAME 'auth.so'", nullptr},
    {"UNINSTALL PLUGIN auth", nullptr},
    {"SHOW TABLES", nullptr},
    {"show full tables from db like 'a%'", "SHOW FULL TABLES FROM db LIKE 'a%'"},
    {"SHOW COLUMNS FROM t WHERE `Field` = 'a'", "SHOW COLUMNS FROM t WHERE Field = 'a'"},
    {"SHOW CREATE TABLE `order`", nullptr},
    {"SHOW GRANTS FOR 'u'@'h'", nullptr},
    {"SHOW INDEX FROM db.t", nullptr},
    {"SHOW STATUS LIKE 'Up%'", nullptr},
    {"DESC t", "DESCRIBE t"},
    {"describe db.t col", "DESCRIBE db.t col"},
    {"EXPLAIN SELECT a FROM t WHERE b = 'x'", nullptr},
    {"CREATE TABLESPACE ts ADD DATAFILE 'ts.ibd' ENGINE InnoDB",
     "CREATE TABLESPACE ts ADD DATAFILE 'ts.ibd' "
     "ENGINE = InnoDB"},
    {"ALTER TABLESPACE ts ADD DATAFILE 'f2'", nullptr},
    {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h', PORT 3306, USER 'u')",
     "CREATE SERVER s FOREIGN DATA WRAPPER 'mysql' OPTIONS (HOST 'h', PORT 3306, USER 'u')"},
    {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h')",
     "CREATE SERVER s FOREIGN DATA WRAPPER 'mysql' OPTIONS (HOST 'h')"},
    {"CREATE SERVER s FOREIGN DATA WRAPPER 'w' OPTIONS (USER 'u')", nullptr},
    {"ALTER SERVER s OPTIONS (USER 'v')", nullptr},
    {"ALTER SERVER s OPTIONS (HOST '')", nullptr},
    {"ALTER DATABASE shop CHARACTER SET = utf8mb4 COLLATE = utf8mb4_bin", nullptr},
    {"ALTER SCHEMA DEFAULT CHARSET latin1 READ ONLY = 1",
     "ALTER DATABASE CHARACTER SET = latin1 READ ONLY = 1"},
    {"ALTER DATABASE d READ ONLY = 0", "ALTER DATABASE d"},
    {"ALTER DATABASE READ ONLY = DEFAULT", "ALTER DATABASE"},
    {"ALTER INSTANCE ROTATE INNODB MASTER KEY", nullptr},
    {"ALTER LOGFILE GROUP lg ENGINE = NDB", nullptr},
    // Accounts and privileges.
    {"CREATE USER 'a', 'b'@'localhost' IDENTIFIED BY 'p''w'", nullptr},
    {"CREATE USER IF NOT EXISTS app@'%' IDENTIFIED BY 'x\\\\y', `o'k`@`h`",
     "CREATE USER IF NOT EXISTS 'app'@'%' IDENTIFIED BY 'x\\\\y', 'o''k'@'h'"},
    {"CREATE USER u IDENTIFIED BY ''", "CREATE USER 'u'"},
    {"ALTER USER IF EXISTS 'u'@'h' IDENTIFIED BY 'new'", nullptr},
    {"SET PASSWORD = 'pw'", nullptr},
    {"SET PASSWORD FOR 'u'@'h' = 'pw'", nullptr},
    {"RENAME USER 'a'@'h' TO 'b'", nullptr},
    {"GRANT SELECT, INSERT ON shop.* TO 'app'@'%' WITH GRANT OPTION", nullptr},
    {"grant all on *.* to root@localhost", "GRANT ALL PRIVILEGES ON *.* TO 'root'@'localhost'"},
    {"GRANT CREATE VIEW, SHOW VIEW, EXECUTE, SUPER, FILE ON TABLE db.t TO u, v@h",
     "GRANT CREATE VIEW, SHOW VIEW, EXECUTE, SUPER, FILE ON db.t TO 'u'@'', 'v'@'h'"},
    {"REVOKE ALL PRIVILEGES ON t FROM 'u'@'%'", nullptr},
    {"REVOKE DROP, REFERENCES, TRIGGER ON `my db`.* FROM x",
     "REVOKE DROP, REFERENCES, TRIGGER ON `my db`.* FROM 'x'@''"},
};

// Each row must give the expected text, that text must parse to an equal tree, and the second tree
// must render to the same text. After the rows, the test checks that each StatementKind up to
// kLoadIndexIntoCache is accounted for, so a new kind in that range fails here until it gets a row
// or an entry in the list below.
TEST(RoundTripDdlTest, RenderingParsesBackToTheSameTree) {
  // Gathers the kinds the rows produce. Inserting a kind twice changes nothing, so many rows may
  // share one.
  std::set<StatementKind> covered;
  for (const Case& c : kCases) {
    // One test body runs the whole table, so a failure needs the statement text to tell which row
    // it belongs to.
    SCOPED_TRACE(c.sql);
    auto first = ParseSQL(c.sql);
    // A failed ASSERT returns from the test, so later rows and the coverage check don't run. It
    // has to come before the first use of *first, which is valid only with a value. The streamed
    // error() is evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // The kind is taken from the tree, not stated in the row, so a row counts for what the parser
    // builds from it. The SHOW GRANTS row, for example, doesn't cover kShowGrants.
    covered.insert((*first)->kind());
    // The head of a routine is rebuilt while its body keeps its source text. In the CREATE OR
    // REPLACE PROCEDURE row, db.p becomes `db`.`p` and DECIMAL(8, 2) becomes DECIMAL(8,2), but the
    // lower-case begin, the line breaks and the comment in the body all stay.
    std::string rendered = (*first)->String();
    // Both branches are C strings, and comparing them with a std::string compares characters, not
    // addresses. This is the one check against text written by hand; the later ones compare the
    // parser's results only with each other.
    EXPECT_EQ(rendered, c.rendered ? c.rendered : c.sql);
    // The second parse meets spellings the source didn't have. A bare user, date or status comes
    // out back-quoted and must lead to the same name again; a grantee written u comes out as
    // 'u'@'' and must lead to the same account.
    auto second = ParseSQL(rendered);
    // The message includes the rendering because the trace shows only the source text, and here it
    // is the rendered text that failed to parse.
    ASSERT_TRUE(second.has_value()) << rendered << ": " << second.error().message();
    // This finds what equal text hides. If the tree kept a field that String() leaves out, the
    // first tree would hold it and the second, parsed from text without it, would not, though both
    // render alike. KILL CONNECTION 7 renders as KILL 7, so the two forms must build the same
    // tree. A new node field is guarded here only once Dump writes it.
    EXPECT_EQ(Dump(**first), Dump(**second));
    // Rendering must settle after one pass. FLUSH LOCAL TABLES, LOGS, STATUS, HOSTS is reordered
    // to FLUSH LOGS, STATUS, HOSTS, TABLES, and that text has to render as itself.
    EXPECT_EQ((*second)->String(), rendered);
  }
  // Every kind the parser builds is in one of the round-trip tables: the
  // kinds of roundtrip_test.cpp, this table, and three kinds no statement
  // text builds (SHOW gives ShowStatement; ALTER PROCEDURE/FUNCTION their
  // own nodes).
  using K = StatementKind;
  // These entries are made by hand, and nothing here checks that roundtrip_test.cpp still has a
  // row for each. Adding the first row of a kind there, or removing the last one, calls for the
  // same change in this list. The three kinds that no text builds are kAlterRoutine,
  // kShowCreateView and kShowGrants.
  for (K k : {K::kSelect, K::kInsert, K::kReplace, K::kUpdate, K::kDelete, K::kSet, K::kPrepare,
              K::kExecute, K::kDeallocate, K::kBegin, K::kCommit, K::kRollback,
              K::kRollbackToSavepoint, K::kSavepoint, K::kReleaseSavepoint, K::kAlterRoutine,
              K::kShowCreateView, K::kShowGrants}) {
    // Sharing the set with the rows lets the loop below treat all kinds alike, without exceptions.
    covered.insert(k);
  }
  // Walks the enum by value, which relies on enumerators that run from 0 without gaps. The bound
  // is inclusive. A kind placed before kLoadIndexIntoCache is checked without further changes; one
  // placed after it is checked only once the bound moves.
  for (size_t i = 0; i <= static_cast<size_t>(K::kLoadIndexIntoCache); ++i) {
    // An EXPECT rather than an ASSERT, so one run names all the kinds that are missing.
    EXPECT_TRUE(covered.contains(static_cast<K>(i))) << StatementKindName(static_cast<K>(i));
  }
}

}  // namespace
}  // namespace brenvik::sql::parser
