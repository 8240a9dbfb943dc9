// The declared types of expressions and UNION columns, as the reference
// announces them, and cells put in their column's form.

#include "sql/executor/result_columns.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::executor {
namespace {

storage::memory::Column Col(std::string name, std::string type, int64_t length = 0,
                            int64_t precision = 0) {
  storage::memory::Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.length = length;
  c.precision = precision;
  return c;
}

// The announced column of "SELECT <expr>" over a table pay (cents INT,
// c DECIMAL(10,2), d DOUBLE, bi BIGINT), or nullopt.
std::optional<Column> Typed(const std::string& expr) {
  static const std::map<std::string, storage::memory::Column> kColumns = {
      {"cents", Col("cents", "INT")},
      {"c", Col("c", "DECIMAL", 10, 2)},
      {"d", Col("d", "DOUBLE")},
      {"bi", Col("bi", "BIGINT")}};
  auto stmt = parser::ParseSQL("SELECT " + expr);
  EXPECT_TRUE(stmt.has_value()) << expr;
  if (!stmt.has_value()) return std::nullopt;
  const auto* select = (*stmt)->As<parser::SelectStatement>();
  const auto* item = select->columns.at(0)->As<parser::AliasedExpr>();
  return ExpressionResultColumn(expr, *item->expr, [](const parser::ColumnRef& ref) {
    auto it = kColumns.find(ref.name);
    return it == kColumns.end() ? nullptr : &it->second;
  });
}

TEST(ResultColumnsTest, ExpressionsAreTypedAsTheReferenceTypesThem) {
  struct Case {
    const char* expr;
    ColumnType type;
    uint32_t length;
    uint8_t decimals;
  };
  const Case cases[] = {
      {"cents / 100", ColumnType::kNewDecimal, 16, 4},
      {"c + 0", ColumnType::kNewDecimal, 13, 2},
      {"c * 2", ColumnType::kNewDecimal, 13, 2},
      {"bi / 3", ColumnType::kNewDecimal, 25, 4},
      {"c / 3", ColumnType::kNewDecimal, 16, 6},
      {"1.5 * cents", ColumnType::kNewDecimal, 14, 1},
      {"cents + 1.25", ColumnType::kNewDecimal, 15, 2},
      {"cents / 100.0", ColumnType::kNewDecimal, 17, 4},
      {"c % 3", ColumnType::kNewDecimal, 12, 2},
      {"-c", ColumnType::kNewDecimal, 13, 2},
      {"0.1 + 0.2", ColumnType::kNewDecimal, 5, 1},
      {"7 / 2", ColumnType::kNewDecimal, 7, 4},
      {"cents * 2", ColumnType::kLongLong, 12, 0},
      {"cents % 7", ColumnType::kLongLong, 11, 0},
      {"d + 0", ColumnType::kDouble, 23, 31},
      {"d * c", ColumnType::kDouble, 23, 31},
      {"NULL", ColumnType::kNull, 0, 0},
      {"NOW()", ColumnType::kDateTime, 19, 0},
      {"CURDATE()", ColumnType::kDate, 10, 0},
      {"MD5('a')", ColumnType::kVarString, 128, 0},
  };
  for (const Case& c : cases) {
    std::optional<Column> got = Typed(c.expr);
    ASSERT_TRUE(got.has_value()) << c.expr;
    EXPECT_EQ(got->type, c.type) << c.expr;
    EXPECT_EQ(got->length, c.length) << c.expr;
    EXPECT_EQ(got->decimals, c.decimals) << c.expr;
  }
}

TEST(ResultColumnsTest, SumAndAvgOfATypedExpression) {
  const storage::memory::Column argument = DeclaredColumn(*Typed("c * 2"));
  std::optional<Column> sum = AggregateResultColumn("s", "SUM", argument);
  std::optional<Column> avg = AggregateResultColumn("a", "AVG", DeclaredColumn(*Typed("cents / 100")));
  ASSERT_TRUE(sum.has_value() && avg.has_value());
  EXPECT_EQ(sum->length, 35u);
  EXPECT_EQ(sum->decimals, 2);
  EXPECT_EQ(avg->length, 20u);
  EXPECT_EQ(avg->decimals, 8);
}

TEST(ResultColumnsTest, DecimalCellsTakeTheColumnsScale) {
  Column dec;
  dec.type = ColumnType::kNewDecimal;
  dec.decimals = 4;
  struct Case {
    const char* in;
    CellKind kind;
    const char* want;
  };
  const Case cases[] = {
      {"15", CellKind::kInt, "15.0000"},
      {"1.5", CellKind::kFloat, "1.5000"},
      {"0.6666666666666666", CellKind::kFloat, "0.6667"},
      {"-0.00004", CellKind::kFloat, "0.0000"},
      {"-2.99995", CellKind::kDecimal, "-3.0000"},
      {"9.99995", CellKind::kFloat, "10.0000"},
      {"1e-5", CellKind::kFloat, "0.0000"},
      {"abc", CellKind::kText, "abc"},
  };
  for (const Case& c : cases) {
    Value cell{c.in, false, c.kind};
    ConformCell(dec, cell);
    EXPECT_EQ(cell.data, c.want) << c.in;
  }
}

TEST(ResultColumnsTest, UnionOfTemporalsKeepsTheLargerFraction) {
  Column date, dt6, dt0, text, bytes;
  date.type = ColumnType::kDate;
  dt6.type = ColumnType::kDateTime;
  dt6.decimals = 6;
  dt0.type = ColumnType::kDateTime;
  text.charset = kCharsetText;
  bytes.charset = kCharsetBinary;
  const Column a = MergeUnionColumn(date, dt6, false);
  EXPECT_EQ(a.type, ColumnType::kDateTime);
  EXPECT_EQ(a.decimals, 6);
  EXPECT_EQ(a.length, 26u);
  const Column b = MergeUnionColumn(dt0, date, false);
  EXPECT_EQ(b.type, ColumnType::kDateTime);
  EXPECT_EQ(b.decimals, 0);
  EXPECT_EQ(MergeUnionColumn(date, date, false).type, ColumnType::kDate);
  EXPECT_EQ(MergeUnionColumn(text, bytes, false).charset, kCharsetBinary);
  EXPECT_EQ(MergeUnionColumn(bytes, text, false).charset, kCharsetBinary);
  EXPECT_EQ(MergeUnionColumn(text, text, false).charset, kCharsetText);
}

}  // namespace
}  // namespace brenvik::sql::executor
