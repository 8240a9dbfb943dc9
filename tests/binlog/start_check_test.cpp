// The start-up check of the binary log's newest file: damage is told from
// the torn end a crash leaves, and a file shorter than the checkpoint
// recorded beside it is reported.
#include <gtest/gtest.h>

#include <fstream>

#include "binlog/binlog_format.h"
#include "binlog/start_check.h"
#include "platform/fs.h"
#include "binlog_test_util.h"

namespace brenvik::binlog {
namespace {

using common::ErrorKind;

// Takes the type as a plain number; History uses 2 for the format description, 3 for an xid and 0
// for a query. The type starts at byte 4 and the length at byte 12, low byte first, which the
// damage cases below patch directly.
std::string Event(uint32_t type, std::string_view payload) {
  std::string out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(1700000000);
  put(type);
  put(1);
  put(static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// A format description and three autocommit transactions.
std::string History() {
  std::string log = Event(2, kFormatDescriptionPayload);
  for (uint64_t xid = 1; xid <= 3; ++xid) {
    log += Event(3, EncodeXidPayload(xid));
    log += Event(0, "INSERT INTO t VALUES (" + std::to_string(xid) + ")");
  }
  return log;
}

class StartCheckTest : public testing::TempDirTest {
 protected:
  // Replaces the whole file, so a shorter log leaves nothing of a longer one written before it.
  void WriteLog(const std::string& bytes, uint64_t number = 1) {
    std::ofstream(Path(GenerateFileName(number)), std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(StartCheckTest, TheRecordRoundTripsAndADamagedOneReadsAsNone) {
  const CheckpointRecord record{7, 123456789};
  const std::string bytes = EncodeCheckpointRecord(record);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(DecodeCheckpointRecord(bytes), record);
  // One bit is flipped in each of the 24 bytes in turn, so a byte that decoding ignored would show
  // up here by its index.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    bad[i] ^= 0x10;
    EXPECT_FALSE(DecodeCheckpointRecord(bad).has_value()) << i;
  }
  EXPECT_FALSE(DecodeCheckpointRecord(bytes.substr(0, 23)).has_value());
}

// The background passes write the record in place without a sync; what
// they leave must read as the newest record whatever the file held before
// (a synced record, a longer file, none).
TEST_F(StartCheckTest, TheRecordWrittenInPlaceReadsAsTheNewest) {
  const std::string path = Path(std::string(kCheckpointRecordName));
  auto read_back = [&]() -> std::optional<CheckpointRecord> {
    common::Result<std::string> bytes = platform::ReadFile(path);
    // A file that cannot be read gives the same result as a record that does not decode.
    if (!bytes.has_value()) return std::nullopt;
    return DecodeCheckpointRecord(*bytes);
  };
  ASSERT_TRUE(WriteCheckpointRecord(dir_, {1, 100}, /*sync=*/false).ok());
  EXPECT_EQ(read_back(), (CheckpointRecord{1, 100}));
  ASSERT_TRUE(WriteCheckpointRecord(dir_, {1, 5000}, /*sync=*/true).ok());
  // The newest record is the one written last, not the one with the larger offset: 7 replaces
  // 5000.
  ASSERT_TRUE(WriteCheckpointRecord(dir_, {2, 7}, /*sync=*/false).ok());
  EXPECT_EQ(read_back(), (CheckpointRecord{2, 7}));
  // 100 bytes are longer than a record, so the write must also get rid of the 76 left over; the
  // size check at the end confirms it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
  ASSERT_TRUE(WriteCheckpointRecord(dir_, {3, 9}, /*sync=*/false).ok());
  EXPECT_EQ(read_back(), (CheckpointRecord{3, 9}));
  EXPECT_EQ(platform::ReadFile(path)->size(), 24u);
}

TEST_F(StartCheckTest, DamageIsReportedAndATornEndIsNot) {
  const std::string log = History();
  // The offset of the second transaction's xid event: the sizes of the format description and of
  // the first transaction's two events added up.
  const size_t second_xid = Event(2, kFormatDescriptionPayload).size() +
                            Event(3, EncodeXidPayload(1)).size() +
                            Event(0, "INSERT INTO t VALUES (1)").size();
  // The replacement event carries a matching length of 7, so the events after it still start on
  // their boundaries and only the xid itself is bad.
  std::string short_xid = log;
  short_xid.replace(second_xid, Event(3, EncodeXidPayload(2)).size(),
                    Event(3, EncodeXidPayload(2).substr(0, 7)));
  std::string long_length = log;
  // Byte 13 is the second byte of the length, so 8 becomes 0x4008, or 16392.
  long_length[second_xid + 13] = 0x40;  // the xid event's length runs past the file
  std::string unknown_type = log;
  unknown_type[second_xid + 4] = 0x33;
  const std::string last_xid_cut = log + Event(3, EncodeXidPayload(4)).substr(0, 20);
  // Unlike the cut event above, this one is whole with a length that fits; only its payload is a
  // byte short. At the end of the log that is still taken for a torn end.
  const std::string last_xid_short = log + Event(3, "1234567");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<CheckpointRecord> record;
    bool damaged;
  };
  // A record is held against the file by number first, then by offset. For file 1, a cut at
  // `second_xid` is damage if the record says log.size(), but not if it says `second_xid`. A
  // record for file 2 means a later file is gone, while one for file 0 says nothing about file 1,
  // however large its offset.
  const std::vector<Case> cases = {
      {"whole", log, std::nullopt, false},
      {"whole, recorded at its end", log, CheckpointRecord{1, log.size()}, false},
      {"zeros ahead of the end", log + std::string(4096, '\0'), CheckpointRecord{1, 30}, false},
      {"a torn last event", last_xid_cut, std::nullopt, false},
      {"a short xid in the last transaction", last_xid_short, std::nullopt, false},
      {"a short xid before later transactions", short_xid, std::nullopt, true},
      {"a length running past the file, whole events after", long_length, std::nullopt, true},
      {"a type of no event, whole events after", unknown_type, std::nullopt, true},
      {"cut at an event boundary before the record", log.substr(0, second_xid),
       CheckpointRecord{1, log.size()}, true},
      {"cut inside an event before the record", log.substr(0, second_xid + 3),
       CheckpointRecord{1, log.size()}, true},
      {"cut after the record", log.substr(0, second_xid), CheckpointRecord{1, second_xid}, false},
      {"the record names a later file", log, CheckpointRecord{2, 10}, true},
      {"the record names an earlier file", log, CheckpointRecord{0, 1u << 30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::RemoveAll(Path(std::string(kCheckpointRecordName)));
    // The record of the previous case is removed first, so a case without one really runs without
    // one.
    WriteLog(c.bytes);
    if (c.record) {
      ASSERT_TRUE(WriteCheckpointRecord(dir_, *c.record, /*sync=*/true).ok());
    }
    common::Status st = CheckNewestFile(dir_);
    if (!c.damaged) {
      EXPECT_TRUE(st.ok()) << st.ToString();
      continue;
    }
    // Besides the error kind, the message must name the file and the byte, so that the damage can
    // be located.
    EXPECT_EQ(st.kind(), ErrorKind::kCorruption) << st.ToString();
    EXPECT_NE(st.message().find(GenerateFileName(1)), std::string::npos) << st.message();
    EXPECT_NE(st.message().find("damaged at byte"), std::string::npos) << st.message();
  }
}

TEST_F(StartCheckTest, ARecordWithoutAnyLogFileIsReported) {
  // The directory holds no log at all, yet the record names file 3, so a file must have been lost.
  ASSERT_TRUE(WriteCheckpointRecord(dir_, {3, 100}, /*sync=*/false).ok());
  EXPECT_EQ(CheckNewestFile(dir_).kind(), ErrorKind::kCorruption);
  (void)platform::RemoveAll(Path(std::string(kCheckpointRecordName)));
  // With neither a record nor a log, the directory is like that of a first start and passes.
  EXPECT_TRUE(CheckNewestFile(dir_).ok());
}

}  // namespace
}  // namespace brenvik::binlog
