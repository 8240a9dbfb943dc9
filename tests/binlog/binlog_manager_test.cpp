#include "binlog/binlog_manager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "binlog/binlog_scanner.h"
#include "binlog/checkpointer.h"
#include "binlog/start_check.h"
#include "binlog_test_util.h"
#include "platform/append_file.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using testing::DecodedEvent;
using testing::ReadEvents;
using testing::TypeOf;

constexpr size_t kFormatDescriptionEventSize = kEventHeaderSize + 23;

class BinlogManagerTest : public testing::TempDirTest {
 protected:
  BinlogConfig Config(int64_t max_file_size = kBinlogFileSize) const {
    BinlogConfig config;
    config.log_dir = LogDir();
    config.max_file_size = max_file_size;
    config.server_id = 7;
    return config;
  }
  std::string LogDir() const { return Path("logs/binlog"); }
  std::string LogFile(uint64_t number) const {
    return platform::JoinPath(LogDir(), GenerateFileName(number));
  }
  std::shared_ptr<BinlogManager> Open(int64_t max_file_size = kBinlogFileSize) {
    auto manager = NewBinlogManager(Config(max_file_size));
    EXPECT_TRUE(manager.has_value()) << manager.error().ToString();
    return manager.has_value() ? *manager : nullptr;
  }
  void WriteRaw(const std::string& path, std::string_view bytes) {
    auto file = platform::AppendFile::Open(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Append(bytes).ok());
  }
  static std::string Encoded(BinlogEventType type, std::string_view payload) {
    std::string out;
    AppendEncodedEvent(BinlogEvent{1700000000, type, 7, std::string(payload)}, &out);
    return out;
  }
  // The query texts of `events` in order.
  static std::vector<std::string> Queries(const std::vector<DecodedEvent>& events) {
    std::vector<std::string> out;
    for (const DecodedEvent& e : events) {
      if (e.header.type == TypeOf(BinlogEventType::kQuery)) out.push_back(e.payload);
    }
    return out;
  }
};

TEST_F(BinlogManagerTest, FirstOpenCreatesDirectoryAndFirstFile) {
  int64_t before = std::time(nullptr);
  auto log = Open();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->file_number(), 1u);
  EXPECT_EQ(log->current_path(), LogFile(1));
  EXPECT_EQ(log->file_size(), int64_t{kFormatDescriptionEventSize});

  std::vector<DecodedEvent> events = ReadEvents(LogFile(1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].header.type, TypeOf(BinlogEventType::kFormatDescription));
  EXPECT_EQ(events[0].header.server_id, 7u);
  EXPECT_EQ(events[0].payload, "MySQL 8.0 binlog format");
  EXPECT_GE(events[0].header.timestamp, static_cast<uint32_t>(before));

  struct stat st{};
  ASSERT_EQ(::stat(LogFile(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(BinlogManagerTest, QueryEventsCarryTheTextExactly) {
  auto log = Open();
  ASSERT_NE(log, nullptr);
  const std::string binary("INSERT INTO t VALUES ('\0\xff')", 28);
  ASSERT_TRUE(log->LogQuery("CREATE TABLE t (a INT)").ok());
  ASSERT_TRUE(log->LogQuery("").ok());
  ASSERT_TRUE(log->LogQuery(binary).ok());

  std::vector<DecodedEvent> events = ReadEvents(LogFile(1));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].payload, "CREATE TABLE t (a INT)");
  EXPECT_EQ(events[2].header.payload_length, 0u);  // an empty text is a bare 16-byte header
  EXPECT_EQ(events[3].payload, binary);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].header.type, TypeOf(BinlogEventType::kQuery));
    EXPECT_EQ(events[i].header.server_id, 7u);
  }
  EXPECT_EQ(log->file_size(), static_cast<int64_t>(4 * kEventHeaderSize + 23 + 22 + 28));
  EXPECT_EQ(log->recent_event_count(), 4u);
}

TEST_F(BinlogManagerTest, ContinuesTheNewestFileAcrossRestarts) {
  ASSERT_TRUE(platform::MakeDirs(LogDir()).ok());
  WriteRaw(LogFile(3), Encoded(BinlogEventType::kQuery, "old three"));
  WriteRaw(LogFile(7), Encoded(BinlogEventType::kQuery, "old seven"));
  // Names that are not the log's own never move it.
  for (const char* stray : {"brenvik9.bin", "brenvik000000010.bin", "brenvik00000000.bin",
                            "brenvik00000011.bin.tmp", "notes.txt"}) {
    WriteRaw(platform::JoinPath(LogDir(), stray), "x");
  }
  for (int run = 0; run < 2; ++run) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->file_number(), 7u);
    ASSERT_TRUE(log->LogQuery("run " + std::to_string(run)).ok());
  }
  std::vector<DecodedEvent> events = ReadEvents(LogFile(7));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].payload, "old seven");
  // Each run's part begins with a format-description event.
  EXPECT_EQ(events[1].header.type, TypeOf(BinlogEventType::kFormatDescription));
  EXPECT_EQ(events[2].payload, "run 0");
  EXPECT_EQ(events[3].header.type, TypeOf(BinlogEventType::kFormatDescription));
  EXPECT_EQ(events[4].payload, "run 1");
  EXPECT_EQ(ReadEvents(LogFile(3)).size(), 1u);
  EXPECT_FALSE(platform::Exists(LogFile(8)));
}

TEST_F(BinlogManagerTest, TornTailIsCutAtOpenAndWholeEventsStay) {
  // Cut points inside the last event's header, inside its payload, and a run
  // of zero bytes after the last whole event.
  struct Case {
    const char* what;
    size_t cut;    // bytes removed from the end of the intact file
    size_t zeros;  // zero bytes appended after that
  } cases[] = {
      {"one header byte left", 40 + 16 - 1, 0},
      {"header without payload", 40, 0},
      {"payload cut short", 1, 0},
      {"zero-filled tail", 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::RemoveAll(LogDir()).ok());
    {
      auto log = Open();
      ASSERT_NE(log, nullptr);
      ASSERT_TRUE(log->LogQuery("kept 1").ok());
      ASSERT_TRUE(log->LogQuery("kept 2").ok());
      ASSERT_TRUE(log->LogQuery(std::string(40, 'z')).ok());
    }
    auto bytes = platform::ReadFile(LogFile(1));
    ASSERT_TRUE(bytes.has_value());
    std::string damaged = bytes->substr(0, bytes->size() - c.cut) + std::string(c.zeros, '\0');
    ASSERT_TRUE(platform::WriteFileAtomic(LogFile(1), damaged).ok());

    auto log = Open();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->LogQuery("after").ok());
    std::vector<std::string> queries = Queries(ReadEvents(LogFile(1)));
    std::vector<std::string> expected = {"kept 1", "kept 2"};
    if (c.cut == 0) expected.push_back(std::string(40, 'z'));
    expected.push_back("after");
    EXPECT_EQ(queries, expected);
  }
}

// A transaction is opened by an xid event naming it and counts as committed
// once it is whole; a last transaction that a crash left unfinished is cut
// at the next open, and the commits read back are exactly the whole ones.
// With sync_binlog > 0 the running log's file ends in zeros (so a commit's
// sync does not write the file's length); what a crash leaves (the events
// and the zeros) reopens with every event and continues after the last
// one, and a clean close or TrimFile leaves the events alone on disk.
TEST_F(BinlogManagerTest, ZerosAheadOfTheEndAreCutByACrashRestartOrAClose) {
  std::string crashed;
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->LogQuery("one", /*xid=*/41).ok());
    ASSERT_TRUE(log->LogQuery("two").ok());
    auto bytes = platform::ReadFile(LogFile(1));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(bytes->size(), static_cast<size_t>(log->file_size()));
    EXPECT_EQ(bytes->find_first_not_of('\0', static_cast<size_t>(log->file_size())),
              std::string::npos);
    crashed = *bytes;
    ASSERT_TRUE(log->TrimFile().ok());
    EXPECT_EQ(platform::ReadFile(LogFile(1))->size(), static_cast<size_t>(log->file_size()));
    ASSERT_TRUE(log->LogQuery("three").ok());  // extends the file again
    EXPECT_GT(platform::ReadFile(LogFile(1))->size(), static_cast<size_t>(log->file_size()));
  }
  // Closed: the events alone.
  auto closed = platform::ReadFile(LogFile(1));
  ASSERT_TRUE(closed.has_value());
  size_t rest = 0;
  EXPECT_EQ(testing::DecodeEvents(*closed, &rest).size(), 5u);  // with the format description and the xid
  EXPECT_EQ(rest, 0u);
  ASSERT_FALSE(closed->empty());
  EXPECT_EQ(closed->back(), 'e') << "the file ends in something other than its last event";

  // A crash after "two": the file as the running log left it.
  ASSERT_TRUE(platform::WriteFileAtomic(LogFile(1), crashed).ok());
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->LogQuery("after").ok());
    auto commits = ReadBinlogCommits(LogDir());
    ASSERT_TRUE(commits.has_value());
    EXPECT_TRUE(commits->committed.contains(41));
  }
  EXPECT_EQ(Queries(ReadEvents(LogFile(1))), (std::vector<std::string>{"one", "two", "after"}));
}

TEST_F(BinlogManagerTest, XidEventsMarkWholeTransactionsAndAnUnfinishedLastOneIsCut) {
  const std::string xid7 = EncodeXidPayload(7);
  const std::string base = Encoded(BinlogEventType::kFormatDescription, "MySQL 8.0 binlog format") +
                           Encoded(BinlogEventType::kXid, EncodeXidPayload(5)) +
                           Encoded(BinlogEventType::kQuery, "INSERT INTO t VALUES (5)") +
                           Encoded(BinlogEventType::kQuery, "CREATE TABLE u (a INT)");
  const std::string group = Encoded(BinlogEventType::kXid, xid7) +
                            Encoded(BinlogEventType::kQuery, "BEGIN") +
                            Encoded(BinlogEventType::kQuery, "INSERT INTO t VALUES (7)") +
                            Encoded(BinlogEventType::kQuery, "COMMIT");
  struct Case {
    const char* name;
    std::string tail;           // after `base`
    size_t kept;                // bytes of the tail left after the open
    std::set<uint64_t> committed;
  };
  const std::vector<Case> cases = {
      {"whole group", group, group.size(), {5, 7}},
      {"group without its COMMIT", group.substr(0, group.size() - kEventHeaderSize - 6), 0, {5}},
      {"group cut inside COMMIT", group.substr(0, group.size() - 3), 0, {5}},
      {"xid event alone", Encoded(BinlogEventType::kXid, xid7), 0, {5}},
      {"xid event cut short", Encoded(BinlogEventType::kXid, xid7).substr(0, 20), 0, {5}},
      {"statement without xid", Encoded(BinlogEventType::kQuery, "DROP TABLE u"),
       kEventHeaderSize + 12, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::RemoveAll(LogDir());
    ASSERT_TRUE(platform::MakeDirs(LogDir()).ok());
    WriteRaw(LogFile(1), base + c.tail);
    {
      auto log = Open();
      ASSERT_NE(log, nullptr);
      EXPECT_EQ(log->file_size(),
                static_cast<int64_t>(base.size() + c.kept + kFormatDescriptionEventSize));
    }
    auto commits = ReadBinlogCommits(LogDir());
    ASSERT_TRUE(commits.has_value());
    EXPECT_EQ(commits->committed, c.committed);
    EXPECT_EQ(commits->max_xid, c.committed.contains(7) ? 7u : 5u);
  }
}

// The writer's side: LogQuery and LogGroup with an id write it first, and
// without one write no xid event.
TEST_F(BinlogManagerTest, TransactionsAreWrittenWithTheirXid) {
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->LogQuery("INSERT INTO t VALUES (1)", 41).ok());
    const std::vector<LogEntry> group = {{"", "INSERT INTO t VALUES (2)"}, {"", "DELETE FROM t"}};
    ASSERT_TRUE(log->LogGroup(group, 42).ok());
    ASSERT_TRUE(log->LogQuery("CREATE TABLE v (a INT)").ok());
    // A statement's SET and USE events come before its xid event, which the
    // statement follows at once; in a group they follow BEGIN.
    const std::vector<LogEntry> statement = {{"", "SET @x = 5"},
                                             {"shop", "INSERT INTO t VALUES (@x)"}};
    ASSERT_TRUE(log->LogStatement(statement, 43).ok());
    const std::vector<LogEntry> other = {{"", "SET @y = 1"}, {"other", "DELETE FROM t"}};
    ASSERT_TRUE(log->LogGroup(other, 44).ok());
  }
  std::vector<DecodedEvent> events = ReadEvents(LogFile(1));
  std::vector<std::string> shown;
  for (const DecodedEvent& e : events) {
    if (e.header.type == TypeOf(BinlogEventType::kXid)) {
      shown.push_back("xid " + std::to_string(DecodeXidPayload(e.payload).value_or(0)));
    } else if (e.header.type == TypeOf(BinlogEventType::kQuery)) {
      shown.push_back(e.payload);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"xid 41", "INSERT INTO t VALUES (1)", "xid 42",
                                             "BEGIN", "INSERT INTO t VALUES (2)",
                                             "DELETE FROM t", "COMMIT",
                                             "CREATE TABLE v (a INT)", "SET @x = 5",
                                             "USE `shop`", "xid 43",
                                             "INSERT INTO t VALUES (@x)", "xid 44", "BEGIN",
                                             "SET @y = 1", "USE `other`", "DELETE FROM t",
                                             "COMMIT"}));
  auto commits = ReadBinlogCommits(LogDir());
  ASSERT_TRUE(commits.has_value());
  EXPECT_EQ(commits->committed, (std::set<uint64_t>{41, 42, 43, 44}));
}

// A transaction's rows event follows its xid event (before its statements),
// and recovery's list of rows events to check holds the whole transactions
// after the newest file's last checkpoint, in order; an unfinished last one
// is cut at the next open with its rows event.
TEST_F(BinlogManagerTest, RowsEventsRideWithTheirTransactionAndCheckpointsBoundTheRedo) {
  BinlogManager::Position covered;
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    const std::vector<LogEntry> statement = {{"", "INSERT INTO t VALUES (1)"}};
    const std::vector<LogEntry> group = {{"", "INSERT INTO t VALUES (2)"}};
    ASSERT_TRUE(log->LogStatement(statement, 51, "rows51").ok());
    covered = log->position();
    ASSERT_TRUE(log->LogGroup(group, 52, "rows52").ok());
    // Covers 51 only: 52 was logged after the noted position.
    ASSERT_TRUE(log->AppendCheckpoint(covered, /*sync=*/true).ok());
    ASSERT_TRUE(log->LogGroup(group, 53, "rows53").ok());
    ASSERT_TRUE(log->LogGroup(group, 54).ok());
    // A position in another file writes nothing.
    ASSERT_TRUE(log->AppendCheckpoint({log->file_number() + 1, 0}, true).ok());
  }
  std::vector<std::string> shown;
  for (const DecodedEvent& e : ReadEvents(LogFile(1))) {
    if (e.header.type == TypeOf(BinlogEventType::kXid)) {
      shown.push_back("xid " + std::to_string(DecodeXidPayload(e.payload).value_or(0)));
    } else if (e.header.type == TypeOf(BinlogEventType::kRows)) {
      shown.push_back("rows " + e.payload);
    } else if (e.header.type == TypeOf(BinlogEventType::kCheckpoint)) {
      shown.push_back("checkpoint " +
                      std::to_string(DecodeCheckpointPayload(e.payload).value_or(0)));
    } else if (e.header.type == TypeOf(BinlogEventType::kQuery)) {
      shown.push_back(e.payload);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "xid 51", "rows rows51", "INSERT INTO t VALUES (1)", "xid 52",
                       "rows rows52", "BEGIN", "INSERT INTO t VALUES (2)", "COMMIT",
                       "checkpoint " + std::to_string(covered.offset), "xid 53", "rows rows53",
                       "BEGIN", "INSERT INTO t VALUES (2)", "COMMIT", "xid 54", "BEGIN",
                       "INSERT INTO t VALUES (2)", "COMMIT"}));
  auto redo = ReadBinlogRedo(LogDir());
  ASSERT_TRUE(redo.has_value());
  std::vector<std::string> listed;
  for (const BinlogRedo& r : *redo) listed.push_back(std::to_string(r.xid) + " " + r.payload);
  EXPECT_EQ(listed, (std::vector<std::string>{"52 rows52", "53 rows53"}));

  // A crash after the xid and rows events of a last transaction.
  WriteRaw(LogFile(1), Encoded(BinlogEventType::kXid, EncodeXidPayload(55)) +
                           Encoded(BinlogEventType::kRows, "rows55"));
  { ASSERT_NE(Open(), nullptr); }
  auto commits = ReadBinlogCommits(LogDir());
  ASSERT_TRUE(commits.has_value());
  EXPECT_EQ(commits->committed, (std::set<uint64_t>{51, 52, 53, 54}));
  redo = ReadBinlogRedo(LogDir());
  ASSERT_TRUE(redo.has_value());
  ASSERT_EQ(redo->size(), 2u);
  EXPECT_EQ(redo->back().xid, 53u);
}

// The walks over a file read what they look at, whatever the sizes of its
// events: runs of large statements (the reader then reads little around
// each header) and of small ones (large reads again) give every transaction,
// its rows event's payload and the file's whole length.
TEST_F(BinlogManagerTest, WalksOverLargeAndSmallEventsFindEveryTransaction) {
  std::set<uint64_t> xids;
  std::vector<std::string> payloads;
  int64_t size = 0;
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    uint64_t xid = 100;
    auto log_one = [&](size_t text_bytes, size_t rows_bytes) {
      ++xid;
      const std::string text = "INSERT INTO t VALUES ('" + std::string(text_bytes, 'a') + "')";
      std::string rows(rows_bytes, static_cast<char>('a' + xid % 26));
      rows += std::to_string(xid);
      const std::vector<LogEntry> statement = {{"", text}};
      ASSERT_TRUE(log->LogStatement(statement, xid, rows).ok());
      xids.insert(xid);
      payloads.push_back(std::to_string(xid) + ":" + rows);
    };
    for (int i = 0; i < 12; ++i) log_one(300 << 10, 200 << 10);
    for (int i = 0; i < 400; ++i) log_one(40, 30);
    for (int i = 0; i < 6; ++i) log_one(2 << 20, 1 << 20);  // past a whole chunk
    for (int i = 0; i < 50; ++i) log_one(10 + i * 97, 10 + i * 61);
    size = log->file_size();
  }
  auto commits = ReadBinlogCommits(LogDir());
  ASSERT_TRUE(commits.has_value());
  EXPECT_EQ(commits->committed, xids);
  auto redo = ReadBinlogRedo(LogDir());
  ASSERT_TRUE(redo.has_value());
  std::vector<std::string> listed;
  for (const BinlogRedo& r : *redo) listed.push_back(std::to_string(r.xid) + ":" + r.payload);
  EXPECT_EQ(listed, payloads);
  auto reopened = Open();
  ASSERT_NE(reopened, nullptr);
  // Nothing taken for a torn end: the open only adds its format description.
  EXPECT_EQ(reopened->file_size(), size + static_cast<int64_t>(kFormatDescriptionEventSize));
}

// A commit logged while a background pass syncs the tables is after the
// end that pass noted: the passes that follow must still sync it and carry
// the checkpoint record up to it, not take the log for quiet; and not past
// it, over the passes' own events.
TEST_F(BinlogManagerTest, ACommitLoggedDuringAPassIsCoveredByTheFollowingPasses) {
  auto log = Open();
  ASSERT_NE(log, nullptr);
  const std::vector<LogEntry> statement = {{"", "INSERT INTO t VALUES (1)"}};
  ASSERT_TRUE(log->LogStatement(statement, 61, "rows61").ok());
  int syncs = 0;
  BinlogManager::Position after_62;
  Checkpointer checkpointer(
      log,
      [&] {
        // The first sync races a commit.
        if (++syncs > 1) return common::Status::OK();
        common::Status st = log->LogStatement(statement, 62, "rows62");
        after_62 = log->position();
        return st;
      },
      std::chrono::hours(1));
  for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(checkpointer.RunOnce(/*sync_event=*/false).ok());
  EXPECT_EQ(syncs, 2);  // 62 was synced by a pass of its own
  auto bytes = platform::ReadFile(platform::JoinPath(LogDir(), std::string(kCheckpointRecordName)));
  ASSERT_TRUE(bytes.has_value());
  const auto record = DecodeCheckpointRecord(*bytes);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->file, after_62.file);
  // Exactly the end of the last commit: the checkpoint events after it are
  // no transaction, and a cut that takes only them loses nothing.
  EXPECT_EQ(static_cast<int64_t>(record->offset), after_62.offset);
  EXPECT_GT(log->position().offset, after_62.offset);
  ASSERT_TRUE(checkpointer.Stop().ok());
}

TEST_F(BinlogManagerTest, UndecodableNewestFileIsLeftAloneAndTheLogMovesOn) {
  ASSERT_TRUE(platform::MakeDirs(LogDir()).ok());
  std::string garbage = Encoded(BinlogEventType::kQuery, "whole");
  garbage += std::string("\x01\x00\x00\x00\x63\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00", 16);
  WriteRaw(LogFile(2), garbage);

  auto log = Open();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->file_number(), 3u);
  ASSERT_TRUE(log->LogQuery("next").ok());
  EXPECT_EQ(*platform::ReadFile(LogFile(2)), garbage);
  EXPECT_EQ(Queries(ReadEvents(LogFile(3))), std::vector<std::string>{"next"});
}

TEST_F(BinlogManagerTest, RotatesAtTheSizeLimit) {
  constexpr int64_t kLimit = 200;
  std::vector<std::string> written;
  {
    auto log = Open(kLimit);
    ASSERT_NE(log, nullptr);
    for (int i = 0; i < 20; ++i) {
      written.push_back("INSERT INTO t VALUES (" + std::to_string(i) + ")");
      ASSERT_TRUE(log->LogQuery(written.back()).ok());
    }
    EXPECT_GT(log->file_number(), 3u);
  }
  auto reopened = Open(kLimit);  // a restart continues the newest file
  ASSERT_NE(reopened, nullptr);
  uint64_t last = reopened->file_number();
  ASSERT_TRUE(reopened->LogQuery("after restart").ok());
  written.push_back("after restart");

  std::vector<std::string> queries;
  for (uint64_t n = 1; n <= last; ++n) {
    SCOPED_TRACE(n);
    std::vector<DecodedEvent> events = ReadEvents(LogFile(n));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().header.type, TypeOf(BinlogEventType::kFormatDescription));
    if (n < last) {
      // Ends with a rotate event naming its successor; a query never pushes
      // a file past the limit (the rotate event itself may).
      EXPECT_EQ(events.back().header.type, TypeOf(BinlogEventType::kRotate));
      EXPECT_EQ(events.back().payload, GenerateFileName(n + 1));
      EXPECT_LE(platform::ReadFile(LogFile(n))->size() - kEventHeaderSize -
                    events.back().payload.size(),
                static_cast<size_t>(kLimit));
    }
    for (const std::string& q : Queries(events)) queries.push_back(q);
  }
  EXPECT_EQ(queries, written);
  EXPECT_FALSE(platform::Exists(LogFile(last + 1)));
}

// Each file replays on its own: a statement is preceded by USE `db` when
// the file's replay is not in its database yet, within a file, in a group,
// after a rotation and after a restart; statements without a database and
// the SET events of user variables change nothing.
TEST_F(BinlogManagerTest, StatementsArePrecededByTheUseOfTheirDatabase) {
  using E = LogEntry;
  {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    std::vector<E> first = {{"", "SET @x = 5"}, {"shop", "INSERT INTO t VALUES (@x)"}};
    ASSERT_TRUE(log->LogStatement(first).ok());
    std::vector<E> same = {{"shop", "DELETE FROM t"}};
    ASSERT_TRUE(log->LogStatement(same).ok());
    std::vector<E> none = {{"", "CREATE DATABASE other"}};
    ASSERT_TRUE(log->LogStatement(none).ok());
    std::vector<E> group = {{"shop", "UPDATE t SET a = 1"},
                            {"we`ird", "INSERT INTO u VALUES (1)"},
                            {"shop", "DELETE FROM t"}};
    ASSERT_TRUE(log->LogGroup(group).ok());
  }
  {
    auto log = Open();  // a new run: its first statement needs its USE again
    ASSERT_NE(log, nullptr);
    std::vector<E> again = {{"shop", "DELETE FROM t"}};
    ASSERT_TRUE(log->LogStatement(again).ok());
  }
  EXPECT_EQ(Queries(ReadEvents(LogFile(1))),
            (std::vector<std::string>{"SET @x = 5", "USE `shop`", "INSERT INTO t VALUES (@x)",
                                      "DELETE FROM t", "CREATE DATABASE other", "BEGIN",
                                      "UPDATE t SET a = 1", "USE `we``ird`",
                                      "INSERT INTO u VALUES (1)", "USE `shop`", "DELETE FROM t",
                                      "COMMIT", "USE `shop`", "DELETE FROM t"}));
}

TEST_F(BinlogManagerTest, EveryFileAfterARotationBeginsInItsStatementsDatabase) {
  constexpr int64_t kLimit = 160;
  std::vector<std::vector<std::string>> files;
  {
    auto log = Open(kLimit);
    ASSERT_NE(log, nullptr);
    for (int i = 0; i < 8; ++i) {
      std::vector<LogEntry> one = {{"db1", "INSERT INTO t VALUES (" + std::to_string(i) + ")"}};
      ASSERT_TRUE(log->LogStatement(one, 100 + i).ok());
    }
    // A group that does not fit in the file goes whole into the next one,
    // its USE with it.
    std::vector<LogEntry> group = {{"db1", std::string(60, 'g')}, {"db1", std::string(60, 'h')}};
    ASSERT_TRUE(log->LogGroup(group, 200).ok());
    ASSERT_GT(log->file_number(), 2u);
    for (uint64_t n = 1; n <= log->file_number(); ++n) files.push_back(Queries(ReadEvents(LogFile(n))));
  }
  size_t inserts = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(f + 1);
    const std::vector<std::string>& q = files[f];
    // The first statement of each file other than BEGIN/COMMIT follows a USE.
    bool in_db = false;
    for (const std::string& text : q) {
      if (text == "USE `db1`") {
        in_db = true;
        continue;
      }
      if (text == "BEGIN" || text == "COMMIT") continue;
      EXPECT_TRUE(in_db) << text;
      if (text.starts_with("INSERT")) ++inserts;
    }
    // Never more than one USE per file: the database does not change.
    EXPECT_LE(std::count(q.begin(), q.end(), "USE `db1`"), 1);
    // No transaction straddles two files.
    EXPECT_EQ(std::count(q.begin(), q.end(), "BEGIN"), std::count(q.begin(), q.end(), "COMMIT"));
  }
  EXPECT_EQ(inserts, 8u);
  // So every transaction is whole in its file.
  auto commits = ReadBinlogCommits(LogDir(), files.size());
  ASSERT_TRUE(commits.has_value());
  EXPECT_EQ(commits->committed,
            (std::set<uint64_t>{100, 101, 102, 103, 104, 105, 106, 107, 200}));
}

TEST_F(BinlogManagerTest, FileEndingInARotateEventIsFinished) {
  // A crash between a rotate event and the next file's creation.
  ASSERT_TRUE(platform::MakeDirs(LogDir()).ok());
  WriteRaw(LogFile(4), Encoded(BinlogEventType::kQuery, "q") +
                           Encoded(BinlogEventType::kRotate, GenerateFileName(5)));
  auto log = Open();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->file_number(), 5u);
  ASSERT_TRUE(log->LogQuery("in five").ok());
  EXPECT_EQ(ReadEvents(LogFile(4)).size(), 2u);
  std::vector<DecodedEvent> five = ReadEvents(LogFile(5));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0].header.type, TypeOf(BinlogEventType::kFormatDescription));
  EXPECT_EQ(five[1].payload, "in five");
}

TEST_F(BinlogManagerTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 150;
  uint64_t last = 0;
  {
    auto log = Open(/*max_file_size=*/8192);
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Lengths vary so that torn or interleaved writes would misframe.
          std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" +
                             std::string(static_cast<size_t>((t * 37 + i * 11) % 300),
                                         static_cast<char>('a' + t));
          EXPECT_TRUE(log->LogQuery(text).ok());
        }
      });
    }
    for (std::thread& th : threads) th.join();
    last = log->file_number();
  }
  ASSERT_GT(last, 1u);
  std::map<int, int> next_of_thread;
  size_t total = 0;
  for (uint64_t n = 1; n <= last; ++n) {
    for (const std::string& q : Queries(ReadEvents(LogFile(n)))) {
      int t = std::stoi(q.substr(0, q.find(':')));
      size_t second = q.find(':', q.find(':') + 1);
      int i = std::stoi(q.substr(q.find(':') + 1, second - q.find(':') - 1));
      EXPECT_EQ(i, next_of_thread[t]) << "thread " << t << " out of order";
      next_of_thread[t] = i + 1;
      size_t pad = static_cast<size_t>((t * 37 + i * 11) % 300);
      EXPECT_EQ(q.substr(second + 1), std::string(pad, static_cast<char>('a' + t)));
      ++total;
    }
  }
  EXPECT_EQ(total, size_t{kThreads} * kPerThread);
}

// A file-size limit makes an append stop part-way with EFBIG: a single
// event, or a group whose first events fit and whose big statement does
// not. Nothing of it stays, and the next unit follows the last whole one.
TEST_F(BinlogManagerTest, FailedAppendLeavesNoPartialEvent) {
  const std::vector<LogEntry> big_group = {{"", "small"}, {"", std::string(1000, 'x')}};
  struct Case {
    const char* name;
    std::function<common::Status(BinlogManager&)> append;
  };
  const std::vector<Case> cases = {
      {"one event", [](BinlogManager& log) { return log.LogQuery(std::string(1000, 'x')); }},
      {"a group", [&](BinlogManager& log) { return log.LogGroup(big_group, 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::RemoveAll(LogDir());
    auto log = Open();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->LogQuery("before").ok());
    int64_t size = log->file_size();

    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old{};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(size + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    common::Status failed = c.append(*log);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &old, nullptr), 0);

    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(log->file_size(), size);
    const std::vector<LogEntry> after = {{"", "after"}};
    ASSERT_TRUE(log->LogGroup(after, 8).ok());
    EXPECT_EQ(Queries(ReadEvents(LogFile(1))),
              (std::vector<std::string>{"before", "BEGIN", "after", "COMMIT"}));
    auto commits = ReadBinlogCommits(LogDir());
    ASSERT_TRUE(commits.has_value());
    EXPECT_EQ(commits->committed, (std::set<uint64_t>{8}));
  }
}

// What a definition asks before it runs: a unit the file cannot grow by
// under the process's file-size limit, or larger than an event may be, is
// refused without writing anything; a smaller one is taken.
TEST_F(BinlogManagerTest, RoomForAUnitIsCheckedWithoutWritingIt) {
  auto log = Open();
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(log->LogQuery("before").ok());
  const int64_t size = log->file_size();
  const std::vector<LogEntry> big = {{"d", std::string(1000, 'x')}};
  const std::vector<LogEntry> small = {{"d", "small"}};
  EXPECT_TRUE(log->CheckRoomFor(big).ok());

  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old{};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(size + 300);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  common::Status refused = log->CheckRoomFor(big);
  common::Status slack = log->CheckRoomFor(small, 1000);
  const int64_t checked_size = log->file_size();
  common::Status taken = log->CheckRoomFor(small);
  common::Status written = log->LogStatement(small);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old, nullptr), 0);

  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(slack.ok()) << "the slack counts";
  EXPECT_EQ(checked_size, size) << "a check writes nothing";
  EXPECT_TRUE(taken.ok()) << taken.ToString();
  EXPECT_TRUE(written.ok()) << written.ToString();
  EXPECT_EQ(Queries(ReadEvents(LogFile(1))),
            (std::vector<std::string>{"before", "USE `d`", "small"}));
}

TEST_F(BinlogManagerTest, DisabledLogTouchesNothing) {
  BinlogConfig config = Config();
  config.enabled = false;
  auto log = NewBinlogManager(config);
  ASSERT_TRUE(log.has_value());
  EXPECT_TRUE((*log)->LogQuery("anything").ok());
  EXPECT_FALSE(platform::Exists(LogDir()));
  EXPECT_EQ((*log)->file_number(), 0u);
}

TEST_F(BinlogManagerTest, UncreatableDirectoryFailsWithItsMessage) {
  WriteRaw(Path("logs"), "a file where the directory should be");
  auto log = NewBinlogManager(Config());
  ASSERT_FALSE(log.has_value());
  EXPECT_TRUE(log.error().message().starts_with("failed to create binlog directory: "))
      << log.error().message();
}

TEST_F(BinlogManagerTest, DefaultManagerIsOneAndRetriesAfterFailure) {
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  WriteRaw(Path("binlog"), "blocks the directory");
  EXPECT_EQ(DefaultBinlogManager(), nullptr);
  ASSERT_EQ(::unlink(Path("binlog").c_str()), 0);

  std::shared_ptr<BinlogManager> seen[4];
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = DefaultBinlogManager(); });
  for (std::thread& th : threads) th.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(seen[0]->config().log_dir, "./binlog");
  EXPECT_EQ(ReadEvents(Path("binlog/brenvik00000001.bin")).size(), 1u);
  ASSERT_EQ(::chdir(saved), 0);
  free(saved);
}

}  // namespace
}  // namespace brenvik::binlog
