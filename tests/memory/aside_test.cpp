// Files set aside by a statement waiting for its binary-log write: the
// record reads back as written, a unit finished or put back leaves the
// files where they belong, and a start settles what a crash left by what
// the log says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "persistence/temp_dir.h"
#include "platform/fs.h"
#include "storage/memory/aside.h"

namespace brenvik::storage::memory {
namespace {

namespace fs = std::filesystem;

TEST(AsideRecordTest, ReadsBackAsWrittenAndRefusesWhatIsNotOne) {
  AsideRecord record;
  record.moves = {"d/tables/t.dat", "d/tables/t.meta", "d2"};
  record.made = {"d/tables/t.meta"};
  std::optional<AsideRecord> plain = DecodeAsideRecord(EncodeAsideRecord(record));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->mark.has_value());
  EXPECT_EQ(plain->moves, record.moves);
  EXPECT_EQ(plain->made, record.made);

  // A text with line breaks and lengths of its own.
  record.mark = AsideMark{3, 4096, "d b", "DROP TABLE t\n-- 7 x\nmove 2\n"};
  std::optional<AsideRecord> marked = DecodeAsideRecord(EncodeAsideRecord(record));
  ASSERT_TRUE(marked.has_value());
  ASSERT_TRUE(marked->mark.has_value());
  EXPECT_EQ(marked->mark->log_file, 3u);
  EXPECT_EQ(marked->mark->log_offset, 4096);
  EXPECT_EQ(marked->mark->database, "d b");
  EXPECT_EQ(marked->mark->text, record.mark->text);
  EXPECT_EQ(marked->moves, record.moves);

  const std::string good = EncodeAsideRecord(record);
  for (const std::string& bad : {
           std::string(),
           std::string("aside 2\n"),
           good.substr(0, good.size() - 1),                // cut short
           std::string("aside 1\nmove 9\n../escape\n"),    // leaves the data directory
           std::string("aside 1\nmove 5\n/etc/\n"),        // absolute
           std::string("aside 1\nmove 4\na//b\n"),
           std::string("aside 1\nkeep 1\na\n"),            // unknown key
           std::string("aside 1\nlog 1 -5\ndb 0\n\ntext 1\nx\n"),
       }) {
    EXPECT_FALSE(DecodeAsideRecord(bad).has_value()) << bad;
  }
}

class AsideUnitTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const {
    return platform::JoinPath(dir_.path(), relative);
  }
  void Make(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    WriteBytes(Path(relative), bytes);
  }
  std::vector<std::string> Units() const {
    std::vector<std::string> out;
    const fs::path root = fs::path(dir_.path()) / kAsideDirName;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename());
    return out;
  }
  // A unit as a crash leaves it: its record and the files set aside.
  void LeaveUnit(const std::string& name, const AsideRecord& record,
                 const std::vector<std::string>& aside_bytes) {
    const std::string unit = platform::JoinPath(Path(std::string(kAsideDirName)), name);
    fs::create_directories(unit);
    WriteBytes(platform::JoinPath(unit, "record"), EncodeAsideRecord(record));
    for (size_t i = 0; i < aside_bytes.size(); ++i) {
      WriteBytes(platform::JoinPath(unit, std::to_string(i)), aside_bytes[i]);
    }
  }

  TempDir dir_;
};

TEST_F(AsideUnitTest, APutBackReturnsTheFilesAndAFinishRemovesThem) {
  Make("d/tables/t.dat", "rows");
  Make("d/tables/t.meta", "old schema");
  Make("d2/tables/u.dat", "other rows");
  std::vector<std::string> steps;
  {
    AsideUnit unit(dir_.path());
    ASSERT_TRUE(unit.MoveAside({Path("d/tables/t.dat"), Path("d/tables/t.meta"),
                                Path("d/tables/t.idx"), Path("d2")})
                    .ok());
    EXPECT_FALSE(fs::exists(Path("d/tables/t.dat")));
    EXPECT_FALSE(fs::exists(Path("d2")));
    // What the statement makes in their place goes again.
    ASSERT_TRUE(unit.NoteMade({Path("d/tables/t.meta"), Path("d/tables/t.wal")}).ok());
    Make("d/tables/t.meta", "new schema");
    Make("d/tables/t.wal", "new log");
    unit.OnPutBack([&] { steps.push_back("first"); });
    unit.OnPutBack([&] { steps.push_back("second"); });
    unit.OnFinish([&] { steps.push_back("finish"); });
    ASSERT_TRUE(unit.Mark({1, 0, "d", "DROP TABLE t"}).ok());
    ASSERT_TRUE(unit.PutBack().ok());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(ReadBytes(Path("d/tables/t.dat")), "rows");
  EXPECT_EQ(ReadBytes(Path("d/tables/t.meta")), "old schema");
  EXPECT_FALSE(fs::exists(Path("d/tables/t.wal")));
  EXPECT_FALSE(fs::exists(Path("d/tables/t.idx")));
  EXPECT_EQ(ReadBytes(Path("d2/tables/u.dat")), "other rows");
  EXPECT_TRUE(Units().empty());

  steps.clear();
  {
    AsideUnit unit(dir_.path());
    ASSERT_TRUE(unit.MoveAside({Path("d/tables/t.dat"), Path("d/tables/t.meta")}).ok());
    unit.OnPutBack([&] { steps.push_back("put back"); });
    unit.OnFinish([&] { steps.push_back("finish"); });
    unit.Finish();
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"finish"}));
  EXPECT_FALSE(fs::exists(Path("d/tables/t.dat")));
  EXPECT_FALSE(fs::exists(Path("d/tables/t.meta")));
  EXPECT_TRUE(Units().empty());

  // One left unsettled (a statement that failed before it reached the
  // log) is put back.
  Make("d/tables/t.dat", "again");
  {
    AsideUnit unit(dir_.path());
    ASSERT_TRUE(unit.MoveAside({Path("d/tables/t.dat")}).ok());
  }
  EXPECT_EQ(ReadBytes(Path("d/tables/t.dat")), "again");
  EXPECT_TRUE(Units().empty());
}

TEST_F(AsideUnitTest, AStartDecidesEachUnitByTheLog) {
  struct Case {
    const char* name;
    bool marked;
    std::optional<bool> in_log;  // nullopt: the log cannot tell
    bool expect_back;            // the files are in place again
    bool expect_left;            // the unit stays for the next start
  };
  const std::vector<Case> cases = {
      {"unmarked", false, true, true, false},
      {"marked-not-logged", true, false, true, false},
      {"marked-logged", true, true, false, false},
      {"log-unreadable", true, std::nullopt, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string db = std::string("db-") + k.name;
    const std::string data = db + "/tables/t.dat";
    const std::string made = db + "/tables/t.wal";
    Make(made, "made by the statement");
    AsideRecord record;
    record.moves = {data, db + "/tables/t.meta"};
    record.made = {made, db + "/tables/t.meta"};
    if (k.marked) record.mark = AsideMark{2, 100, db, std::string("TRUNCATE t ") + k.name};
    // t.meta was put back already by an earlier, interrupted start: only
    // the data file is still aside.
    Make(db + "/tables/t.meta", "schema");
    LeaveUnit(k.name, record, {"rows"});
    std::vector<AsideMark> asked;
    const common::Status st = SettleAsideUnits(dir_.path(), [&](const AsideMark& mark)
                                                                -> common::Result<bool> {
      asked.push_back(mark);
      if (!k.in_log.has_value()) return common::Error(common::ErrorKind::kIo, "unreadable");
      return *k.in_log;
    });
    EXPECT_EQ(st.ok(), !k.expect_left) << st.message();
    EXPECT_EQ(asked.size(), k.marked ? 1u : 0u);
    if (k.marked && !asked.empty()) {
      EXPECT_EQ(asked[0].log_file, 2u);
      EXPECT_EQ(asked[0].log_offset, 100);
      EXPECT_EQ(asked[0].database, db);
    }
    EXPECT_EQ(fs::exists(Path(data)), k.expect_back);
    if (k.expect_back) {
      EXPECT_EQ(ReadBytes(Path(data)), "rows");
      EXPECT_FALSE(fs::exists(Path(made)));
      EXPECT_EQ(ReadBytes(Path(db + "/tables/t.meta")), "schema");
    } else if (!k.expect_left) {
      EXPECT_TRUE(fs::exists(Path(made)));  // the finished statement's own file
    }
    EXPECT_EQ(Units().size(), k.expect_left ? 1u : 0u);
    if (k.expect_left) {
      (void)platform::RemoveAll(Path(std::string(kAsideDirName)));
    }
  }

  // A unit made but never written to, and one whose record does not read.
  fs::create_directories(Path(std::string(kAsideDirName) + "/empty"));
  EXPECT_TRUE(SettleAsideUnits(dir_.path(), [](const AsideMark&) -> common::Result<bool> {
                return true;
              }).ok());
  EXPECT_TRUE(Units().empty());
  fs::create_directories(Path(std::string(kAsideDirName) + "/bad"));
  WriteBytes(Path(std::string(kAsideDirName) + "/bad/record"), "aside 1\nmove 3\n../x\n");
  EXPECT_FALSE(SettleAsideUnits(dir_.path(), [](const AsideMark&) -> common::Result<bool> {
                 return true;
               }).ok());
  EXPECT_EQ(Units().size(), 1u);
}

}  // namespace
}  // namespace brenvik::storage::memory
