#include "storage/txn/undo_journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "persistence/temp_dir.h"
#include "storage/txn/undo_journal_records.h"

namespace brenvik::storage::txn {
namespace {

using persistence::RowMap;
using persistence::Value;

UndoLogEntry Entry(OpType op, uint64_t row_id, std::optional<RowMap> old_row = std::nullopt,
                   std::string table = "t") {
  return UndoLogEntry{op, std::move(table), row_id, std::move(old_row), "shop"};
}

RowMap OldRow(int64_t n) {
  return RowMap{{"id", Value(n)},
                {"name", Value(std::string("row ") + std::to_string(n))},
                {"note", Value()}};
}

class UndoJournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<UndoJournal> OpenJournal() {
    auto j = UndoJournal::Open(path_);
    EXPECT_TRUE(j.has_value()) << j.error().ToString();
    return j.has_value() ? std::move(*j) : nullptr;
  }
  // What a fresh start finds in the file.
  UndoJournal::Unfinished Reopen() {
    std::unique_ptr<UndoJournal> j = OpenJournal();
    return j ? j->TakeUnfinished() : UndoJournal::Unfinished{};
  }
  size_t FileSize() const { return std::filesystem::file_size(path_); }

  TempDir dir_;
  std::string path_ = dir_.path() + "/undo.journal";
};

// Appends are not synced; each hands out a ticket that a sync covers, which
// the commit waits for together with the data files'.
TEST_F(UndoJournalTest, AppendsAreSyncedThroughTheirTicket) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const std::vector<UndoLogEntry> e = {Entry(OpType::kInsert, 7)};
  platform::SyncTicket first, second;
  ASSERT_TRUE(j->Append(1, e, &first).ok());
  ASSERT_TRUE(j->Append(1, e, &second).ok());
  ASSERT_NE(first.group, nullptr);
  EXPECT_EQ(first.group, second.group);
  EXPECT_LT(first.ticket, second.ticket);
  EXPECT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{second}).ok());
  EXPECT_GE(second.group->synced(), second.ticket);
  EXPECT_EQ(Reopen().entries.size(), 2u);
}

// A commit waits for the journal only when another open transaction has
// records no sync covers yet, or a rollback ended since the last sync; a
// transaction's own records never make its commit sync the journal.
TEST_F(UndoJournalTest, ACommitSyncsTheJournalOnlyForOthersUndoOrARollbacksEnd) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const std::vector<UndoLogEntry> e = {Entry(OpType::kInsert, 7)};
  auto needs = [&](TransactionID id) { return j->CommitSync(id).group != nullptr; };
  // Alone: its own records need no sync, however many.
  ASSERT_TRUE(j->Append(1, e).ok());
  ASSERT_TRUE(j->Append(1, e).ok());
  EXPECT_FALSE(needs(1));
  ASSERT_TRUE(j->End(1).ok());
  EXPECT_FALSE(needs(2)) << "a commit's emptying needs no sync";
  // Another open transaction's unsynced records do.
  ASSERT_TRUE(j->Append(2, e).ok());
  ASSERT_TRUE(j->Append(3, e).ok());
  platform::SyncTicket ticket = j->CommitSync(2);
  ASSERT_NE(ticket.group, nullptr);
  EXPECT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{ticket}).ok());
  EXPECT_FALSE(needs(2)) << "synced since";
  EXPECT_FALSE(needs(3));
  ASSERT_TRUE(j->End(2).ok());
  ASSERT_TRUE(j->End(3).ok());
  // A rollback's end, until a sync covers it; emptying or an end record.
  for (bool others_open : {false, true}) {
    SCOPED_TRACE(others_open ? "end record" : "emptying");
    if (others_open) {
      ASSERT_TRUE(j->Append(9, e).ok());
    }
    ASSERT_TRUE(j->Append(4, e).ok());
    ticket = j->CommitSync(9);
    if (ticket.group != nullptr) {
      ASSERT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{ticket}).ok());
    }
    ASSERT_TRUE(j->End(4, /*rolled_back=*/true).ok());
    ticket = j->CommitSync(others_open ? 9 : 5);
    ASSERT_NE(ticket.group, nullptr);
    EXPECT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{ticket}).ok());
    EXPECT_FALSE(needs(others_open ? 9 : 5));
  }
}

// Before the binary log moves to a new file everything written must be on
// disk: a committed transaction's end record, whether written as a record
// beside another open transaction or as the journal's emptying, is covered
// by the ticket WrittenSync gives until a sync has passed it.
TEST_F(UndoJournalTest, WrittenSyncCoversCommittedTransactionsEnds) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const std::vector<UndoLogEntry> e = {Entry(OpType::kInsert, 7)};
  for (bool others_open : {true, false}) {
    SCOPED_TRACE(others_open ? "end record" : "emptying");
    if (others_open) {
      ASSERT_TRUE(j->Append(8, e).ok());
    }
    ASSERT_TRUE(j->Append(1, e).ok());
    platform::SyncTicket before = j->WrittenSync();
    ASSERT_NE(before.group, nullptr);
    ASSERT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{before}).ok());
    EXPECT_EQ(j->WrittenSync().group, nullptr) << "synced since";
    ASSERT_TRUE(j->End(1).ok());
    EXPECT_EQ(j->CommitSync(1).group, nullptr) << "the commit itself still waits for nothing";
    platform::SyncTicket after = j->WrittenSync();
    ASSERT_NE(after.group, nullptr) << "the end is not on disk yet";
    EXPECT_GT(after.ticket, before.ticket);
    ASSERT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{after}).ok());
    EXPECT_EQ(j->WrittenSync().group, nullptr);
    if (others_open) {
      ASSERT_TRUE(j->End(8).ok());
      platform::SyncTicket emptied = j->WrittenSync();
      if (emptied.group != nullptr) {
        ASSERT_TRUE(platform::SyncAll(std::vector<platform::SyncTicket>{emptied}).ok());
      }
    }
  }
}

// A journal that grows past its limit while transactions stay open is
// rewritten at an end with only the records of those still open, in order.
TEST_F(UndoJournalTest, AGrownJournalKeepsOnlyTheOpenTransactionsRecords) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const RowMap big{{"id", Value(int64_t{1})}, {"blob", Value(std::string(1 << 20, 'x'))}};
  uint64_t n50 = 0, n51 = 0, n52 = 0, last = 0;
  ASSERT_TRUE(
      j->Append(5, std::vector<UndoLogEntry>{Entry(OpType::kInsert, 50)}, nullptr, &n50).ok());
  const size_t per_write = 8;
  std::vector<UndoLogEntry> bulk(per_write, Entry(OpType::kUpdate, 1, big));
  for (uint64_t i = 0; i * per_write << 20 <= UndoJournal::kCompactSize; ++i) {
    ASSERT_TRUE(j->Append(6, bulk, nullptr, &last).ok());
  }
  ASSERT_TRUE(
      j->Append(5, std::vector<UndoLogEntry>{Entry(OpType::kInsert, 51)}, nullptr, &n51).ok());
  ASSERT_GT(FileSize(), UndoJournal::kCompactSize);
  ASSERT_TRUE(j->End(6).ok());
  EXPECT_LT(FileSize(), size_t{4096});
  // Appends go on in the rewritten file, numbered past its start.
  ASSERT_TRUE(
      j->Append(5, std::vector<UndoLogEntry>{Entry(OpType::kInsert, 52)}, nullptr, &n52).ok());
  UndoJournal::Unfinished left = Reopen();
  // The start record names the first number after the rewrite and the
  // transaction whose older appends it kept.
  ASSERT_TRUE(left.start.has_value());
  EXPECT_GT(*left.start, n51);
  EXPECT_GE(n52, *left.start);
  EXPECT_GT(n51, last);
  EXPECT_EQ(left.kept, std::set<TransactionID>{5});
  EXPECT_EQ(left.appends,
            (std::set<std::pair<TransactionID, uint64_t>>{{5, n50}, {5, n51}, {5, n52}}));
  ASSERT_EQ(left.entries.size(), 3u);
  EXPECT_EQ(left.entries[0].row_id, 50u);
  EXPECT_EQ(left.entries[1].row_id, 51u);
  EXPECT_EQ(left.entries[2].row_id, 52u);
  EXPECT_EQ(left.transactions, 1u);
  EXPECT_EQ(left.entry_txns, (std::vector<TransactionID>{5, 5, 5}));
}

TEST_F(UndoJournalTest, AStartFindsExactlyTheEntriesOfTransactionsThatDidNotEnd) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const std::vector<UndoLogEntry> t1 = {Entry(OpType::kInsert, 7),
                                        Entry(OpType::kUpdate, 3, OldRow(3))};
  const std::vector<UndoLogEntry> t2a = {Entry(OpType::kDelete, 4, OldRow(4), "Other")};
  const std::vector<UndoLogEntry> t2b = {Entry(OpType::kInsert, 8, std::nullopt, "Other"),
                                         Entry(OpType::kUpdate, 5, RowMap{})};
  const std::vector<UndoLogEntry> t3 = {Entry(OpType::kInsert, 9)};
  ASSERT_TRUE(j->Append(1, t1).ok());
  ASSERT_TRUE(j->Append(2, t2a).ok());
  ASSERT_TRUE(j->Append(3, t3).ok());
  ASSERT_TRUE(j->Append(2, t2b).ok());
  ASSERT_TRUE(j->End(1).ok());
  ASSERT_TRUE(j->End(42).ok());  // never wrote: nothing to end

  UndoJournal::Unfinished left = Reopen();
  EXPECT_EQ(left.transactions, 2u);
  // Oldest first, interleaved as written.
  const std::vector<UndoLogEntry> expected = {t2a[0], t3[0], t2b[0], t2b[1]};
  EXPECT_EQ(left.entries, expected);
}

// Appends are numbered in file order; an ended transaction leaves nothing
// to take back. A rewrite (Clear, or an end once the file is large) starts
// the file with a start record naming the next append and the open
// transactions it kept, whose records survive it.
TEST_F(UndoJournalTest, AppendsAreNumberedAndARewriteStartsTheFileAfresh) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  const std::vector<UndoLogEntry> e = {Entry(OpType::kInsert, 1)};
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(j->Append(1, e, nullptr, &first).ok());
  ASSERT_TRUE(j->Append(2, e, nullptr, &second).ok());
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(j->End(2).ok());
  UndoJournal::Unfinished left = Reopen();
  EXPECT_EQ(left.transactions, 1u);
  EXPECT_FALSE(left.start.has_value()) << "only a rewrite writes a start record";
  EXPECT_EQ(left.appends, (std::set<std::pair<TransactionID, uint64_t>>{{1, first}}));
  EXPECT_EQ(left.ended, (std::set<TransactionID>{2}));
  EXPECT_EQ(left.max_append, second);
  ASSERT_TRUE(j->End(1).ok());
  EXPECT_TRUE(Reopen().entries.empty());

  // A start numbers on from what the file holds.
  j = OpenJournal();
  uint64_t third = 0;
  ASSERT_TRUE(j->Append(3, e, nullptr, &third).ok());
  EXPECT_EQ(third, second + 1);
  // Clear leaves a start record alone.
  ASSERT_TRUE(j->Clear().ok());
  left = Reopen();
  EXPECT_TRUE(left.entries.empty());
  EXPECT_EQ(left.start, third + 1);
  EXPECT_TRUE(left.kept.empty());

  // Past kEmptyRewriteSize an end that leaves nothing open rewrites the
  // file; with a transaction open it waits for kCompactSize.
  const std::vector<UndoLogEntry> big = {Entry(OpType::kUpdate, 2, OldRow(2))};
  uint64_t last = 0;
  for (TransactionID tx = 10; FileSize() < UndoJournal::kEmptyRewriteSize; ++tx) {
    ASSERT_TRUE(j->Append(tx, big, nullptr, &last).ok());
    ASSERT_TRUE(j->Append(5, big).ok());  // 5 stays open
    ASSERT_TRUE(j->End(tx).ok());
  }
  EXPECT_GE(FileSize(), UndoJournal::kEmptyRewriteSize) << "transaction 5 is open";
  ASSERT_TRUE(j->End(5).ok());
  EXPECT_LT(FileSize(), 100u);
  left = Reopen();
  EXPECT_TRUE(left.entries.empty());
  EXPECT_GT(*left.start, last);
}

TEST_F(UndoJournalTest, ATornLastAppendIsIgnoredAtEveryCutPoint) {
  std::string complete;
  {
    std::unique_ptr<UndoJournal> j = OpenJournal();
    const std::vector<UndoLogEntry> first = {Entry(OpType::kUpdate, 3, OldRow(3))};
    ASSERT_TRUE(j->Append(1, first).ok());
    complete = ReadBytes(path_);
    const std::vector<UndoLogEntry> second = {Entry(OpType::kDelete, 4, OldRow(4)),
                                              Entry(OpType::kInsert, 5)};
    ASSERT_TRUE(j->Append(1, second).ok());
  }
  const std::string full = ReadBytes(path_);
  for (size_t cut = complete.size(); cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteBytes(path_, full.substr(0, cut));
    UndoJournal::Unfinished left = Reopen();
    // The whole first append, and of the second only its complete records.
    ASSERT_GE(left.entries.size(), 1u);
    EXPECT_EQ(left.entries[0], Entry(OpType::kUpdate, 3, OldRow(3)));
    EXPECT_LE(left.entries.size(), 2u);
  }
  // Garbage after the last record (a torn write of zeros or noise) too.
  for (const std::string& tail : {std::string(40, '\0'), std::string("\x05\x00\x00\x00zz", 6)}) {
    WriteBytes(path_, full + tail);
    EXPECT_EQ(Reopen().entries.size(), 3u);
  }
}

TEST_F(UndoJournalTest, ADamagedRecordFollowedByValidOnesRefusesToOpen) {
  {
    std::unique_ptr<UndoJournal> j = OpenJournal();
    const std::vector<UndoLogEntry> e = {Entry(OpType::kUpdate, 3, OldRow(3))};
    ASSERT_TRUE(j->Append(1, e).ok());
    ASSERT_TRUE(j->Append(1, e).ok());
  }
  const std::string good = ReadBytes(path_);
  // A payload byte, a CRC byte and a length byte of the first record.
  for (size_t at : {size_t{10}, good.size() / 2 - 1, size_t{0}}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x41);
    WriteBytes(path_, bad);
    auto j = UndoJournal::Open(path_);
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error().kind(), common::ErrorKind::kCorruption);
    EXPECT_NE(j.error().message().find("is damaged at byte 0"), std::string::npos)
        << j.error().message();
  }
}

// Frames `payload` as the journal does (length, payload, CRC-32).
std::string Framed(const std::string& payload) {
  std::string out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(static_cast<uint32_t>(payload.size()));
  out += payload;
  put32(static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(payload.data()), payload.size())));
  return out;
}

TEST_F(UndoJournalTest, AWellFramedRecordThatDoesNotDecodeIsDamage) {
  std::string good;
  const std::vector<UndoLogEntry> one = {Entry(OpType::kInsert, 1)};
  journal::AppendUndoRecords(&good, 5, 1, one);
  const std::string payload = good.substr(4, good.size() - 8);
  struct Case {
    const char* what;
    std::string payload;
  };
  std::string unknown_type = payload;
  unknown_type[0] = '\x09';
  std::string bad_op = payload;
  bad_op[9] = '\x07';
  const std::vector<Case> cases = {
      {"unknown record type", unknown_type},
      {"unknown operation", bad_op},
      {"trailing bytes", payload + "x"},
      {"cut short", payload.substr(0, payload.size() - 2)},
  };
  ASSERT_EQ(Framed(payload), good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(journal::ReadFrame(Framed(c.payload)).kind, journal::FrameRead::Kind::kBad);
    WriteBytes(path_, Framed(c.payload) + good);
    EXPECT_FALSE(UndoJournal::Open(path_).has_value());
  }
}

// Every cut inside an append (at a record boundary too) reports the append
// as cut short, with the byte it starts at, its whole records and the torn
// one when it still names its row; a cut between appends reports nothing.
TEST_F(UndoJournalTest, AnAppendCutShortAtAnyByteIsReportedWithItsRecords) {
  const std::vector<UndoLogEntry> first = {Entry(OpType::kUpdate, 3, OldRow(3))};
  const std::vector<UndoLogEntry> second = {Entry(OpType::kDelete, 4, OldRow(4)),
                                            Entry(OpType::kInsert, 5),
                                            Entry(OpType::kUpdate, 6, OldRow(6))};
  std::string before_second;
  std::vector<size_t> record_ends;
  journal::AppendUndoRecords(&before_second, 1, 1, first);
  std::string full = before_second;
  journal::AppendUndoRecords(&full, 1, 2, second);
  {
    std::unique_ptr<UndoJournal> j = OpenJournal();
    ASSERT_TRUE(j->Append(1, first).ok());
    ASSERT_TRUE(j->Append(1, second).ok());
  }
  ASSERT_EQ(ReadBytes(path_), full);
  // Where each record of the second append ends.
  for (size_t at = before_second.size(); at < full.size();) {
    const journal::FrameRead read = journal::ReadFrame(std::string_view(full).substr(at));
    ASSERT_EQ(read.kind, journal::FrameRead::Kind::kRecord);
    at += read.size;
    record_ends.push_back(at);
  }
  ASSERT_EQ(record_ends.size(), 3u);
  for (size_t cut = before_second.size(); cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteBytes(path_, full.substr(0, cut));
    UndoJournal::Unfinished left = Reopen();
    const size_t whole = std::upper_bound(record_ends.begin(), record_ends.end(), cut) -
                         record_ends.begin();
    EXPECT_EQ(left.entries.size(), 1 + whole);
    if (cut == before_second.size() || cut == full.size()) {
      EXPECT_TRUE(left.cut_short.empty()) << "a cut between appends reads as a crash there";
      continue;
    }
    ASSERT_GE(left.cut_short.size(), whole);
    EXPECT_LE(left.cut_short.size(), whole + 1);
    // Nothing to report only when the cut leaves too little of the
    // append's first record to name its row.
    if (whole == 0 && left.cut_short.empty()) continue;
    EXPECT_EQ(left.cut_at, before_second.size());
    for (size_t i = 0; i < left.cut_short.size(); ++i) {
      EXPECT_EQ(left.cut_short[i].txn_id, 1u);
      EXPECT_EQ(left.cut_short[i].entry.row_id, second[i].row_id);
      if (left.cut_short[i].place_known) {  // a cut may take the torn record's place
        EXPECT_EQ(left.cut_short[i].index, i);
        EXPECT_EQ(left.cut_short[i].count, 3u);
      }
    }
    if (whole > 0) {
      EXPECT_EQ(left.cut_short[0].entry, second[0]);
    }
  }
}

// Records of an append that do not follow each other in order are damage,
// not a torn tail: a record missing from the middle, another transaction's
// record inside an append, an append that starts at its second record.
TEST_F(UndoJournalTest, RecordsOutOfTheirAppendsOrderAreDamage) {
  const std::vector<UndoLogEntry> three = {Entry(OpType::kInsert, 1), Entry(OpType::kInsert, 2),
                                           Entry(OpType::kInsert, 3)};
  std::string a;
  journal::AppendUndoRecords(&a, 7, 1, three);
  std::vector<std::string> records;
  for (size_t at = 0; at < a.size();) {
    const journal::FrameRead read = journal::ReadFrame(std::string_view(a).substr(at));
    ASSERT_EQ(read.kind, journal::FrameRead::Kind::kRecord);
    records.push_back(a.substr(at, read.size));
    at += read.size;
  }
  std::string other;
  journal::AppendUndoRecords(&other, 8, 2, std::span(three).first(1));
  std::string end;
  journal::AppendEndRecord(&end, 7);
  struct Case {
    const char* what;
    std::string bytes;
    size_t damaged_at;
  };
  const std::vector<Case> cases = {
      {"a record missing", records[0] + records[2], records[0].size()},
      {"another transaction inside", records[0] + other + records[1] + records[2],
       records[0].size()},
      {"an end inside", records[0] + end + records[1] + records[2], records[0].size()},
      {"starting at its second record", records[1] + records[2], 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.bytes);
    auto j = UndoJournal::Open(path_);
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error().kind(), common::ErrorKind::kCorruption);
    EXPECT_NE(j.error().message().find(fmt::format("is damaged at byte {}", c.damaged_at)),
              std::string::npos)
        << j.error().message();
  }
}

// Files of the first layout (one record per append, no place in it) are
// read as before: an unfinished transaction's entries, nothing cut short.
TEST_F(UndoJournalTest, TheFirstLayoutIsStillRead) {
  std::string old;
  journal::AppendSingleUndoRecord(&old, 4, Entry(OpType::kUpdate, 3, OldRow(3)));
  journal::AppendSingleUndoRecord(&old, 4, Entry(OpType::kInsert, 9));
  journal::AppendSingleUndoRecord(&old, 5, Entry(OpType::kInsert, 10));
  journal::AppendEndRecord(&old, 5);
  WriteBytes(path_, old);
  UndoJournal::Unfinished left = Reopen();
  ASSERT_EQ(left.entries.size(), 2u);
  EXPECT_EQ(left.entries[0], Entry(OpType::kUpdate, 3, OldRow(3)));
  EXPECT_EQ(left.entries[1], Entry(OpType::kInsert, 9));
  EXPECT_EQ(left.transactions, 1u);
  EXPECT_TRUE(left.cut_short.empty());
  // A torn last record of the first layout still names its row.
  WriteBytes(path_, old.substr(0, old.size() - 20));
  left = Reopen();
  ASSERT_EQ(left.cut_short.size(), 1u);
  EXPECT_EQ(left.cut_short[0].entry.row_id, 10u);
  EXPECT_EQ(left.transactions, 1u);
}

TEST_F(UndoJournalTest, ConcurrentTransactionsLeaveNothingOnceAllEnded) {
  std::unique_ptr<UndoJournal> j = OpenJournal();
  ASSERT_NE(j, nullptr);
  std::vector<std::thread> threads;
  for (TransactionID id = 1; id <= 4; ++id) {
    threads.emplace_back([&j, id] {
      for (int round = 0; round < 20; ++round) {
        const TransactionID tx = id * 1000 + round;
        const std::vector<UndoLogEntry> e = {Entry(OpType::kUpdate, tx, OldRow(round))};
        EXPECT_TRUE(j->Append(tx, e).ok());
        EXPECT_TRUE(j->Append(tx, e).ok());
        EXPECT_TRUE(j->End(tx).ok());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(Reopen().entries.empty());
  // Every append took a number of its own, in file order.
  std::vector<uint64_t> numbers;
  const std::string bytes = ReadBytes(path_);
  for (size_t at = 0; at < bytes.size();) {
    const journal::FrameRead read = journal::ReadFrame(std::string_view(bytes).substr(at));
    ASSERT_EQ(read.kind, journal::FrameRead::Kind::kRecord);
    if (read.record.type == journal::kRecordUndoNumbered) numbers.push_back(read.record.append);
    at += read.size;
  }
  ASSERT_EQ(numbers.size(), 4u * 20 * 2);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
}

}  // namespace
}  // namespace brenvik::storage::txn
