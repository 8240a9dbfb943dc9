// What a start asks of the binary log about a statement that set files
// aside: is its query event there, after the position noted before its
// append, in its database?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binlog/binlog_format.h"
#include "binlog/binlog_manager.h"
#include "binlog/query_search.h"
#include "binlog/binlog_test_util.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using testing::TempDirTest;

std::string Events(const std::vector<std::string>& queries) {
  std::string out;
  for (const std::string& q : queries) {
    AppendEncodedEvent(BinlogEvent{1700000000, BinlogEventType::kQuery, 1, q}, &out);
  }
  return out;
}

class QuerySearchTest : public TempDirTest {
 protected:
  void WriteLog(uint64_t number, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomic(Path(GenerateFileName(number)), bytes).ok());
  }
  bool Holds(uint64_t file, uint64_t offset, std::string_view db, std::string_view text) {
    common::Result<bool> found = HoldsQueryFrom(dir_, file, offset, db, text);
    EXPECT_TRUE(found.has_value());
    return found.value_or(false);
  }
};

TEST_F(QuerySearchTest, FindsTheStatementAfterItsPositionInItsDatabase) {
  const std::string head = Events({"USE `d`", "CREATE TABLE t (a INT)", "DROP TABLE t"});
  const std::string tail = Events({"USE `e`", "DROP TABLE u", "USE `we``ird`", "DROP TABLE v"});
  WriteLog(1, head + tail);
  struct Case {
    uint64_t offset;
    const char* db;
    const char* text;
    bool found;
  };
  const std::vector<Case> cases = {
      {0, "d", "DROP TABLE t", true},
      {head.size(), "d", "DROP TABLE t", false},  // only before the position
      {0, "e", "DROP TABLE t", false},            // written in another database
      {0, "", "DROP TABLE t", true},              // no current database: any
      {head.size(), "e", "DROP TABLE u", true},
      {0, "d", "DROP TABLE u", false},
      {0, "we`ird", "DROP TABLE v", true},
      {0, "d", "DROP TABLE", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Holds(1, k.offset, k.db, k.text), k.found)
        << k.offset << " " << k.db << " " << k.text;
  }
  // A later file (the unit went past a rotation) counts, with the USE of
  // its own; a missing directory holds nothing.
  WriteLog(2, Events({"USE `d`", "TRUNCATE TABLE t"}));
  EXPECT_TRUE(Holds(1, head.size() + tail.size(), "d", "TRUNCATE TABLE t"));
  EXPECT_FALSE(Holds(3, 0, "d", "TRUNCATE TABLE t"));
  EXPECT_FALSE(Holds(1, 0, "d", "DROP DATABASE d"));
  common::Result<bool> none = HoldsQueryFrom(Path("missing"), 1, 0, "d", "DROP TABLE t");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

TEST_F(QuerySearchTest, AnEventCutShortOrZerosAtTheEndAreNotTheStatement) {
  const std::string whole = Events({"USE `d`", "DROP TABLE t"});
  WriteLog(1, whole.substr(0, whole.size() - 1));
  EXPECT_FALSE(Holds(1, 0, "d", "DROP TABLE t"));
  WriteLog(1, Events({"USE `d`"}) + std::string(4096, '\0'));
  EXPECT_FALSE(Holds(1, 0, "d", ""));
  WriteLog(1, whole + std::string(64, '\0'));
  EXPECT_TRUE(Holds(1, 0, "d", "DROP TABLE t"));
}

}  // namespace
}  // namespace brenvik::binlog
