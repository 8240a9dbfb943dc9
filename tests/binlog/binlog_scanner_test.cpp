// The walk over a log file's events: rows payloads that fail their CRC are
// found wherever they lie in a large file (the check is split over
// threads), and a walk remembered at start serves later walks of the same
// file, also once events were appended or the file was cut and grew back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "binlog/binlog_format.h"
#include "binlog/binlog_scanner.h"
#include "binlog_test_util.h"
#include "platform/append_file.h"

namespace brenvik::binlog {
namespace {

// The header is four 32-bit words, low byte first, so the type starts at byte 4 and the payload
// length at byte 12. Tests that damage a header by offset rely on this layout.
std::string Event(BinlogEventType type, std::string_view payload) {
  std::string out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(1700000000);
  put(static_cast<uint32_t>(type));
  put(1);
  put(static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// A rows payload of `size` bytes whose last four hold the CRC-32 of the rest.
std::string RowsPayload(size_t size, char fill) {
  // `size` must be at least 4, as a smaller one would wrap around in the subtraction.
  std::string body(size - 4, fill);
  // Every 97th byte gets the low byte of its index, so the body is not one repeated character:
  // index 291 stores 291 - 256 = 35.
  for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>(i);
  const auto crc = static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return body;
}

// A log of autocommit transactions with a rows event each; `rows_at` gets
// each rows payload's offset.
struct Log {
  std::string bytes;
  std::vector<uint64_t> rows_at;
  std::vector<uint64_t> xid_at;

  // One transaction is an xid event, its rows event and the query event that completes it.
  // `xid_at` points at the event's header while `rows_at` points past the header at the payload,
  // because that is the offset a scan reports for damage. Both count from the start of `bytes`.
  void Add(uint64_t xid, const std::string& rows) {
    xid_at.push_back(bytes.size());
    bytes += Event(BinlogEventType::kXid, EncodeXidPayload(xid));
    rows_at.push_back(bytes.size() + kEventHeaderSize);
    bytes += Event(BinlogEventType::kRows, rows);
    bytes += Event(BinlogEventType::kQuery, "INSERT INTO t VALUES (1)");
  }
};

// With zero transactions only the format description is written and `payload_size` is not used, so
// MakeLog(0, 0) never reaches RowsPayload with a size below 4.
Log MakeLog(size_t transactions, size_t payload_size, uint64_t first_xid = 1) {
  Log log;
  log.bytes = Event(BinlogEventType::kFormatDescription, kFormatDescriptionPayload);
  for (size_t i = 0; i < transactions; ++i) {
    log.Add(first_xid + i, RowsPayload(payload_size, static_cast<char>('a' + i % 26)));
  }
  return log;
}

class BinlogScannerTest : public testing::TempDirTest {
 protected:
  // The stream is a temporary, so the bytes are flushed and the file closed before the next
  // statement scans it. The default mode replaces the file; std::ios::app extends it.
  void Write(const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(Path("log.bin"), std::ios::binary | mode) << bytes;
  }
  // The file is opened anew for each walk, so nothing is carried from one call to the next through
  // the file object. A failed scan is recorded as a test failure and gives a default BinlogScan.
  BinlogScan Scan(bool check_payloads) {
    auto file = platform::AppendFile::Open(Path("log.bin"));
    EXPECT_TRUE(file.has_value());
    auto scan = ScanBinlogFile(*file, check_payloads);
    EXPECT_TRUE(scan.has_value()) << scan.error().ToString();
    return scan.has_value() ? *scan : BinlogScan{};
  }
};

void ExpectSameScan(const BinlogScan& got, const BinlogScan& want) {
  EXPECT_EQ(got.tail, want.tail);
  EXPECT_EQ(got.valid_size, want.valid_size);
  EXPECT_EQ(got.event_count, want.event_count);
  EXPECT_EQ(got.last_type, want.last_type);
  EXPECT_EQ(got.unfinished_at, want.unfinished_at);
  EXPECT_EQ(got.committed, want.committed);
  EXPECT_EQ(got.max_xid, want.max_xid);
  // A size mismatch ends this helper here, which keeps the loop from indexing past the end of
  // `want.redo`.
  ASSERT_EQ(got.redo.size(), want.redo.size());
  for (size_t i = 0; i < got.redo.size(); ++i) {
    EXPECT_EQ(got.redo[i].xid, want.redo[i].xid);
    EXPECT_EQ(got.redo[i].rows_at, want.redo[i].rows_at);
    EXPECT_EQ(got.redo[i].rows_length, want.redo[i].rows_length);
  }
  EXPECT_EQ(got.checkpoint, want.checkpoint);
  EXPECT_EQ(got.zero_tail, want.zero_tail);
  EXPECT_EQ(got.unreadable_at, want.unreadable_at);
  EXPECT_EQ(got.unreadable_what, want.unreadable_what);
  EXPECT_EQ(got.transaction_after_unreadable, want.transaction_after_unreadable);
}

TEST_F(BinlogScannerTest, AFailingRowsPayloadIsFoundWhereverItLies) {
  // About 72 MiB of payloads: read ahead and checked by several threads.
  constexpr size_t kTransactions = 144;
  const Log log = MakeLog(kTransactions, 512 << 10);
  struct Case {
    const char* name;
    std::vector<size_t> damaged;  // payloads with a changed byte
    bool short_xid_at_10 = false;
    std::optional<size_t> first;  // the payload reported
    bool after = false;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, std::nullopt, false},
      {"the first", {0}, false, 0, true},
      {"one in the middle", {50}, false, 50, true},
      {"two far apart: the earlier", {80, 30}, false, 30, true},
      {"the last, with no transaction after it", {kTransactions - 1}, false,
       kTransactions - 1, false},
      {"one before an xid that does not read", {5}, true, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = log.bytes;
    // Byte 1000 lies in the body, well before the stored CRC in the last four bytes, and flipping
    // a bit always changes it, whatever the fill was.
    for (size_t d : c.damaged) bytes[log.rows_at[d] + 1000] ^= 0x20;
    if (c.short_xid_at_10) {
      // The xid event's payload shrinks to 7 bytes; the log keeps its length.
      bytes[log.xid_at[10] + 12] = 7;
      // Removing the eighth payload byte matches the length of 7 and keeps the following events on
      // their boundaries. Offsets after this point move down by one, but the payload expected in
      // this case, number 5, lies before it and stays where `rows_at` says.
      bytes.erase(log.xid_at[10] + kEventHeaderSize + 7, 1);
    }
    Write(bytes);
    const BinlogScan scan = Scan(/*check_payloads=*/true);
    // Damage inside a payload leaves the event boundaries intact, so the tail still counts as
    // clean.
    EXPECT_EQ(scan.tail, BinlogScan::Tail::kClean);
    if (!c.first) {
      EXPECT_FALSE(scan.unreadable_at.has_value()) << *scan.unreadable_at;
      continue;
    }
    ASSERT_TRUE(scan.unreadable_at.has_value());
    // With several damaged payloads the lowest offset wins, whichever thread finishes first: for
    // {80, 30} it is that of payload 30.
    EXPECT_EQ(*scan.unreadable_at, log.rows_at[*c.first]);
    EXPECT_EQ(scan.unreadable_what, "the payload of a rows event fails its CRC");
    // For the last payload, 143, its own query event still follows, but that belongs to the same
    // transaction and does not count as a later one.
    EXPECT_EQ(scan.transaction_after_unreadable, c.after);
    // Without the check the walk reports nothing of it.
    EXPECT_FALSE(Scan(/*check_payloads=*/false).unreadable_at.has_value());
  }
}

TEST_F(BinlogScannerTest, APayloadTooShortForItsCrcDoesNotRead) {
  Log log = MakeLog(3, 64);
  // Two bytes cannot hold a four-byte CRC. This is the fourth transaction, so its payload is at
  // rows_at[3], and the one added next makes `transaction_after_unreadable` true.
  log.Add(4, "ab");
  log.Add(5, RowsPayload(64, 'z'));
  Write(log.bytes);
  const BinlogScan scan = Scan(/*check_payloads=*/true);
  ASSERT_TRUE(scan.unreadable_at.has_value());
  EXPECT_EQ(*scan.unreadable_at, log.rows_at[3]);
  EXPECT_TRUE(scan.transaction_after_unreadable);
}

TEST_F(BinlogScannerTest, ARememberedWalkGivesWhatAFreshWalkGives) {
  const Log log = MakeLog(40, 300);
  Log more = MakeLog(0, 0);
  // Dropping the format description makes the offsets recorded by Add count from the start of the
  // piece to append, not from the start of a whole log.
  more.bytes.clear();
  more.Add(41, RowsPayload(300, 'q'));
  // An unfinished transaction: an xid event whose statement never came.
  const std::string unfinished = Event(BinlogEventType::kXid, EncodeXidPayload(42));
  std::string damaged_more = more.bytes;
  damaged_more[more.rows_at[0] + 10] ^= 1;
  Log after_damage = MakeLog(0, 0);
  after_damage.bytes.clear();
  after_damage.Add(43, RowsPayload(300, 'r'));

  struct Step {
    const char* name;
    std::function<void()> change;
    bool check;
  };
  // The steps build on each other: each change works on the file as the previous step left it, so
  // their order matters. `check` also varies, so a walk without payload checks can precede one
  // that needs them.
  const std::vector<Step> steps = {
      {"the first walk", [] {}, true},
      {"the same file, unchecked", [] {}, false},
      {"a transaction appended", [&] { Write(more.bytes, std::ios::app); }, true},
      {"an unfinished one appended", [&] { Write(unfinished, std::ios::app); }, false},
      {"a torn event appended and cut off as the log's opening does",
       [&] {
         // 20 bytes are the whole 16-byte header and only 4 of the 8 payload bytes, which makes
         // the event torn.
         Write(Event(BinlogEventType::kXid, EncodeXidPayload(44)).substr(0, 20), std::ios::app);
         const BinlogScan torn = Scan(/*check_payloads=*/true);
         ASSERT_EQ(torn.tail, BinlogScan::Tail::kTorn);
         // BinlogFileCutTo gets the path and new length before resize_file cuts the file. The
         // format description written next starts at `valid_size`, where the torn event was, so
         // the file grows back over a place an earlier walk has already seen.
         BinlogFileCutTo(Path("log.bin"), torn.valid_size);
         std::filesystem::resize_file(Path("log.bin"), torn.valid_size);
         Write(Event(BinlogEventType::kFormatDescription, kFormatDescriptionPayload),
               std::ios::app);
       },
       true},
      {"zeros appended", [&] { Write(std::string(4096, '\0'), std::ios::app); }, false},
      {"cut to the first walk's file, then damage and a later transaction appended",
       [&] {
         // Starting over and walking the undamaged log first puts the damage entirely in what is
         // appended after a remembered walk.
         ForgetBinlogScans();
         Write(log.bytes);
         (void)Scan(/*check_payloads=*/true);
         Write(damaged_more + after_damage.bytes, std::ios::app);
       },
       true},
  };
  Write(log.bytes);
  // Lives until the end of the test, so the walks of all steps run under the same memo.
  StartScanMemo memo;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const BinlogScan remembered = Scan(step.check);
    // A copy under another name is walked anew.
    const std::string copy = "fresh-" + std::to_string(&step - steps.data());
    {
      // The copy has identical bytes, so a difference between the two scans can only come from
      // what was remembered.
      auto bytes = platform::ReadFile(Path("log.bin"));
      ASSERT_TRUE(bytes.has_value());
      std::ofstream(Path(copy), std::ios::binary) << *bytes;
    }
    auto file = platform::AppendFile::Open(Path(copy));
    ASSERT_TRUE(file.has_value());
    auto fresh = ScanBinlogFile(*file, step.check);
    ASSERT_TRUE(fresh.has_value());
    ExpectSameScan(remembered, *fresh);
  }
}

TEST_F(BinlogScannerTest, ARememberedWalkFindsDamageInWhatWasAppended) {
  const Log log = MakeLog(20, 300);
  Write(log.bytes);
  StartScanMemo memo;
  // This walk has to come before the append: it covers the undamaged part, so the second walk
  // meets the damage only in the new bytes.
  EXPECT_FALSE(Scan(/*check_payloads=*/true).unreadable_at.has_value());
  Log more = MakeLog(0, 0);
  more.bytes.clear();
  more.Add(21, RowsPayload(300, 'q'));
  more.Add(22, RowsPayload(300, 'r'));
  std::string bytes = more.bytes;
  bytes[more.rows_at[0] + 7] ^= 1;
  Write(bytes, std::ios::app);
  const BinlogScan scan = Scan(/*check_payloads=*/true);
  ASSERT_TRUE(scan.unreadable_at.has_value());
  // `more` counts its offsets from its own start, so the length of the log before it is added to
  // get the place in the file.
  EXPECT_EQ(*scan.unreadable_at, log.bytes.size() + more.rows_at[0]);
  EXPECT_TRUE(scan.transaction_after_unreadable);
}

}  // namespace
}  // namespace brenvik::binlog
