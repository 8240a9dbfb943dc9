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
      {"SELECT 0x0123456789abcdef0123", true},
      {"SELECT 0x0123456789abcdef012", false},
      {"SELECT 0X0123456789abcdef0123", false},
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
