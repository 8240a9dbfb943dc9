/*
 * Tests the manager that stores table schemas, routines and triggers as one file per object below
 * a data directory. The tests save through the manager, then inspect, damage, rename or plant
 * files directly, and load again to see what it makes of them. The expected paths spell out the
 * layout on disk, so a change of file naming fails here. The fixture gives each test its own
 * TempDir and manager, so no files pass from one test to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "storage/persistence/persistence_manager.h"
#include "storage/persistence/record_codec.h"
#include "persistence/column_def_builder.h"
#include "persistence/temp_dir.h"

namespace brenvik::storage::persistence {
namespace {

using common::ErrorKind;
using common::Status;
namespace fs = std::filesystem;

// The order of the two members matters: pm_ is built from dir_.path(), so dir_ must be declared
// first. Destruction runs the other way round, so the manager goes before the directory object.
class PersistenceManagerTest : public ::testing::Test {
 protected:
  // Takes the path as it is on disk, which means lower-cased names, whatever case the test saved
  // under.
  std::string Path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  TempDir dir_;
  PersistenceManager pm_{dir_.path()};
};

// Only the name and the type vary. The type picks the word in the file name: 0 gives .proc.dat and
// 1 gives .func.dat.
StoredFunctionData Routine(std::string name, int64_t type) {
  return StoredFunctionData{std::move(name), "Shop", type, {{"x", 0, "INT"}}, "INT",
                            "RETURN x;",     false,  "",   "",  "root@localhost"};
}

TEST_F(PersistenceManagerTest, TableSchemaRoundTripsUnderLowerCasedNames) {
  std::vector<ColumnDef> cols = {Col("Id", "INT", true, true, true, Value()),
                                 Col("Name", "TEXT", false, false, false, Value(std::string("x")))};
  // The two counters differ, 9 and 17, so that swapping them on the way to disk or back would
  // show.
  ASSERT_TRUE(pm_.SaveTableDataDirect("Shop", "Orders", cols, {}, 9, 17).ok());
  EXPECT_TRUE(fs::exists(Path("shop/tables/orders.meta")));
  EXPECT_FALSE(fs::exists(Path("shop/tables/orders.meta.tmp")));
  // The load uses another case than the save. Both reach the same file, while the record inside
  // keeps the names as first written.
  auto t = pm_.LoadTableData("SHOP", "orders");
  ASSERT_TRUE(t.has_value()) << t.error().ToString();
  EXPECT_EQ(t->db_name, "Shop");
  EXPECT_EQ(t->table_name, "Orders");
  EXPECT_EQ(t->columns, cols);
  EXPECT_EQ(t->next_row_id, 9u);
  EXPECT_EQ(t->next_auto_inc, 17);
  struct stat st{};
  ASSERT_EQ(::stat(Path("shop/tables/orders.meta").c_str(), &st), 0);
  // The mask comes to 0037: reading by the group is tolerated, any other right for the group or
  // for others is not. Mode 0640 leaves 0 and passes, while 0644 leaves 0004 and fails.
  EXPECT_EQ(st.st_mode & 0077 & ~0040, 0u) << "schema file readable by others";
}

TEST_F(PersistenceManagerTest, MissingSchemaLoadsEmptyAndZeroCountersReadAsOne) {
  // A table with no file is not an error. It loads as an empty schema under the name asked for,
  // with both counters at 1.
  auto empty = pm_.LoadTableData("db", "t");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->table_name, "t");
  EXPECT_TRUE(empty->columns.empty());
  EXPECT_EQ(empty->next_row_id, 1u);
  EXPECT_EQ(empty->next_auto_inc, 1);

  ASSERT_TRUE(pm_.SaveTableDataDirect("db", "t", {}, {}, 0, 0).ok());
  auto zero = pm_.LoadTableData("db", "t");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->next_row_id, 1u);
  EXPECT_EQ(zero->next_auto_inc, 1);
}

TEST_F(PersistenceManagerTest, ReadersFallBackToTheTmpFile) {
  ASSERT_TRUE(pm_.SaveTableDataDirect("db", "t", {}, {}, 5, 5).ok());
  const std::string meta = Path("db/tables/t.meta");
  // The bytes of an intact file, kept to plant as the .tmp and to cut in half below.
  const std::string good = ReadBytes(meta);
  // A damaged file with an intact .tmp beside it: the .tmp is taken.
  WriteBytes(meta + ".tmp", good);
  WriteBytes(meta, good.substr(0, good.size() / 2));
  auto t = pm_.LoadTableData("db", "t");
  ASSERT_TRUE(t.has_value()) << t.error().ToString();
  // A fresh empty schema would have the counter at 1, so the 5 proves that the .tmp was read.
  EXPECT_EQ(t->next_row_id, 5u);
  // Neither decodes: reported, not served as an empty schema.
  WriteBytes(meta + ".tmp", "junk");
  auto bad = pm_.LoadTableData("db", "t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kCorruption);
  // Only the .tmp exists (the rename never happened).
  fs::remove(meta);
  WriteBytes(meta + ".tmp", good);
  EXPECT_TRUE(pm_.LoadTableData("db", "t").has_value());
}

// A schema file is checked whole before it is read: no flipped byte, in the
// stream or in its trailer, may load as some other well-formed table (a key,
// NOT NULL or a default quietly gone), and a file of the older form, without
// the trailer, still loads.
TEST_F(PersistenceManagerTest, EveryFlippedByteOfASchemaFileIsReportedAndOldFilesLoad) {
  ColumnDef price = Col("price", "DECIMAL", true, false, false, Value(std::string("1.50")));
  price.precision = 10;
  price.length = 2;
  std::vector<ColumnDef> cols = {Col("id", "INT", true, true, true, Value()), price};
  // The index is there so that its bytes, too, are among those flipped below.
  ASSERT_TRUE(pm_.SaveTableDataDirect("db", "t", cols, {}, 3, 4,
                                      {IndexDefData{"kp", {"price"}, true, {}}})
                  .ok());
  const std::string meta = Path("db/tables/t.meta");
  const std::string good = ReadBytes(meta);
  for (size_t at = 0; at < good.size(); ++at) {
    // Neither mask is zero, so the byte always changes: 0x01 turns one bit and 0x5a turns four. A
    // byte 0x41 becomes 0x40 and then 0x1b. No .tmp lies beside the file, so the fallback cannot
    // hide the damage.
    for (const char mask : {'\x01', '\x5a'}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      WriteBytes(meta, bad);
      auto t = pm_.LoadTableData("db", "t");
      ASSERT_FALSE(t.has_value()) << "byte " << at << " of " << good.size() << " loaded";
      EXPECT_EQ(t.error().kind(), ErrorKind::kCorruption) << "byte " << at;
    }
  }
  const TableData data{"db", "t", cols, {}, 3, 4, {}};
  // The encoder yields the bare stream. The trailer is added by the manager on saving, so writing
  // these bytes directly gives a file of the older form.
  WriteBytes(meta, EncodeTableData(data));
  auto old = pm_.LoadTableData("db", "t");
  ASSERT_TRUE(old.has_value()) << old.error().ToString();
  EXPECT_EQ(old->columns, cols);
}

TEST_F(PersistenceManagerTest, SaveReplacesTheOldFileWholeAndDeleteRemovesIt) {
  ASSERT_TRUE(pm_.SaveTableDataDirect("db", "t", {}, {}, 1, 1).ok());
  ASSERT_TRUE(pm_.SaveTableDataDirect("db", "t", {Col("c", "INT", false, false, false, Value())}, {}, 2, 3).ok());
  auto t = pm_.LoadTableData("db", "t");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->columns.size(), 1u);
  // The contents do not matter. The files are planted so that the delete has all three names to
  // remove, and it is called with "T" to check that it lower-cases as well.
  WriteBytes(Path("db/tables/t.dat"), "x");
  WriteBytes(Path("db/tables/t.meta.tmp"), "x");
  ASSERT_TRUE(pm_.DeleteTableData("db", "T").ok());
  EXPECT_FALSE(fs::exists(Path("db/tables/t.meta")));
  EXPECT_FALSE(fs::exists(Path("db/tables/t.meta.tmp")));
  EXPECT_FALSE(fs::exists(Path("db/tables/t.dat")));
}

TEST_F(PersistenceManagerTest, RoutineFilesCarryTheirKindWord) {
  ASSERT_TRUE(pm_.SaveFunctionData("Shop", "Total", Routine("Total", 1)).ok());
  EXPECT_TRUE(fs::exists(Path("shop/functions/total.func.dat")));
  ASSERT_TRUE(pm_.SaveFunctionData("Shop", "p", Routine("p", 0)).ok());
  EXPECT_TRUE(fs::exists(Path("shop/functions/p.proc.dat")));
  // A udf file whose record says type 0 takes its type from the name.
  ASSERT_TRUE(pm_.SaveFunctionData("Shop", "x", Routine("x", 0)).ok());
  fs::rename(Path("shop/functions/x.proc.dat"), Path("shop/functions/x.udf.dat"));
  WriteBytes(Path("shop/functions/junk.func.dat"), "not a record");
  WriteBytes(Path("shop/functions/y.func.dat.tmp"), EncodeStoredFunctionData(Routine("y", 1)));

  auto all = pm_.LoadAllFunctions("shop");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);  // junk skipped, a lone .tmp is not listed
  // The result follows the lower-cased file names: p, total, x. Sorting by the stored names byte
  // by byte would put "Total" first.
  EXPECT_EQ((*all)[0].name, "p");
  EXPECT_EQ((*all)[1].name, "Total");
  EXPECT_EQ((*all)[1].type, 1);
  EXPECT_EQ((*all)[2].name, "x");
  EXPECT_EQ((*all)[2].type, 2);

  // Planted so that all but the udf spelling exist. A delete without a type must clear every
  // spelling of the name, or a leftover file would bring the routine back on the next load.
  WriteBytes(Path("shop/functions/total.proc.dat"), "a");
  WriteBytes(Path("shop/functions/total.dat"), "b");
  ASSERT_TRUE(pm_.DeleteFunctionData("Shop", "Total").ok());
  for (const char* f : {"total.func.dat", "total.proc.dat", "total.udf.dat", "total.dat"}) {
    EXPECT_FALSE(fs::exists(Path(std::string("shop/functions/") + f))) << f;
  }
  // With a type given, the file for that type is removed. The second call finds nothing and still
  // succeeds, so deletes can be repeated.
  EXPECT_TRUE(pm_.DeleteFunctionData("Shop", "p", 0).ok());
  EXPECT_FALSE(fs::exists(Path("shop/functions/p.proc.dat")));
  EXPECT_TRUE(pm_.DeleteFunctionData("Shop", "p", 0).ok()) << "missing file is no error";

  // A database without a directory gives an empty list and not an error.
  auto none = pm_.LoadAllFunctions("nodb");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(PersistenceManagerTest, TriggersLoadByNameWithTmpFallbackAndListOnlyDatFiles) {
  TriggerData trg{"Audit", "Shop", "orders", 1, 0, "SET @a = 1", true, "", "root@localhost"};
  ASSERT_TRUE(pm_.SaveTriggerData("Shop", "Audit", trg).ok());
  auto one = pm_.LoadTriggerData("shop", "AUDIT");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, trg);

  TriggerData pending = trg;
  pending.name = "Pending";
  // Only the .tmp exists for this trigger. Loading it by name falls back to that file, while
  // listing the directory passes it over.
  WriteBytes(Path("shop/triggers/pending.dat.tmp"), EncodeTriggerData(pending));
  auto from_tmp = pm_.LoadTriggerData("shop", "pending");
  ASSERT_TRUE(from_tmp.has_value());
  EXPECT_EQ(from_tmp->name, "Pending");
  auto all = pm_.LoadAllTriggers("shop");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].name, "Audit");

  auto missing = pm_.LoadTriggerData("shop", "nope");
  ASSERT_FALSE(missing.has_value());
  // Unlike a table, a trigger without a file is an error of its own kind.
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);

  ASSERT_TRUE(pm_.DeleteTriggerData("shop", "pending").ok());
  EXPECT_FALSE(fs::exists(Path("shop/triggers/pending.dat.tmp")));
}

TEST_F(PersistenceManagerTest, NamesThatCannotBeFileNamesAreRefused) {
  // The string with a NUL is given its length, 3, as it would otherwise end after the "a". The
  // last name has 65 characters, one more than the longest accepted below.
  const std::vector<std::string> bad = {"",      ".",       "..",         "a/b",
                                        "a\\b",  "../x",    std::string("a\0b", 3),
                                        "tab\t", "\x7f",    std::string(65, 'x')};
  for (const std::string& name : bad) {
    Status st = pm_.SaveTableDataDirect("db", name, {}, {}, 1, 1);
    // An OK status is turned into kInternal, which never equals the expected kind, so a save that
    // wrongly succeeds fails the check without asking an OK status for its kind.
    EXPECT_EQ(st.ok() ? ErrorKind::kInternal : st.kind(), ErrorKind::kWrongTableName) << name;
    st = pm_.SaveTableDataDirect(name, "t", {}, {}, 1, 1);
    EXPECT_EQ(st.ok() ? ErrorKind::kInternal : st.kind(), ErrorKind::kWrongDatabaseName) << name;
    EXPECT_FALSE(pm_.SaveTriggerData("db", name, TriggerData{}).ok()) << name;
    EXPECT_FALSE(pm_.LoadAllFunctions(name).has_value()) << name;
  }
  // The accepted side of the limit: 64 characters pass, and so do bytes above 0x7f, here a
  // two-byte UTF-8 letter.
  EXPECT_TRUE(pm_.SaveTableDataDirect("db", std::string(64, 'x'), {}, {}, 1, 1).ok());
  EXPECT_TRUE(pm_.SaveTableDataDirect("db", "caf\xc3\xa9", {}, {}, 1, 1).ok());
  // Nothing was written outside the data directory.
  EXPECT_FALSE(fs::exists(dir_.path() + "/../x.meta"));
}

}  // namespace
}  // namespace brenvik::storage::persistence
