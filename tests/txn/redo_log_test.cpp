#include "storage/txn/redo_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::storage::txn {
namespace {

std::string Shown(const RedoRecord& r) {
  std::string out;
  for (const RedoRecord::Table& t : r.tables) {
    out += t.db + "." + t.table + "@" + std::to_string(t.last_at) + "-" +
           std::to_string(t.last_end) + " ";
  }
  for (const RedoRecord::Change& c : r.changes) {
    out += std::to_string(c.table) + (c.write ? ":w" : ":d") + std::to_string(c.row_id) +
           (c.write ? "=" + c.payload : "") + " ";
  }
  return out;
}

// The images come back as recorded: in order, each table once with its
// last append, deletes without a payload.
TEST(RedoLogTest, EncodesChangesInOrderWithEachTablesLastAppend) {
  RedoLog log;
  EXPECT_FALSE(log.complete());
  const std::vector<RedoLog::Op> first = {{true, 1, "img1"}, {false, 2, {}}};
  const std::string binary("a\0b", 3);
  const std::vector<RedoLog::Op> second = {{true, 7, binary}};
  const std::vector<RedoLog::Op> third = {{true, 1, "img1b"}};
  log.AddAppend("d", "t", 100, 150, first);
  log.AddAppend("d", "u", 0, 40, second);
  log.AddAppend("d", "t", 150, 180, third);
  ASSERT_TRUE(log.complete());
  auto decoded = DecodeRedo(log.Encode());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().ToString();
  EXPECT_EQ(Shown(*decoded),
            "d.t@150-180 d.u@0-40 0:w1=img1 0:d2 1:w7=" + binary + " 0:w1=img1b ");
}

// A log that passes its bound, or is abandoned, describes nothing.
TEST(RedoLogTest, GivesUpPastItsBoundOrWhenAbandoned) {
  RedoLog big;
  const std::string image(64 * 1024, 'x');
  const std::vector<RedoLog::Op> op = {{true, 1, image}};
  for (int i = 0; i < 15; ++i) big.AddAppend("d", "t", 0, 10, op);
  EXPECT_TRUE(big.complete());
  for (int i = 0; i < 2; ++i) big.AddAppend("d", "t", 0, 10, op);
  EXPECT_FALSE(big.complete());
  big.AddAppend("d", "t", 0, 10, std::vector<RedoLog::Op>{{false, 2, {}}});
  EXPECT_FALSE(big.complete());

  RedoLog undone;
  undone.AddAppend("d", "t", 0, 10, op);
  undone.Abandon();
  EXPECT_FALSE(undone.complete());
}

// Any damage is found: every flipped byte fails the checksum, and every
// cut fails to decode.
TEST(RedoLogTest, DecodeFindsEveryFlippedByteAndEveryCut) {
  RedoLog log;
  log.AddAppend("db", "tab", 5, 9, std::vector<RedoLog::Op>{{true, 3, "row"}, {false, 4, {}}});
  const std::string good = log.Encode();
  ASSERT_TRUE(DecodeRedo(good).has_value());
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(DecodeRedo(bad).has_value()) << "byte " << i;
    EXPECT_FALSE(DecodeRedo(good.substr(0, i)).has_value()) << "cut at " << i;
  }
}

}  // namespace
}  // namespace brenvik::storage::txn
