// The routing table: which statement goes where, decided on the masked,
// upper-cased copy of the statement.
#include "server/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "introspection/sql_scan.h"

namespace brenvik::server {
namespace {

using introspection::MaskForRouting;

// Holds the statement as a client would send it, unmasked, because the loops below mask it
// themselves; a row therefore covers the mask and the router together.
struct RouteCase {
  std::string statement;
  Route route;
};

// Rows that share a beginning pin down how far the router must read. LOCK TABLES and LOCK TABLE
// give kLockTables while LOCK TABLESPACE goes to kExecute, so the match needs the end of the word.
// RESET and START are likewise settled by what follows them: RESET MASTER is kReplication, RESET
// QUERY CACHE is kUnsupported.
TEST(RouteStatementTest, EveryRowOfTheTable) {
  // The two HELP rows depend on blanks at the end of the mask: HELP 'select' becomes HELP and nine
  // blanks, one for the space and eight for the quoted word, while a bare HELP has none. Trimming
  // the mask before routing would make both rows look the same. In the DEFINER rows a quoted
  // account turns into blanks around the @, but CURRENT_USER stays a word; the router has to get
  // past both forms to tell PROCEDURE and FUNCTION from TRIGGER.
  const std::vector<RouteCase> cases = {
      {"set names utf8", Route::kSet},
      {"SET @a = 1", Route::kSet},
      {"use shop", Route::kUse},
      {"CREATE DATABASE d", Route::kExecute},
      {"create schema d", Route::kExecute},
      {"create table t (a int)", Route::kExecute},
      {"CREATE OR REPLACE VIEW v AS SELECT 1", Route::kExecute},
      {"CREATE FUNCTION f() RETURNS INT RETURN 1", Route::kCreateRoutine},
      {"create or replace procedure p() select 1", Route::kCreateRoutine},
      // DEFINER = account before the word, as a dump writes it.
      {"CREATE DEFINER=`root`@`%` PROCEDURE p() SELECT 1", Route::kCreateRoutine},
      {"CREATE DEFINER = 'u' @ 'h' FUNCTION f() RETURNS INT RETURN 1", Route::kCreateRoutine},
      {"CREATE DEFINER=CURRENT_USER TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = 1",
       Route::kExecute},
      {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = 1", Route::kExecute},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1", Route::kExecute},
      {"CREATE USER u IDENTIFIED BY 'p'", Route::kExecute},
      {"CREATE UNIQUE INDEX i ON t (a)", Route::kExecute},
      // CREATE TABLE comes first and takes CREATE TABLESPACE.
      {"CREATE TABLESPACE ts ADD DATAFILE 'x'", Route::kExecute},
      {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (HOST 'h')", Route::kUnsupported},
      {"DROP DATABASE d", Route::kExecute},
      {"DROP TABLE IF EXISTS t", Route::kExecute},
      {"DROP USER u", Route::kExecute},
      {"DROP SERVER s", Route::kUnsupported},
      {"ALTER TABLE t ADD COLUMN b INT", Route::kExecute},
      {"ALTER SERVER s OPTIONS (USER 'x')", Route::kUnsupported},
      {"RENAME TABLE a TO b", Route::kExecute},
      {"RENAME USER a TO b", Route::kExecute},
      {"TRUNCATE TABLE t", Route::kExecute},
      {"REPLACE INTO t VALUES (1)", Route::kExecute},
      {"insert into t values (1)", Route::kExecute},
      {"DELETE FROM t", Route::kExecute},
      {"UPDATE t SET a = 1", Route::kExecute},
      {"GRANT SELECT ON *.* TO u", Route::kExecute},
      {"REVOKE SELECT ON *.* FROM u", Route::kExecute},
      {"KILL 17", Route::kKill},
      {"kill query 17", Route::kKill},
      {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t", Route::kNotAllowed},
      {"FLUSH PRIVILEGES", Route::kFlush},
      {"RESET QUERY CACHE", Route::kUnsupported},
      {"RESET MASTER", Route::kReplication},
      {"RESET SLAVE ALL", Route::kReplication},
      {"PURGE BINARY LOGS TO 'x'", Route::kPurgeBinaryLogs},
      {"LOCK TABLES t WRITE", Route::kLockTables},
      {"lock table t read", Route::kLockTables},
      {"LOCK TABLESPACE", Route::kExecute},
      {"UNLOCK TABLES", Route::kUnlockTables},
      {"UNLOCK TABLE", Route::kUnlockTables},
      {"SAVEPOINT s", Route::kSavepoint},
      {"RELEASE SAVEPOINT s", Route::kReleaseSavepoint},
      {"ANALYZE TABLE t", Route::kAnalyzeTable},
      {"OPTIMIZE TABLE t", Route::kOptimizeTable},
      {"REPAIR TABLE t", Route::kRepairTable},
      {"CHECKSUM TABLE t", Route::kChecksumTable},
      {"CHECK TABLE t", Route::kCheckTable},
      {"DO 1", Route::kExecute},
      {"DO(1)", Route::kExecute},
      {"HELP 'select'", Route::kHelp},
      {"HELP", Route::kExecute},
      {"HANDLER t OPEN", Route::kUnsupported},
      {"INSTALL PLUGIN p SONAME 'x.so'", Route::kUnsupported},
      {"UNINSTALL PLUGIN p", Route::kUnsupported},
      {"BINLOG 'AAAA'", Route::kReplication},
      {"CACHE INDEX t IN hot_cache", Route::kCacheIndex},
      {"LOAD INDEX INTO CACHE t", Route::kLoadIndexIntoCache},
      {"CHANGE MASTER TO MASTER_HOST='h'", Route::kReplication},
      {"START SLAVE", Route::kReplication},
      {"STOP SLAVE", Route::kReplication},
      {"START REPLICA", Route::kReplication},
      {"START TRANSACTION READ ONLY", Route::kBegin},
      {"BEGIN WORK", Route::kBegin},
      {"COMMIT", Route::kCommit},
      {"ROLLBACK TO SAVEPOINT s", Route::kRollback},
      {"ROLLBACK", Route::kRollback},
      {"WITH x AS (SELECT 1) SELECT * FROM x", Route::kExecute},
      {"(SELECT 1)", Route::kExecute},
      {"SELECT * FROM t", Route::kExecute},
  };
  for (const RouteCase& c : cases) {
    // Masking first also folds case, so "use shop" arrives as "USE SHOP" and the router needs only
    // upper-case spellings.
    RouteDecision d = RouteStatement(MaskForRouting(c.statement));
    // Names are compared instead of enum values so that a failure prints readable routes; two
    // routes with one name would pass as equal here. EXPECT lets the loop go on, so one run
    // reports each wrong row.
    EXPECT_EQ(RouteName(d.route), RouteName(c.route)) << c.statement;
  }
}

// DESC counts as introspection only with something after it: "desc t" is kShowColumns, a bare DESC
// falls to kExecute. SHOW CREATE TABLE has to be caught by its first word, before the CREATE
// behind it can matter.
TEST(RouteStatementTest, IntrospectionComesFirst) {
  const std::vector<RouteCase> cases = {
      {"SHOW TABLES", Route::kShow},       {"show create table t", Route::kShow},
      {"DESCRIBE t", Route::kShowColumns}, {"desc t", Route::kShowColumns},
      {"DESC", Route::kExecute},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(RouteName(RouteStatement(MaskForRouting(c.statement)).route), RouteName(c.route))
        << c.statement;
  }
}

// Some rows keep a deciding word in the mask, so blanking alone does not settle them. create_time
// becomes CREATE_TIME, and the GRANT row still has CREATE as its second word; both need the router
// to look at the start of the statement and not search through it.
TEST(RouteStatementTest, LiteralsNamesAndCommentsNeverDecide) {
  // Other rows rest on the mask: the quoted name kill leaves six blanks before the 1, and the
  // comment ahead of CREATE FUNCTION drops out, so CREATE comes first.
  const std::vector<RouteCase> cases = {
      {"SELECT * FROM t WHERE note = 'create table'", Route::kExecute},
      {"UPDATE t SET note = 'create table x'", Route::kExecute},
      {"INSERT INTO t VALUES ('create')", Route::kExecute},
      {"SELECT create_time FROM t", Route::kExecute},
      {"-- set up\nCREATE FUNCTION f() RETURNS INT RETURN 1", Route::kCreateRoutine},
      {"/* kill */ SELECT 1", Route::kExecute},
      {"`kill` 1", Route::kExecute},
      {"SELECT 'INFORMATION_SCHEMA'", Route::kExecute},
      {"SELECT 1 -- FROM INFORMATION_SCHEMA.TABLES", Route::kExecute},
      // The privilege CREATE in a GRANT does not make it a CREATE statement.
      {"GRANT CREATE TABLESPACE ON *.* TO u", Route::kExecute},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(RouteName(RouteStatement(MaskForRouting(c.statement)).route), RouteName(c.route))
        << c.statement;
  }
}

// Whether a SELECT reads information_schema is decided on its syntax tree:
// the router passes every SELECT on, whatever words its text holds.
TEST(RouteStatementTest, SelectsOnInformationSchemaAreExecuted) {
  // The inputs vary the spacing around the dot and put the schema's name inside a longer column
  // name, which a plain text search would confuse; one answer is expected for all four.
  for (const char* statement :
       {"SELECT * FROM information_schema.tables WHERE table_schema = 'db'",
        "SELECT information_schema_flag FROM t", "SELECT * FROM information_schema . tables",
        "SELECT VERSION(), x FROM information_schema . tables"}) {
    EXPECT_EQ(RouteName(RouteStatement(MaskForRouting(statement)).route),
              RouteName(Route::kExecute))
        << statement;
  }
}

}  // namespace
}  // namespace brenvik::server
