// The table-maintenance answers over a stand-in catalog.
#include "introspection/maintenance.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace brenvik::introspection {
namespace {

using common::ErrorKind;

// A catalog of three fixed tables, so a test decides by name alone whether a table is found. It
// leaves OptimizeTable to the base class.
class FakeLookup final : public TableLookup {
 public:
  // Keys are the database and table joined by a dot, so "t1" in "shop" is looked up as "shop.t1".
  // The set compares bytes, so case matters.
  common::Result<bool> TableExists(std::string_view db, std::string_view table) const override {
    return tables_.count(std::string(db) + "." + std::string(table)) > 0;
  }
  common::Result<std::optional<uint32_t>> TableChecksum(std::string_view db,
                                                        std::string_view table) const override {
    // A missing table is a successful result holding an empty optional, not an error, and this is
    // what later shows as a NULL checksum. Dereferencing without a check works because TableExists
    // above never returns an error.
    if (!*TableExists(db, table)) return std::optional<uint32_t>();
    // The value is above 2147483647, so an answer that passed it through a signed 32-bit integer
    // would print a negative number and fail the checksum test.
    return std::optional<uint32_t>(3632233996u);
  }

 private:
  std::set<std::string> tables_ = {"shop.t1", "shop.t2", "other.t"};
};

// Flattens one column to text so that a whole column compares in one expectation. A NULL cell
// becomes the word NULL, which a text cell of that content would match too. The column index must
// exist in each row, as nothing checks it.
std::vector<std::string> Cells(const protocol::ResultSet& rs, size_t column) {
  std::vector<std::string> out;
  for (const auto& row : rs.rows) out.push_back(row[column].is_null ? "NULL" : row[column].data);
  return out;
}

TEST(MaintenanceTest, OneRowPerTableWithStatusOrError) {
  FakeLookup lookup;
  // Mixes a plain name, a quoted one, a qualified one and a missing one. Names without a database
  // take "shop", while other.t keeps its own.
  auto rs = AnswerMaintenance(MaintenanceOp::kAnalyze, "ANALYZE TABLE t1, `t2`, other.t, nope",
                              "shop", lookup);
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  ASSERT_EQ(rs->columns.size(), 4u);
  EXPECT_EQ(rs->columns[0].name, "Table");
  EXPECT_EQ(rs->columns[3].name, "Msg_text");
  EXPECT_EQ(rs->columns[0].schema, "shop");
  EXPECT_EQ(Cells(*rs, 0),
            (std::vector<std::string>{"shop.t1", "shop.t2", "other.t", "shop.nope"}));
  EXPECT_EQ(Cells(*rs, 1), (std::vector<std::string>(4, "analyze")));
  // The missing table costs one row of type Error; the statement itself still succeeds and the
  // other three keep their status.
  EXPECT_EQ(Cells(*rs, 2), (std::vector<std::string>{"status", "status", "status", "Error"}));
  EXPECT_EQ(Cells(*rs, 3),
            (std::vector<std::string>{"OK", "OK", "OK", "Table 'shop.nope' doesn't exist"}));
}

TEST(MaintenanceTest, OptionsAreNotTables) {
  FakeLookup lookup;
  // The options follow t2 without a comma, so the name list has to end there: two rows, not three
  // or four, and the semicolon adds nothing.
  auto rs =
      AnswerMaintenance(MaintenanceOp::kCheck, "CHECK TABLE t1,t2 QUICK EXTENDED;", "shop", lookup);
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  EXPECT_EQ(Cells(*rs, 0), (std::vector<std::string>{"shop.t1", "shop.t2"}));
  EXPECT_EQ(Cells(*rs, 1), (std::vector<std::string>{"check", "check"}));

  // Here the option stands before TABLE, and the table's name begins with another operation's key
  // word, which must not change how the statement is read.
  rs = AnswerMaintenance(MaintenanceOp::kOptimize, "OPTIMIZE NO_WRITE_TO_BINLOG TABLE analyze_t1",
                         "shop", lookup);
  ASSERT_TRUE(rs.has_value());
  // The name appears twice because analyze_t1 is not in the catalog: a failed OPTIMIZE gives an
  // error row and then a closing status row.
  EXPECT_EQ(Cells(*rs, 0), (std::vector<std::string>{"shop.analyze_t1", "shop.analyze_t1"}));
}

// OPTIMIZE answers "status OK" for a table it rewrote, and for one it
// could not (missing, or the rewrite failed) the reason and then
// "Operation failed", as client tools read it.
TEST(MaintenanceTest, OptimizeTellsEachTableDoneOrFailed) {
  class OptimizeLookup final : public TableLookup {
   public:
    common::Result<bool> TableExists(std::string_view, std::string_view table) const override {
      // "busy" does exist here, so it gets past the existence check and fails in OptimizeTable
      // instead, which is a different path from "gone".
      return table != "gone";
    }
    common::Result<std::optional<uint32_t>> TableChecksum(std::string_view,
                                                          std::string_view) const override {
      return std::optional<uint32_t>();
    }
    common::Status OptimizeTable(std::string_view db, std::string_view table) const override {
      if (table == "busy") return common::Status(ErrorKind::kLockWaitTimeout, "rows stayed locked");
      // The base class's own answer stands for a rewrite that worked; t1 gets its single OK row
      // from it.
      return TableLookup::OptimizeTable(db, table);
    }
  } lookup;
  auto rs = AnswerMaintenance(MaintenanceOp::kOptimize, "OPTIMIZE TABLE t1, gone, busy", "shop",
                              lookup);
  ASSERT_TRUE(rs.has_value()) << rs.error().ToString();
  // One row for the success and two for each failure make 1 + 2 + 2 = 5, in the order the
  // statement names the tables.
  EXPECT_EQ(Cells(*rs, 0), (std::vector<std::string>{"shop.t1", "shop.gone", "shop.gone",
                                                     "shop.busy", "shop.busy"}));
  EXPECT_EQ(Cells(*rs, 2),
            (std::vector<std::string>{"status", "Error", "status", "Error", "status"}));
  EXPECT_EQ(Cells(*rs, 3),
            (std::vector<std::string>{"OK", "Table 'shop.gone' doesn't exist", "Operation failed",
                                      "rows stayed locked", "Operation failed"}));
}

TEST(MaintenanceTest, ChecksumIsTheRowsCrcOrNull) {
  FakeLookup lookup;
  auto rs = AnswerMaintenance(MaintenanceOp::kChecksum, "CHECKSUM TABLE t1, gone", "shop", lookup);
  ASSERT_TRUE(rs.has_value());
  ASSERT_EQ(rs->columns.size(), 2u);
  EXPECT_EQ(rs->columns[1].name, "Checksum");
  EXPECT_EQ(rs->columns[1].type, protocol::kTypeLongLong);
  // Unlike the other operations, CHECKSUM has no message column, so a missing table shows as NULL
  // in the value column.
  EXPECT_EQ(Cells(*rs, 1), (std::vector<std::string>{"3632233996", "NULL"}));
}

TEST(MaintenanceTest, RefusesMissingDatabaseAndBadSyntax) {
  FakeLookup lookup;
  // The empty string means that no database is selected, so the bare name t cannot be resolved.
  // This is reported as its own error kind, not as a parse error.
  auto rs = AnswerMaintenance(MaintenanceOp::kRepair, "REPAIR TABLE t", "", lookup);
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().kind(), ErrorKind::kNoDatabaseSelected);
  // A qualified name needs no current database.
  EXPECT_TRUE(AnswerMaintenance(MaintenanceOp::kRepair, "REPAIR TABLE other.t", "", lookup));

  // In order: no table at all, an option ANALYZE does not take, a comma with no name after it, the
  // word TABLE left out, and a string literal where a name belongs.
  const std::vector<std::pair<MaintenanceOp, std::string>> bad = {
      {MaintenanceOp::kAnalyze, "ANALYZE TABLE"},
      {MaintenanceOp::kAnalyze, "ANALYZE TABLE t QUICK"},
      {MaintenanceOp::kCheck, "CHECK TABLE t, "},
      {MaintenanceOp::kCheck, "CHECK t"},
      {MaintenanceOp::kChecksum, "CHECKSUM TABLE 'x'"},
  };
  for (const auto& [op, text] : bad) {
    // A current database is given, so a failure here can come from the syntax but not from a
    // missing database.
    auto r = AnswerMaintenance(op, text, "shop", lookup);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::kParse) << text;
  }
}

TEST(MaintenanceTest, LookupFailureIsTheAnswer) {
  // A lookup that cannot tell (a damaged table) fails the statement instead
  // of answering a row.
  class FailingLookup final : public TableLookup {
   public:
    // An error differs from false: false would give a "doesn't exist" row, while the error has to
    // reach the caller with its kind unchanged.
    common::Result<bool> TableExists(std::string_view, std::string_view) const override {
      return common::Error(ErrorKind::kCorruption, "table shop.t is damaged");
    }
    common::Result<std::optional<uint32_t>> TableChecksum(std::string_view,
                                                          std::string_view) const override {
      return common::Error(ErrorKind::kCorruption, "table shop.t is damaged");
    }
  } failing;
  auto rs = AnswerMaintenance(MaintenanceOp::kAnalyze, "ANALYZE TABLE t", "shop", failing);
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().kind(), ErrorKind::kCorruption);
}

}  // namespace
}  // namespace brenvik::introspection
