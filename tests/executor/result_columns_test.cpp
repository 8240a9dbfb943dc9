// The declared types of expressions and UNION columns, as the reference
// announces them, and cells put in their column's form.

#include "sql/executor/result_columns.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>

#include "sql/expr/eval_context.h"
#include "sql/parser/ast.h"
#include "types/decimal.h"
#include "sql/parser/parser.h"

namespace brenvik::sql::executor {
namespace {

// The meaning of length and precision depends on the type: for DECIMAL, length is the total number
// of digits and precision the digits after the point, so (10, 2) is DECIMAL(10,2). For DATETIME
// the fraction digits go in length, as with ts below. A plain INT or DATE leaves both at 0.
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
  // Static because the resolver below hands out pointers into this map; they stay valid after the
  // call, and the columns are built only once.
  static const std::map<std::string, storage::memory::Column> kColumns = {
      {"cents", Col("cents", "INT")},
      {"c", Col("c", "DECIMAL", 10, 2)},
      {"d", Col("d", "DOUBLE")},
      {"bi", Col("bi", "BIGINT")}};
  auto stmt = parser::ParseSQL("SELECT " + expr);
  // EXPECT and not ASSERT: a gtest ASSERT leaves the function with a bare return, which a function
  // returning a value cannot have. The check is therefore repeated as an early return before the
  // statement is dereferenced.
  EXPECT_TRUE(stmt.has_value()) << expr;
  if (!stmt.has_value()) return std::nullopt;
  const auto* select = (*stmt)->As<parser::SelectStatement>();
  const auto* item = select->columns.at(0)->As<parser::AliasedExpr>();
  // The expression is borrowed from the parsed statement, so stmt must outlive this call. The
  // expression's own text is passed as the column's name. A name outside the table resolves to
  // nullptr, and no session is given, so cases here must not need variables or placeholders.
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
  // Decimal lengths count the digits plus one place for the point and one for the sign. Division
  // adds four decimals to those of the dividend: cents / 100 has 10 + 4 digits, so 14 + 2 = 16,
  // and c / 3 has scale 2 + 4 = 6. Addition allows one more integer digit for the carry: c + 0 has
  // 8 + 1 + 2 = 11 digits, so 13. Multiplication adds the digits of both sides: 1.5 * cents has 2
  // + 10, so 14.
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
    // Fatal, since the lines after it dereference the optional; the mismatches below are not, so
    // one run shows each wrong field of each case.
    ASSERT_TRUE(got.has_value()) << c.expr;
    EXPECT_EQ(got->type, c.type) << c.expr;
    EXPECT_EQ(got->length, c.length) << c.expr;
    EXPECT_EQ(got->decimals, c.decimals) << c.expr;
  }
}

TEST(ResultColumnsTest, SumAndAvgOfATypedExpression) {
  // Aggregates take their argument as a stored column, so the announced column is first turned
  // back into a declaration; an error in that step would show up in the lengths below.
  const storage::memory::Column argument = DeclaredColumn(*Typed("c * 2"));
  std::optional<Column> sum = AggregateResultColumn("s", "SUM", argument);
  std::optional<Column> avg = AggregateResultColumn("a", "AVG", DeclaredColumn(*Typed("cents / 100")));
  ASSERT_TRUE(sum.has_value() && avg.has_value());
  // c * 2 has 11 digits, 2 of them decimals. SUM widens that by 22 digits and keeps the scale: 33
  // digits plus point and sign make 35.
  EXPECT_EQ(sum->length, 35u);
  EXPECT_EQ(sum->decimals, 2);
  // cents / 100 has 14 digits with scale 4. AVG adds four decimals to both, as division does: 18
  // digits plus point and sign make 20, with scale 8.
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
  // Short values are padded with zeros and long ones rounded, halves away from zero, so -2.99995
  // becomes -3.0000 and 9.99995 gains an integer digit. A negative value that rounds to zero loses
  // its sign. Exponents are expanded, and a text counts by its leading number after any spaces, or
  // as zero if it has none.
  const Case cases[] = {
      {"15", CellKind::kInt, "15.0000"},
      {"1.5", CellKind::kFloat, "1.5000"},
      {"0.6666666666666666", CellKind::kFloat, "0.6667"},
      {"-0.00004", CellKind::kFloat, "0.0000"},
      {"-2.99995", CellKind::kDecimal, "-3.0000"},
      {"9.99995", CellKind::kFloat, "10.0000"},
      {"1e-5", CellKind::kFloat, "0.0000"},
      {"abc", CellKind::kText, "0.0000"},
      {" 2.5x", CellKind::kText, "2.5000"},
      {"1.5e3", CellKind::kText, "1500.0000"},
  };
  for (const Case& c : cases) {
    Value cell{c.in, false, c.kind};
    // The cell is rewritten in place, so each case builds a fresh one.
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
  // The inputs set no length, so the merged one has to come from type and fraction: 19 characters
  // for date and time, one for the point and 6 digits give 26. DATETIME wins over DATE on either
  // side, as b shows with the order swapped.
  const Column a = MergeUnionColumn(date, dt6, false);
  EXPECT_EQ(a.type, ColumnType::kDateTime);
  EXPECT_EQ(a.decimals, 6);
  EXPECT_EQ(a.length, 26u);
  const Column b = MergeUnionColumn(dt0, date, false);
  EXPECT_EQ(b.type, ColumnType::kDateTime);
  EXPECT_EQ(b.decimals, 0);
  EXPECT_EQ(MergeUnionColumn(date, date, false).type, ColumnType::kDate);
  // Binary wins in both orders; the result is text only when both sides are.
  EXPECT_EQ(MergeUnionColumn(text, bytes, false).charset, kCharsetBinary);
  EXPECT_EQ(MergeUnionColumn(bytes, text, false).charset, kCharsetBinary);
  EXPECT_EQ(MergeUnionColumn(text, text, false).charset, kCharsetText);
}

// A session whose variables, placeholders and stored functions the types
// of the expressions below read.
class FakeFunctions final : public expr::StoredFunctions {
 public:
  // Only f exists here, while ReturnType also knows g. The DATE expected for g() below thus cannot
  // hang on this answer being true.
  bool Exists(std::string_view, std::string_view name) const override { return name == "f"; }
  common::Result<expr::Value> Call(std::string_view, std::string_view,
                                   std::span<const expr::Value>) override {
    // An integer, unlike either declared return type: a type taken from a call's value instead of
    // the declaration would fail the f(1) and g() cases.
    return expr::Value::Int(1);
  }
  std::optional<std::string> ReturnType(std::string_view, std::string_view name) const override {
    if (name == "f") return "DECIMAL(8,3)";
    if (name == "g") return "DATE";
    return std::nullopt;
  }
};

Column TypedInSession(const std::string& expr) {
  // Declared before the session, which keeps a pointer to it. Both are static and shared by all
  // calls, and the session is const, so no case can change what a later one reads.
  static FakeFunctions functions;
  static const expr::EvalContext session = [] {
    expr::EvalContext ctx;
    ctx.database = "db";
    ctx.params = {expr::Value::Int(7), expr::Value::String("abc")};
    // The value's kind decides the type: @i is an integer, @d a decimal with scale 2. A name not
    // listed gives nullopt, the unset variable, for which the cases expect a binary blob.
    ctx.user_variable = [](std::string_view name) -> std::optional<expr::Value> {
      if (name == "i") return expr::Value::Int(5);
      if (name == "s") return expr::Value::String("abc");
      if (name == "d") return expr::Value::Decimal(*types::Decimal::Parse("1.50"));
      if (name == "f") return expr::Value::Float(1.5);
      return std::nullopt;
    };
    ctx.system_variable = [](std::string_view name, bool) -> common::Result<expr::Value> {
      // Seven characters at up to four bytes each give the length 28 expected for @@version. Other
      // names, autocommit among them, read as the integer 1.
      if (name == "version") return expr::Value::String("5.7.0-x");
      return expr::Value::Int(1);
    };
    ctx.stored_functions = &functions;
    return ctx;
  }();
  auto stmt = parser::ParseSQL("SELECT " + expr);
  EXPECT_TRUE(stmt.has_value()) << expr;
  if (!stmt.has_value()) return Column();
  const auto* select = (*stmt)->As<parser::SelectStatement>();
  const auto* item = select->columns.at(0)->As<parser::AliasedExpr>();
  // Static so that the resolver can return their addresses, and can name them without capturing.
  static const storage::memory::Column kDate = Col("dt", "DATE");
  static const storage::memory::Column kStamp = Col("ts", "DATETIME", 6);
  static const storage::memory::Column kTime = Col("tm", "TIME");
  static const storage::memory::Column kText = Col("tx", "TEXT");
  static const storage::memory::Column kInt = Col("i", "INT");
  // Unlike in Typed, the session goes in as the last argument. The resolver spells out its return
  // type because its returns mix column pointers with a bare nullptr, from which a lambda's type
  // cannot be deduced.
  return ExpressionResultColumn(
      expr, *item->expr,
      [](const parser::ColumnRef& ref) -> const storage::memory::Column* {
        if (ref.name == "dt") return &kDate;
        if (ref.name == "ts") return &kStamp;
        if (ref.name == "tm") return &kTime;
        if (ref.name == "tx") return &kText;
        if (ref.name == "i") return &kInt;
        return nullptr;
      },
      &session);
}

// Variables by the value they hold when the statement starts, placeholders
// by the value bound, stored functions by RETURNS, and the rest of the
// function table, aggregates inside expressions and operands that are texts
// or dates: every expression has a type before a row is read.
TEST(ResultColumnsTest, EveryExpressionIsTypedBeforeItsRows) {
  struct Case {
    const char* expr;
    ColumnType type;
    uint32_t length;
    uint8_t decimals;
    uint16_t charset;
  };
  // Text lengths are in bytes, four per character: CONCAT(i, dt) has 11 + 10 characters, so 84,
  // and CONCAT(tx) has 65535 * 4 = 262140. Decimals without a scale need no place for a point:
  // SUM(i) has 10 + 22 digits, adding 1 makes 33, and the sign 34. AVG(i) + 1 has 10 + 4 + 1
  // digits plus point and sign, so 17. f(1) is DECIMAL(8,3), so 8 + 2 = 10.
  const Case cases[] = {
      {"@i", ColumnType::kLongLong, 20, 0, kCharsetBinary},
      {"@i + 1", ColumnType::kLongLong, 21, 0, kCharsetBinary},
      {"@s", ColumnType::kBlob, 67108860, 0, kCharsetText},
      {"@d * 2", ColumnType::kNewDecimal, 6, 2, kCharsetBinary},
      {"@f", ColumnType::kDouble, 23, 31, kCharsetBinary},
      {"@unset", ColumnType::kBlob, 16777215, 0, kCharsetBinary},
      {"@@version", ColumnType::kVarString, 28, 0, kCharsetText},
      {"@@session.autocommit", ColumnType::kLongLong, 21, 0, kCharsetBinary},
      {"?", ColumnType::kLongLong, 21, 0, kCharsetBinary},
      {"f(1)", ColumnType::kNewDecimal, 10, 3, kCharsetBinary},
      {"f(1) + 1", ColumnType::kNewDecimal, 11, 3, kCharsetBinary},
      {"g()", ColumnType::kDate, 10, 0, kCharsetBinary},
      {"'1' + '2'", ColumnType::kDouble, 23, 31, kCharsetBinary},
      {"dt + 0", ColumnType::kLongLong, 10, 0, kCharsetBinary},
      {"ts + 0", ColumnType::kNewDecimal, 23, 6, kCharsetBinary},
      {"tm + 0", ColumnType::kLong, 9, 0, kCharsetBinary},
      {"-0x41", ColumnType::kLongLong, 21, 0, kCharsetBinary},
      {"0x4142", ColumnType::kVarString, 2, 0, kCharsetBinary},
      {"123456789012345678901234", ColumnType::kNewDecimal, 25, 0, kCharsetBinary},
      {"NOW(3)", ColumnType::kDateTime, 23, 3, kCharsetBinary},
      {"CURTIME(2)", ColumnType::kTime, 13, 2, kCharsetBinary},
      {"CONCAT(tx)", ColumnType::kBlob, 262140, 0, kCharsetText},
      {"CONCAT(i, dt)", ColumnType::kVarString, 84, 0, kCharsetText},
      {"UPPER(5)", ColumnType::kVarString, 4, 0, kCharsetText},
      {"FROM_BASE64('YWI=')", ColumnType::kVarString, 4, 0, kCharsetBinary},
      {"LAST_INSERT_ID()", ColumnType::kLongLong, 21, 0, kCharsetBinary},
      {"SUM(i) + 1", ColumnType::kNewDecimal, 34, 0, kCharsetBinary},
      {"COUNT(*) * 2", ColumnType::kLongLong, 22, 0, kCharsetBinary},
      {"MAX(i) + 1", ColumnType::kLongLong, 12, 0, kCharsetBinary},
      {"AVG(i) + 1", ColumnType::kNewDecimal, 17, 4, kCharsetBinary},
      {"GROUP_CONCAT(tx)", ColumnType::kBlob, 4194304, 0, kCharsetText},
      {"NULL + 1", ColumnType::kDouble, 23, 31, kCharsetBinary},
  };
  for (const Case& c : cases) {
    // Adds the expression to the message of any failure below, which would otherwise show only the
    // numbers.
    SCOPED_TRACE(c.expr);
    const Column got = TypedInSession(c.expr);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.decimals, c.decimals);
    EXPECT_EQ(got.charset, c.charset);
  }
}

// A cell of an expression's column is converted to the column's type, so a
// value of another kind than the type (a variable set to a text while the
// statement runs, a function's text) never fails the row.
TEST(ResultColumnsTest, CellsAreConvertedToTheirColumnsType) {
  auto column = [](ColumnType type, uint8_t decimals = 0, uint16_t flags = 0,
                   uint16_t charset = kCharsetBinary) {
    Column c;
    c.type = type;
    c.decimals = decimals;
    c.flags = flags;
    c.charset = charset;
    return c;
  };
  struct Case {
    Column column;
    const char* in;
    CellKind kind;
    const char* want;  // nullptr: NULL
  };
  // Integers round halves away from zero, stop at the type's limit (1e30 gives the largest signed
  // 64-bit value) and go no lower than 0 when unsigned. A double keeps the spelling of its numeric
  // prefix, so 1.5e3 stays as it is. An unreadable date becomes NULL, not an error. A byte that is
  // invalid UTF-8 turns into a question mark in a text column but is kept in a binary one. The
  // literals are split after \xff because the hex escape would otherwise take in the b.
  const Case cases[] = {
      {column(ColumnType::kLongLong), "2.5", CellKind::kDecimal, "3"},
      {column(ColumnType::kLongLong), "-2.5", CellKind::kFloat, "-3"},
      {column(ColumnType::kLongLong), "12abc", CellKind::kText, "12"},
      {column(ColumnType::kLongLong), "abc", CellKind::kText, "0"},
      {column(ColumnType::kLongLong), "1e30", CellKind::kFloat, "9223372036854775807"},
      {column(ColumnType::kLongLong, 0, column_flag::kUnsigned), "-4", CellKind::kText, "0"},
      {column(ColumnType::kLong), "7", CellKind::kInt, "7"},
      {column(ColumnType::kDouble), "x1", CellKind::kText, "0"},
      {column(ColumnType::kDouble), "1.5e3", CellKind::kText, "1.5e3"},
      {column(ColumnType::kDouble), "2.5 apples", CellKind::kText, "2.5"},
      {column(ColumnType::kDate), "20240115", CellKind::kInt, "2024-01-15"},
      {column(ColumnType::kDate), "2024-01-15 10:30:00", CellKind::kText, "2024-01-15"},
      {column(ColumnType::kDateTime, 3), "2024-01-15 10:30:00", CellKind::kText,
       "2024-01-15 10:30:00.000"},
      {column(ColumnType::kTime), "10:30", CellKind::kText, "10:30:00"},
      {column(ColumnType::kDate), "not a date", CellKind::kText, nullptr},
      {column(ColumnType::kNull), "5", CellKind::kInt, nullptr},
      {column(ColumnType::kVarString, 0, 0, kCharsetText), "a\xff" "b", CellKind::kText, "a?b"},
      {column(ColumnType::kVarString, 0, 0, kCharsetText), "\xc3\xa9", CellKind::kText,
       "\xc3\xa9"},
      {column(ColumnType::kVarString, 0, column_flag::kBinary), "a\xff" "b", CellKind::kText,
       "a\xff" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Value cell{c.in, false, c.kind};
    ConformCell(c.column, cell);
    // Must come before the comparison with want: building a string from a null pointer is
    // undefined. The data of a NULL cell is left unchecked.
    if (c.want == nullptr) {
      EXPECT_TRUE(cell.is_null);
      continue;
    }
    EXPECT_FALSE(cell.is_null);
    EXPECT_EQ(cell.data, c.want);
  }
}

}  // namespace
}  // namespace brenvik::sql::executor
