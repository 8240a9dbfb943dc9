/*
 * Tests the index file, which lets a table open without building its indexes from its rows, at two
 * levels. The format tests encode and decode contents in memory and expect damaged or malformed
 * bytes to be refused. The load tests work on real tables: FillAndWrite makes a table with a
 * ".keys" file, a case then changes the table or spoils the file, and ExpectSameAsRebuilt compares
 * a table opened with the file against one built from the rows. The rebuilt table is the measure
 * of what is right; whether the file was used is checked apart from that. Tables are closed
 * between steps by scope, since the steps share one directory.
 */
#include <filesystem>
#include <functional>

#include <zlib.h>

#include <gtest/gtest.h>

#include "memory/table_testing.h"
#include "platform/fs.h"
#include "platform/group_sync.h"
#include "storage/memory/index_file.h"

namespace brenvik::storage::memory {
namespace {

using common::ErrorKind;

// A well-formed example that other tests then break in one place. Row ids ascend and each offset
// lies below the covered length of 900, as the decoder demands. The keys of by_n cover the awkward
// shapes: one starting with a zero byte, one held by two rows, and one, "x", that is the start of
// another, "xy".
IndexFileContents SampleContents() {
  IndexFileContents c;
  c.data_length = 900;
  c.data_digest = 0xdeadbeef;
  c.next_auto_inc = 42;
  c.rows = {{1, 0}, {2, 100}, {7, 800}};
  IndexFileSection primary;
  primary.name = "PRIMARY";
  primary.definition = "type 0; 1 parts; 2:id order 1 prefix 0 binary 0 desc 0";
  primary.entries = {{"a", 1}, {"b", 2}, {"c", 7}};
  IndexFileSection by_n;
  by_n.name = "by_n";
  by_n.definition = "type 2";
  by_n.left_out = {2};
  // The length is given because a plain C string would end at the leading zero byte and yield an
  // empty key.
  by_n.entries = {{std::string("\x00\x01", 2), 7}, {"x", 1}, {"x", 2}, {"xy", 7}};
  c.indexes = {primary, by_n};
  c.journaled = {{5, 1}, {5, 2}, {9, 3}};
  return c;
}

bool SameContents(const IndexFileContents& a, const IndexFileContents& b) {
  // The index counts are compared here first, so the loop below can use one subscript for both
  // vectors.
  if (a.data_length != b.data_length || a.data_digest != b.data_digest ||
      a.next_auto_inc != b.next_auto_inc || a.rows != b.rows || a.indexes.size() != b.indexes.size() ||
      a.journaled != b.journaled) {
    return false;
  }
  for (size_t i = 0; i < a.indexes.size(); ++i) {
    const auto& x = a.indexes[i];
    const auto& y = b.indexes[i];
    if (x.name != y.name || x.definition != y.definition || x.left_out != y.left_out ||
        x.entries != y.entries) {
      return false;
    }
  }
  return true;
}

TEST(IndexFileFormatTest, RoundTripsAndRefusesEveryFlippedByteAndEveryCut) {
  const IndexFileContents c = SampleContents();
  const std::string bytes = EncodeIndexFile(c);
  common::Result<IndexFileContents> back = DecodeIndexFile(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().ToString();
  EXPECT_TRUE(SameContents(*back, c));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The lowest and the highest bit of each byte are flipped in turn, so no byte of the file, the
    // checksum's own included, may go unchecked.
    for (uint8_t flip : {0x01, 0x80}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      common::Result<IndexFileContents> r = DecodeIndexFile(damaged);
      ASSERT_FALSE(r.has_value()) << "byte " << i << " flipped by " << int(flip);
      EXPECT_EQ(r.error().kind(), ErrorKind::kCorruption);
    }
  }
  // Starts at a length of 0, so an empty file is refused as well, and stops one byte short of the
  // whole.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeIndexFile(bytes.substr(0, n)).has_value()) << "cut to " << n << " bytes";
  }
  EXPECT_FALSE(DecodeIndexFile(bytes + std::string(1, '\0')).has_value()) << "a byte appended";
}

// Files that pass their checksum but are not well formed (a writer's bug,
// or a file made to look whole) are refused too.
TEST(IndexFileFormatTest, RefusesWellSealedFilesThatBreakTheirOwnRules) {
  // Each change is made before encoding, so the checksum matches the broken contents and only the
  // decoder's own checks on order and range can refuse them.
  struct Case {
    const char* what;
    std::function<void(IndexFileContents&)> change;
  };
  const Case cases[] = {
      {"rows out of id order", [](IndexFileContents& c) { std::swap(c.rows[0], c.rows[1]); }},
      {"a repeated row id", [](IndexFileContents& c) { c.rows[1].first = 1; }},
      {"a row past the covered length", [](IndexFileContents& c) { c.rows[2].second = 900; }},
      {"entries out of key order",
       [](IndexFileContents& c) { std::swap(c.indexes[0].entries[0], c.indexes[0].entries[2]); }},
  };
  // Each case starts from a new sample, so one change never hides behind another. The offset case
  // sets row 7 to 900, exactly the covered length: an offset has to be below it, not equal to it.
  for (const Case& k : cases) {
    IndexFileContents c = SampleContents();
    k.change(c);
    EXPECT_FALSE(DecodeIndexFile(EncodeIndexFile(c)).has_value()) << k.what;
  }
  std::string other_version = EncodeIndexFile(SampleContents());
  // Byte 4 is where the format version is read from; the error text checked at the end names the
  // value put here.
  other_version[4] = 2;
  // Sealed again, so only the version is wrong.
  other_version.resize(other_version.size() - 4);
  // The seal is a CRC-32 of all bytes before it, stored in the last four with the low byte first.
  // The old one has to be cut off before this is computed, or it would be summed too.
  const uint32_t crc = static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(other_version.data()), other_version.size()));
  for (int i = 0; i < 4; ++i) other_version.push_back(static_cast<char>(crc >> (8 * i)));
  common::Result<IndexFileContents> r = DecodeIndexFile(other_version);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("version 2"), std::string::npos) << r.error().message();
}

// id INT PK AUTO_INCREMENT, email VARCHAR (unique), n INT (normal), and a
// two-column index (n, tag) that leaves out rows with n but no tag.
std::vector<Column> Columns() {
  std::vector<Column> c = UserColumns();
  c.push_back(Col("tag", "VARCHAR"));
  return c;
}

// With load false the table builds its indexes from the rows, which gives the tests their
// reference. The flag after the column list marks an index as unique, here by_email alone.
Table::Options Indexes(bool load) {
  Table::Options o = IndexesOf({{"by_email", {"email"}, true},
                                {"by_n", {"n"}, false},
                                {"by_n_tag", {"n", "tag"}, false}});
  o.load_index_file = load;
  return o;
}

// Every index's entries, as (key, row id) sorted (equal keys may be held
// in another order by a tree built from the rows), and its left-out count.
using Dump = std::map<std::string, std::pair<std::vector<std::pair<std::string, uint64_t>>, int64_t>>;

// Range yields only row ids, so the key in each pair is worked out again from the stored row. The
// dump therefore shows which rows an index holds; the lookups in Answers are what go through the
// keys in the tree itself.
Dump DumpIndexes(Table& t) {
  Dump out;
  std::map<uint64_t, Row> rows = RowsOf(t);
  for (const IndexDef& def : t.GetIndexDefs()) {
    auto index = t.GetIndexByName(def.name);
    EXPECT_NE(index, nullptr);
    // EXPECT_NE records the failure but goes on, so the null pointer has to be skipped here.
    if (index == nullptr) continue;
    std::vector<std::pair<std::string, uint64_t>> entries;
    // An empty lower bound and no upper bound take in the whole index.
    for (uint64_t id : index->Range("", std::nullopt)) {
      auto row = rows.find(id);
      EXPECT_NE(row, rows.end()) << def.name << " holds row " << id << ", which is not stored";
      if (row == rows.end()) continue;
      entries.emplace_back(index->KeyFor(row->second).value_or("<no key>"), id);
    }
    std::sort(entries.begin(), entries.end());
    out[def.name] = {std::move(entries), index->left_out_rows()};
  }
  return out;
}

// Answers through the indexes as a query asks for them: point lookups of
// each index and a range of the primary key and of n.
std::vector<std::string> Answers(Table& t) {
  std::vector<std::string> out;
  // Turns a result into text that can be compared. The ids are sorted because rows with equal keys
  // may come back in another order, and an error becomes part of the text, so a lookup that fails
  // on one side only shows as a difference.
  auto ids = [](const common::Result<std::vector<uint64_t>>& r) {
    std::string s;
    if (!r.has_value()) return std::string("error ") + r.error().message();
    std::vector<uint64_t> v = *r;
    std::sort(v.begin(), v.end());
    for (uint64_t id : v) s += std::to_string(id) + ",";
    return s;
  };
  for (int64_t n = 0; n < 4; ++n) {
    const Value v[] = {Value(n)};
    out.push_back("n=" + std::to_string(n) + ": " + ids(t.LookupPrefix("by_n", v)));
  }
  // "e1", "e5" and "e17" belong to rows that the cases below delete or update, "changed" exists
  // only after an update, and "nobody" is never stored.
  for (const char* email : {"e1", "e5", "e17", "changed", "nobody"}) {
    const Value v[] = {Value(std::string(email))};
    out.push_back(std::string("email=") + email + ": " + ids(t.LookupPrefix("by_email", v)));
  }
  out.push_back("id 3..9: " + ids(t.LookupRange("PRIMARY", Table::KeyBound{Value(int64_t{3})},
                                                 Table::KeyBound{Value(int64_t{9}), false})));
  out.push_back("n >= 2: " + ids(t.LookupRange("by_n", Table::KeyBound{Value(int64_t{2})},
                                                std::nullopt)));
  return out;
}

// The members are public because the spoil functions reach them through an IndexFileLoadTest&, and
// a derived test class may not use protected members of its base through such a reference.
class IndexFileLoadTest : public ::testing::Test {
 public:
  std::string Path(const std::string& suffix) const {
    return dir_->path() + "/shop/tables/Users" + suffix;
  }
  std::shared_ptr<Table> Open(bool load) { return OpenTable(dir_->path(), Columns(), Indexes(load)); }

  // Fills the table, writes its index file and stops it.
  void FillAndWrite() {
    auto t = Open(true);
    for (int i = 1; i <= 40; ++i) {
      Row r = UserRow("e" + std::to_string(i), i % 4);
      // Every third row gets no tag: 13 of the 40, leaving 27 tagged rows. The untagged ones have
      // n but no tag and so are left out of by_n_tag.
      if (i % 3 != 0) r["tag"] = Value("t" + std::to_string(i % 5));
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    // Row 41 has neither email nor tag, so the unique index also meets a row with a null key.
    Row null_email{{"n", Value(int64_t{1})}};
    ASSERT_TRUE(t->Insert(null_email, nullptr).has_value());
    // The checkpoint empties the log into the row index before the index file is written, so the
    // file starts out describing everything in the table.
    ASSERT_TRUE(t->Checkpoint().ok());
    ASSERT_TRUE(t->WriteIndexFile(Table::IndexFileWrite::kIfChanged).ok());
    ASSERT_TRUE(platform::Exists(Path(".keys")));
  }

  // Opens the table from the index file and again building from the rows;
  // both must answer alike. Returns whether the first used the file.
  bool ExpectSameAsRebuilt(const std::string& where) {
    Dump loaded;
    std::vector<std::string> loaded_answers;
    std::map<uint64_t, Row> rows;
    int64_t auto_inc = 0;
    uint64_t row_id = 0;
    bool from_file = false;
    {
      // The scope closes this table before the second open. Everything to be compared is copied
      // out first, including the counters for the next auto-increment value and row id, which a
      // wrong load could set too low.
      auto t = Open(true);
      from_file = t->indexes_loaded_from_file();
      EXPECT_TRUE(t->health().ok()) << where << ": " << t->health().ToString();
      loaded = DumpIndexes(*t);
      loaded_answers = Answers(*t);
      rows = RowsOf(*t);
      auto_inc = t->NextAutoIncrement();
      row_id = t->NextRowID();
      ExpectIndexesCover(*t, where);
    }
    auto t = Open(false);
    EXPECT_FALSE(t->indexes_loaded_from_file());
    EXPECT_EQ(loaded, DumpIndexes(*t)) << where;
    EXPECT_EQ(loaded_answers, Answers(*t)) << where;
    EXPECT_EQ(rows, RowsOf(*t)) << where;
    EXPECT_EQ(auto_inc, t->NextAutoIncrement()) << where;
    EXPECT_EQ(row_id, t->NextRowID()) << where;
    // Use of the file is returned rather than checked, because some callers need it to be used and
    // others need it to be refused.
    return from_file;
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
};

// Changes made after the file was written, with a clean stop (the log
// emptied into the row index) or as a kill leaves them (the log replayed
// at open): the rows they touched are read again, the rest come from the
// file, and the answers are those of a rebuild.
TEST_F(IndexFileLoadTest, ChangesAfterTheFileAreReadAgainAfterACleanStopOrAKill) {
  struct Case {
    const char* what;
    std::function<void(Table&)> change;
  };
  const Case cases[] = {
      {"nothing", [](Table&) {}},
      {"keys updated",
       [](Table& t) {
         // Row i was inserted as "e" + i, so this takes "e5" out of the unique index and puts
         // "changed" in. Row 6 moves from n = 2 to n = 3, and row 9, which had no tag, now enters
         // by_n_tag.
         ASSERT_TRUE(Must(t.Update(5, Row{{"email", Value(std::string("changed"))}}, nullptr)));
         ASSERT_TRUE(Must(t.Update(6, Row{{"n", Value(int64_t{3})}, {"tag", Value()}}, nullptr)));
         ASSERT_TRUE(Must(t.Update(9, Row{{"tag", Value(std::string("late"))}}, nullptr)));
       }},
      {"rows deleted and inserted",
       [](Table& t) {
         ASSERT_TRUE(Must(t.Delete(1, nullptr)));
         ASSERT_TRUE(Must(t.Delete(17, nullptr)));
         Row r = UserRow("e1", 2);  // the deleted row's unique key again
         ASSERT_TRUE(t.Insert(r, nullptr).has_value());
       }},
      {"thousands of rows inserted, every seventh deleted",
       [](Table& t) {
         for (int i = 0; i < 5000; ++i) {
           Row r = UserRow("bulk" + std::to_string(i), i % 4);
           ASSERT_TRUE(t.Insert(r, nullptr).has_value());
         }
         // Ids 1 to 5041 exist by now, 41 from the fill and 5000 from the loop, so each delete
         // from 3 to 5036 finds its row. Rows covered by the file and rows added after it are both
         // hit.
         for (uint64_t id = 3; id < 5040; id += 7) ASSERT_TRUE(Must(t.Delete(id, nullptr)));
       }},
      {"a high auto-increment value inserted and deleted",
       [](Table& t) {
         Row r = UserRow("high", 0);
         // No row keeps this value, so the highest id still stored cannot tell the table that 9000
         // was used. The counter has to survive by other means, or the value would be handed out
         // again.
         r["id"] = Value(int64_t{9000});
         ASSERT_TRUE(t.Insert(r, nullptr).has_value());
         // Delete takes a row id, which need not equal the id column, so the row is found through
         // the primary key first.
         ASSERT_TRUE(Must(t.Delete(Must(t.LookupPrefix("PRIMARY", std::vector<Value>{Value(int64_t{9000})})).at(0), nullptr)));
       }},
  };
  for (bool clean : {true, false}) {
    for (const Case& k : cases) {
      const std::string where = std::string(k.what) + (clean ? ", clean stop" : ", killed");
      dir_ = std::make_unique<TempDir>();
      FillAndWrite();
      {
        auto t = Open(true);
        ASSERT_TRUE(t->indexes_loaded_from_file()) << where;
        k.change(*t);
        // The killed pass simply drops the table here without a checkpoint, leaving the changes in
        // the log for the next open.
        if (clean) {
          ASSERT_TRUE(t->Checkpoint().ok());
        }
      }
      // Equal answers are not enough: a load that quietly fell back to building from the rows
      // would also agree, so the file must have been used.
      EXPECT_TRUE(ExpectSameAsRebuilt(where)) << where << ": the file was not used";
      if (std::string(k.what).find("auto-increment") != std::string::npos) {
        EXPECT_GT(Open(true)->NextAutoIncrement(), 9000) << where;
      }
    }
  }
}

// A file that does not describe the table as it stands is never trusted:
// the indexes are built from the rows, and the file is removed.
TEST_F(IndexFileLoadTest, DamagedStaleOrMissingFilesAreRebuiltFromTheRows) {
  struct Case {
    const char* what;
    std::function<void(IndexFileLoadTest&)> spoil;
  };
  const Case cases[] = {
      {"a flipped byte",
       [](IndexFileLoadTest& f) {
         std::string bytes = Must(platform::ReadFile(f.Path(".keys")));
         // The file keeps its length, so only a check of its contents can notice this.
         bytes[bytes.size() / 2] ^= 0x04;
         ASSERT_TRUE(platform::WriteFileAtomic(f.Path(".keys"), bytes).ok());
       }},
      {"a cut file",
       [](IndexFileLoadTest& f) {
         std::string bytes = Must(platform::ReadFile(f.Path(".keys")));
         bytes.resize(bytes.size() * 2 / 3);
         ASSERT_TRUE(platform::WriteFileAtomic(f.Path(".keys"), bytes).ok());
       }},
      {"no file (a data directory from before index files)",
       [](IndexFileLoadTest& f) { ASSERT_TRUE(platform::RemoveAll(f.Path(".keys")).ok()); }},
      {"a file of the data file before a truncate and a refill",
       [](IndexFileLoadTest& f) {
         // The saved bytes are whole and pass their own checksum; they just describe a data file
         // that no longer exists. They are put back last, since the truncate removes the file.
         const std::string old = Must(platform::ReadFile(f.Path(".keys")));
         auto t = f.Open(true);
         ASSERT_TRUE(t->Truncate().ok());
         EXPECT_FALSE(platform::Exists(f.Path(".keys"))) << "truncate removes the file";
         for (int i = 1; i <= 45; ++i) {
           Row r = UserRow("other" + std::to_string(i), (i + 1) % 4);
           ASSERT_TRUE(t->Insert(r, nullptr).has_value());
         }
         ASSERT_TRUE(t->Checkpoint().ok());
         ASSERT_TRUE(platform::WriteFileAtomic(f.Path(".keys"), old).ok());
       }},
      {"a file from before a compaction",
       [](IndexFileLoadTest& f) {
         const std::string old = Must(platform::ReadFile(f.Path(".keys")));
         auto t = f.Open(true);
         // Deleting 30 of the 41 rows gives the compaction something to drop, so the rows that
         // stay can end up at other offsets than the old file records. The inserts after it make
         // the data file grow again.
         for (uint64_t id = 1; id <= 30; ++id) ASSERT_TRUE(Must(t->Delete(id, nullptr)));
         ASSERT_TRUE(t->Compact({}).ok());
         EXPECT_FALSE(platform::Exists(f.Path(".keys"))) << "the switch removes the file";
         for (int i = 1; i <= 300; ++i) {
           Row r = UserRow("more" + std::to_string(i), i % 4);
           ASSERT_TRUE(t->Insert(r, nullptr).has_value());
         }
         ASSERT_TRUE(t->Checkpoint().ok());
         ASSERT_TRUE(platform::WriteFileAtomic(f.Path(".keys"), old).ok());
       }},
      {"an index created since",
       [](IndexFileLoadTest& f) {
         auto t = f.Open(true);
         ASSERT_TRUE(t->CreateIndex({"by_tag", {"tag"}, false}).ok());
       }},
  };
  for (const Case& k : cases) {
    dir_ = std::make_unique<TempDir>();
    FillAndWrite();
    k.spoil(*this);
    // This case is handled apart because ExpectSameAsRebuilt opens the table with three secondary
    // indexes, while the schema now has a fourth. One index missing from the file is reason enough
    // not to use it for the others.
    if (std::string(k.what).find("index created") != std::string::npos) {
      // The schema file now names by_tag: open with it.
      auto t = OpenTable(dir_->path(), Columns(), [] {
        Table::Options o = Indexes(true);
        o.indexes.push_back({"by_tag", {"tag"}, false});
        return o;
      }());
      EXPECT_FALSE(t->indexes_loaded_from_file()) << k.what;
      ExpectIndexesCover(*t, k.what);
      // 40 rows less the 13 whose number divides by 3; the row without an email has no tag either.
      // Rows with a null tag are not counted.
      EXPECT_EQ(t->GetIndexByName("by_tag")->size(), 27u) << k.what;
      continue;
    }
    // The comparison still runs in full, so the fallback must give right answers as well as refuse
    // the file.
    EXPECT_FALSE(ExpectSameAsRebuilt(k.what)) << k.what << ": the file was used";
    EXPECT_FALSE(platform::Exists(Path(".keys"))) << k.what << ": the file is left in place";
  }
}

TEST_F(IndexFileLoadTest, TheBackgroundWriteWaitsForALargeTailAndTheCleanStopWritesAnyChange) {
  {
    auto t = Open(true);
    for (int i = 1; i <= 20; ++i) {
      Row r = UserRow("e" + std::to_string(i), i % 4);
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    // No index file exists yet, so the whole data file counts as the tail. The two calls below
    // bracket this size: a threshold one byte above it writes nothing, one equal to it does.
    const uint64_t tail = std::filesystem::file_size(Path(".dat"));
    ASSERT_TRUE(t->WriteIndexFile(Table::IndexFileWrite::kIfTailLarge, nullptr, tail + 1).ok());
    EXPECT_FALSE(platform::Exists(Path(".keys"))) << "a tail below the threshold";
    ASSERT_TRUE(t->WriteIndexFile(Table::IndexFileWrite::kIfTailLarge, nullptr, tail).ok());
    ASSERT_TRUE(platform::Exists(Path(".keys")));
    const std::string first = Must(platform::ReadFile(Path(".keys")));
    ASSERT_TRUE(Must(t->Update(2, Row{{"n", Value(int64_t{3})}}, nullptr)));
    // The file now covers the earlier rows, so the tail is only the record of this one update, far
    // below the same threshold.
    ASSERT_TRUE(t->WriteIndexFile(Table::IndexFileWrite::kIfTailLarge, nullptr, tail).ok());
    EXPECT_EQ(Must(platform::ReadFile(Path(".keys"))), first)
        << "one update is not half of what the file covers";
    // kIfChanged has no regard for the size of the tail: a single update is enough for a new file.
    ASSERT_TRUE(t->WriteIndexFile(Table::IndexFileWrite::kIfChanged).ok());
    EXPECT_NE(Must(platform::ReadFile(Path(".keys"))), first) << "the clean stop writes it";
  }
  // The rewritten file must also be one that a later open accepts, not just different bytes.
  EXPECT_TRUE(ExpectSameAsRebuilt("after the rewrite"));
}

// A drop takes the file with the table's other files; a truncate (above)
// and a rename remove it before the data file changes or moves.
TEST_F(IndexFileLoadTest, DroppingOrRenamingATableLeavesNoIndexFileBehind) {
  FillAndWrite();
  {
    auto t = Open(true);
    ASSERT_TRUE(t->indexes_loaded_from_file());
    ASSERT_TRUE(t->DeleteTable().ok());
  }
  EXPECT_FALSE(platform::Exists(Path(".keys")));
  EXPECT_FALSE(platform::Exists(Path(".dat")));
  dir_ = std::make_unique<TempDir>();
  {
    Storage db("shop", dir_->path());
    ASSERT_TRUE(db.CreateTable("Users", Columns()).ok());
    // Held past the rename, so that the write through the old table object can be tried further
    // down.
    auto t = db.GetTable("Users");
    for (int i = 1; i <= 5; ++i) {
      Row r = UserRow("e" + std::to_string(i), i);
      ASSERT_TRUE(t->Insert(r, nullptr).has_value());
    }
    ASSERT_TRUE(db.WriteIndexFiles().ok());
    ASSERT_TRUE(platform::Exists(Path(".keys")));
    ASSERT_TRUE(db.RenameTable("Users", "Buyers").ok());
    // The rename removes the file rather than moving it, so neither the old nor the new name has
    // one until the next write.
    EXPECT_FALSE(platform::Exists(Path(".keys")));
    EXPECT_FALSE(platform::Exists(dir_->path() + "/shop/tables/Buyers.keys"))
        << "the moved table writes its own";
    auto moved = db.GetTable("Buyers");
    ASSERT_NE(moved, nullptr);
    // The old table object may still try; its files are gone from under it.
    EXPECT_FALSE(t->WriteIndexFile(Table::IndexFileWrite::kIfChanged).ok());
    EXPECT_FALSE(platform::Exists(Path(".keys")));
    // The same call as before the rename now finds the table as Buyers and writes under that name.
    ASSERT_TRUE(db.WriteIndexFiles().ok());
    EXPECT_TRUE(platform::Exists(dir_->path() + "/shop/tables/Buyers.keys"));
  }
}

// Start-up's check of the undo journal gets every journaled batch: those
// the file lists, then those after its covered length, walked from there.
TEST_F(IndexFileLoadTest, JournaledBatchesBeforeTheFileAreListedAndLaterOnesWalked) {
  // Goes below Table to DiskStore, because a batch can be given a chosen JournalRef there. It
  // writes one batch per ref, with row ids counting up from id.
  auto journaled = [&](uint64_t id, const std::vector<JournalRef>& refs) {
    auto store = Must(DiskStore::Open("shop", "Users", dir_->path()));
    ASSERT_NE(store, nullptr);
    for (const JournalRef& ref : refs) {
      Row r = UserRow("j" + std::to_string(id), 1);
      r["id"] = Value(static_cast<int64_t>(id));
      WriteBatch batch;
      // The id column was set from id just above, so the increment belongs here, after it; row id
      // and column stay equal.
      batch.Put(id++, r);
      platform::SyncTicket ticket;
      ASSERT_TRUE(store->ApplyBatch(batch, &ticket, &ref).ok());
      // The ticket defers the batch's sync, so it is completed here before the next batch and
      // before the flush that follows the loop.
      ASSERT_TRUE(platform::SyncAll({&ticket, 1}).ok());
    }
    ASSERT_TRUE(store->Flush().ok());
  };
  auto named = [&](bool load) {
    auto t = Open(load);
    // Confirms that each call takes the path it was asked for; without this, a refused file would
    // make both calls run the same way.
    EXPECT_EQ(t->indexes_loaded_from_file(), load);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    EXPECT_TRUE(t->ForEachJournaledBatch([&](const JournalRef& ref) {
                   out.emplace_back(ref.txn, ref.append);
                 }).ok());
    return out;
  };
  // Two batches go in before the index file is written and one after, so a load from the file has
  // to join its own list of two with the one found past its covered length.
  journaled(1, {{41, 7}, {42, 9}});
  ASSERT_TRUE(Open(true)->WriteIndexFile(Table::IndexFileWrite::kIfChanged).ok());
  journaled(100, {{43, 11}});
  // The order matters too: the listed batches come first, then the later one, with none lost or
  // named twice.
  const std::vector<std::pair<uint64_t, uint64_t>> all{{41, 7}, {42, 9}, {43, 11}};
  EXPECT_EQ(named(true), all);
  EXPECT_EQ(named(false), all);
  // Rewritten from the previous file and the bytes after it.
  ASSERT_TRUE(Open(true)->WriteIndexFile(Table::IndexFileWrite::kIfChanged).ok());
  // Reads the list from the file itself. Asking the table would not tell a list of three from the
  // old list of two plus a walk.
  EXPECT_EQ(Must(DecodeIndexFile(Must(platform::ReadFile(Path(".keys"))))).journaled, all);
  EXPECT_EQ(named(true), all);
}

}  // namespace
}  // namespace brenvik::storage::memory
