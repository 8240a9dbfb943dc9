// An append-only file that keeps written zeros ahead of its end: appends
// land in place, the zeros stay out of the file's bytes, and a cut or a
// trim leaves the file on disk exactly its bytes.
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <string>

#include "platform/fs.h"

namespace brenvik::platform {
namespace {

class AppendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brenvik-append-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = JoinPath(dir_, "f");
  }
  void TearDown() override { (void)RemoveAll(dir_); }

  std::string OnDisk() const { return ReadFile(path_).value_or("<unreadable>"); }

  std::string dir_;
  std::string path_;
};

TEST_F(AppendFileTest, AppendsGoInPlaceAheadOfTheZerosAndNeverPastThem) {
  auto file = AppendFile::Open(path_);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Append("before").ok());  // written before the zeros are kept
  ASSERT_TRUE(file->KeepZerosAhead(64).ok());
  std::string expected = "before";
  // Appends that fit, that end exactly on the chunk, and that pass it by
  // more than one chunk.
  for (const std::string& part : {std::string("ab"), std::string(56, 'c'), std::string(150, 'd'),
                                  std::string(1, 'e')}) {
    SCOPED_TRACE(part.size());
    ASSERT_TRUE(file->Append(part).ok());
    expected += part;
    EXPECT_EQ(file->size(), expected.size());
    EXPECT_GE(file->length_on_disk(), file->size());
    EXPECT_EQ(file->length_on_disk() % 64, 0u);
    const std::string disk = OnDisk();
    ASSERT_EQ(disk.size(), file->length_on_disk());
    EXPECT_EQ(disk.substr(0, expected.size()), expected);
    EXPECT_EQ(disk.find_first_not_of('\0', expected.size()), std::string::npos)
        << "the file holds something other than zeros past its end";
    // Reads stop at the file's bytes, not at the zeros.
    auto read = file->ReadAt(0, disk.size() + 10);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
    auto past = file->ReadAt(expected.size() + 3, 5);
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(*past, "");
  }
}

TEST_F(AppendFileTest, ACutOrATrimLeavesTheFileItsBytesAndLaterAppendsFollowThem) {
  struct Case {
    const char* what;
    bool trim;  // TrimZerosAhead, else Truncate to a shorter size
  };
  for (const Case& c : {Case{"trim", true}, Case{"cut", false}}) {
    SCOPED_TRACE(c.what);
    (void)RemoveAll(path_);
    auto file = AppendFile::Open(path_);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->KeepZerosAhead(4096).ok());
    ASSERT_TRUE(file->Append("0123456789").ok());
    ASSERT_EQ(OnDisk().size(), 4096u);
    std::string expected = "0123456789";
    if (c.trim) {
      ASSERT_TRUE(file->TrimZerosAhead().ok());
    } else {
      ASSERT_TRUE(file->Truncate(4).ok());
      expected = "0123";
    }
    EXPECT_EQ(OnDisk(), expected);
    EXPECT_EQ(file->length_on_disk(), expected.size());
    ASSERT_TRUE(file->Append("xy").ok());
    expected += "xy";
    EXPECT_EQ(OnDisk().substr(0, expected.size()), expected);
    EXPECT_EQ(OnDisk().size(), 4096u);
    // A reopened file sees its bytes and the zeros (its reader finds the end).
    auto again = AppendFile::Open(path_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 4096u);
  }
}

// A disk without room for the zeros still takes an append that fits: the
// file's size limit stands in for a full disk.
TEST_F(AppendFileTest, AnAppendThatFitsGoesInWhenTheZerosDoNot) {
  constexpr uint64_t kChunk = 64 << 10;
  constexpr rlim_t kLimit = kChunk + 100;
  auto file = AppendFile::Open(path_);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->KeepZerosAhead(kChunk).ok());
  const std::string first(kChunk - 36, 'a');
  ASSERT_TRUE(file->Append(first).ok());  // the zeros reach the chunk exactly

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool fits = file->Append(std::string(50, 'b')).ok();      // past the chunk, within the limit
  const bool too_big = file->Append(std::string(200, 'c')).ok();  // past the limit
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(fits) << "an append that fits failed for want of room for the zeros";
  EXPECT_FALSE(too_big);
  const std::string expected = first + std::string(50, 'b');
  const std::string disk = OnDisk();
  ASSERT_GE(disk.size(), expected.size());
  EXPECT_EQ(disk.substr(0, expected.size()), expected);
  EXPECT_GE(file->length_on_disk(), expected.size());
  // What the failed append left is cut as after any failed append.
  ASSERT_TRUE(file->Truncate(expected.size()).ok());
  EXPECT_EQ(OnDisk(), expected);
}

}  // namespace
}  // namespace brenvik::platform
