// An append-only file that keeps written zeros ahead of its end: appends
// land in place, the zeros stay out of the file's bytes, and a cut or a
// trim leaves the file on disk exactly its bytes.
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace brenvik::platform
