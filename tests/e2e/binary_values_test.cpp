// Bytes written as hexadecimal literals reach the table as exactly those
// bytes and come back unchanged, NUL and 0xff bytes included, before and
// after a restart.
#include <gtest/gtest.h>

#include "e2e/e2e_test_util.h"
#include "e2e/test_server.h"

namespace brenvik::e2e {
namespace {

class BinaryValuesTest : public ServerTest {};

TEST_F(BinaryValuesTest, HexLiteralsStoreTheirBytes) {
  ASSERT_OK_AND_ASSIGN(Connection conn, server_->Connect());
  ASSERT_OK(conn.Execute("CREATE DATABASE bv"));
  ASSERT_OK(conn.Execute("USE bv"));
  ASSERT_OK(conn.Execute("CREATE TABLE b (id INT PRIMARY KEY, v VARBINARY(10), w BLOB)"));
  ASSERT_OK(conn.Execute(
      "INSERT INTO b VALUES (1, X'ff00', 0x00ff41), (2, x'', b'1000000011111111'), (3, 0x7, NULL)"));
  const std::vector<Row> want = {
      {"1", std::string("\xff\x00", 2), std::string("\x00\xff\x41", 3)},
      {"2", "", std::string("\x80\xff", 2)},
      {"3", std::string("\x07", 1), std::nullopt},
  };
  ASSERT_OK_AND_ASSIGN(auto before, conn.Query("SELECT id, v, w FROM b ORDER BY id"));
  EXPECT_EQ(before.rows, want);
  ASSERT_OK_AND_ASSIGN(auto match, conn.Query("SELECT id FROM b WHERE v = X'ff00'"));
  EXPECT_EQ(match.rows, (std::vector<Row>{{"1"}}));

  ASSERT_OK(server_->Restart());
  ASSERT_OK_AND_ASSIGN(Connection again, server_->Connect("root", std::nullopt, "bv"));
  ASSERT_OK_AND_ASSIGN(auto after, again.Query("SELECT id, v, w FROM b ORDER BY id"));
  EXPECT_EQ(after.rows, want);
}

}  // namespace
}  // namespace brenvik::e2e
