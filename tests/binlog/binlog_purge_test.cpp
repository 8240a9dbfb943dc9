/*
 * Checks purging binlog files up to a named target and parsing the datetime text a purge can be
 * given. The purge test fills a fresh temporary directory with one-byte files and look-alike
 * names, then compares the numbers ListBinlogFiles returns before and after PurgeBinlogTo. Its
 * purges run in sequence on one directory, so each expectation starts from what the previous purge
 * left. The datetime test touches no files.
 */
#include "binlog/binlog_purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "binlog/binlog_format.h"
#include "binlog_test_util.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

class BinlogPurgeFilesTest : public testing::TempDirTest {
 protected:
  void Make(std::string_view name) { std::ofstream(Path(name)) << "x"; }
  // A failed listing is recorded as a test failure and gives an empty vector, so callers can
  // compare the result without a check of their own.
  std::vector<uint64_t> Numbers() {
    auto files = ListBinlogFiles(dir_);
    EXPECT_TRUE(files.has_value());
    std::vector<uint64_t> out;
    if (files.has_value()) {
      for (const BinlogFileInfo& f : *files) out.push_back(f.number);
    }
    return out;
  }
};

// Only the log's own names count: a purge never touches anything else in
// the directory, and numbers with gaps keep their order.
TEST_F(BinlogPurgeFilesTest, OnlyTheLogsOwnFilesAreListedAndRemoved) {
  for (uint64_t n : {3, 5, 6, 9, 100000000}) Make(GenerateFileName(n));
  for (const char* other :
       {"brenvik1.bin", "brenvik00000002.bin.tmp", "notes.txt", "brenvik0000004.bin"}) {
    Make(other);
  }
  ASSERT_EQ(::mkdir(Path(GenerateFileName(1)).c_str(), 0755), 0);  // a directory of that name
  EXPECT_EQ(Numbers(), (std::vector<uint64_t>{3, 5, 6, 9, 100000000}));

  // A refused target must remove nothing: the next purge still finds 3 and 5 to count.
  auto missing = PurgeBinlogTo(dir_, "brenvik1.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), common::ErrorKind::kLogNotInIndex);
  EXPECT_EQ(missing.error().message(), "Target log not found in binlog index");

  auto to6 = PurgeBinlogTo(dir_, GenerateFileName(6));
  ASSERT_TRUE(to6.has_value());
  // 3 and 5 lie below the target; the target 6 itself stays.
  EXPECT_EQ(to6->removed, 2u);
  EXPECT_EQ(to6->kept_for_recovery, 0u);
  EXPECT_EQ(Numbers(), (std::vector<uint64_t>{6, 9, 100000000}));
  // Up to the newest: the two recovery reads stay.
  auto all = PurgeBinlogTo(dir_, GenerateFileName(100000000));
  ASSERT_TRUE(all.has_value());
  // 6 and 9 lie below the target, but 9 is the file just before the newest, so only 6 goes.
  EXPECT_EQ(all->removed, 1u);
  EXPECT_EQ(all->kept_for_recovery, 1u);
  EXPECT_EQ(Numbers(), (std::vector<uint64_t>{9, 100000000}));
  for (const char* other :
       {"brenvik1.bin", "brenvik00000002.bin.tmp", "notes.txt", "brenvik0000004.bin"}) {
    EXPECT_TRUE(platform::Exists(Path(other))) << other;
  }
  EXPECT_TRUE(platform::Exists(Path(GenerateFileName(1))));
}

TEST(PurgeDatetimeTest, ReadsTheDatetimeFormsAndRefusesTheRest) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  // -1 lets mktime decide on daylight saving, so the base is midnight in local time.
  tm.tm_isdst = -1;
  const int64_t midnight = static_cast<int64_t>(std::mktime(&tm));
  struct Case {
    const char* text;
    int64_t offset;
  };
  for (const Case& c : {Case{"2024-02-29", 0}, Case{"2024-2-29 00:00", 0},
                        Case{"2024-02-29 03:04", 3 * 3600 + 4 * 60},
                        Case{"2024-02-29 03:04:05", 3 * 3600 + 4 * 60 + 5},
                        Case{"2024-02-29T23:59:59.999999", 86399}}) {
    // The fraction is dropped, not rounded: 23:59:59.999999 gives 23 * 3600 + 59 * 60 + 59 =
    // 86399.
    std::optional<int64_t> got = ParsePurgeDatetime(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got - midnight, c.offset) << c.text;
  }
  for (const char* bad :
       {"", "2024", "2024-02", "2023-02-29", "2024-04-31", "2024-00-10", "2024-02-29 24:00",
        "2024-02-29 12:60", "2024-02-29 12:00:61", "2024-02-29 12", "2024-02-29 12:00:00.",
        " 2024-02-29", "2024-02-29 ", "24-02-29", "2024/02/29", "tomorrow"}) {
    EXPECT_FALSE(ParsePurgeDatetime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace brenvik::binlog
