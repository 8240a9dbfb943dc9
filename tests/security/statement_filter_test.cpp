#include "security/statement_filter.h"

#include <gtest/gtest.h>

namespace brenvik::security {
namespace {

TEST(StatementFilterTest, FlagsAndPasses) {
  struct Case {
    const char* text;
    bool flagged;
  } cases[] = {
      {"", false},
      {"SELECT * FROM t WHERE a = 1 OR 1 = 1", true},
      {"SELECT * FROM t WHERE a = 1 AND 2=2", true},
      {"SELECT * FROM t WHERE a = 1 OR b = 2", false},
      {"SELECT a FROM t UNION SELECT b FROM u WHERE c IN (SELECT c FROM v)", false},
      {"SELECT a FROM t UNION ALL SELECT a FROM t WHERE b IN (SELECT c FROM u)", true},
      {"SELECT SLEEP(3)", true},
      {"SELECT SLEEP(x)", false},
      // Literals of any length are data, however they are written.
      {"SELECT 0x0123456789abcdef0123", false},
      {"INSERT INTO t VALUES (0x00112233445566778899AABBCCDDEEFF00112233445566778899)", false},
      {"INSERT INTO t VALUES (X'00112233445566778899AABBCCDDEEFF0011223344')", false},
      {"SELECT 0b0101010101010101010101010101010101010101010101", false},
      {"SELECT B'0101010101010101010101010101010101010101'", false},
      // A literal's digits never pair up with the words around it.
      {"SELECT * FROM t WHERE a = 1 OR 0x31 = 0x31", false},
      {"SELECT * FROM t WHERE a = 1 OR 1 = 1 AND b = 0x00112233445566778899AA", true},
      // A word that merely holds 0x is no literal and stays as written.
      {"SELECT a0x1 FROM t WHERE a = 1 OR 1 = 1", true},
      // Back-quoted names are data too: a table or column name is never a call.
      {"CREATE TABLE `sp_log` (id INT)", false},
      {"CREATE TABLE t (`sleep` VARCHAR(20), KEY k (`sleep`(10)))", false},
      {"SELECT `a OR 1=1` FROM t", false},
      {"SELECT CHAR(65),CHAR(65),CHAR(65),CHAR(65),CHAR(65)", true},
      {"SELECT CHAR(65),CHAR(65),CHAR(65),CHAR(65)", false},
      {"SELECT sp_helper(1)", true},
      // Data inside literals and comments is never screened.
      {"INSERT INTO t VALUES ('Tom and 5=5')", false},
      {"INSERT INTO t VALUES ('0x0123456789abcdef0123456')", false},
      {"INSERT INTO t VALUES ('it''s OR 1=1')", false},
      {"SELECT 1 /* OR 1=1 */", false},
      {"SELECT 1 -- OR 1=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckForSQLInjection(c.text), c.flagged) << c.text;
  }
}

}  // namespace
}  // namespace brenvik::security
