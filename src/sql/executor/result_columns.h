#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/executor/result.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/column.h"

// How result columns are announced to clients: a table column by its
// declared type, an expression by the kind of values it yields. Stateless
// functions; ResultKind belongs to one statement.
namespace brenvik::sql::executor {

// Where a table column of a result comes from.
struct ColumnOrigin {
  std::string_view schema;
  std::string_view table;      // the name the statement reads it by (its alias, if any)
  std::string_view org_table;  // the table's own name
};

// The result column `name` that reads `column` of a table whose indexes are
// `indexes`: the protocol type of the declared type, its length and
// decimals, its flags (NOT NULL, PRI_KEY, UNIQUE_KEY, MULTIPLE_KEY for the
// first column of a non-unique index, UNSIGNED, AUTO_INCREMENT, BINARY,
// BLOB, NUM), character set 63 for binary and non-text types.
Column TableResultColumn(std::string name, const storage::memory::Column& column,
                         const std::vector<storage::memory::IndexDef>& indexes,
                         const ColumnOrigin& origin);

// The table column a column reference of an expression reads, or null (a
// variable, a name of no source).
using ColumnTypeLookup =
    std::function<const storage::memory::Column*(const parser::ColumnRef&)>;

// The column an expression of the select list is announced as when its type
// follows from the expression and the declared types of the columns it
// reads, before any value is seen, as MySQL types it; nullopt where it does
// not (the caller then types the column by its values). Typed: integer,
// decimal and float literals; string literals; table columns; + and * of
// integers, - of signed integers (display length from the operands'
// digits, INT up to 9 digits, else BIGINT); unary minus; comparisons,
// AND, OR, NOT (INT(1)); CONCAT of typed arguments (VARCHAR of the sum of
// their lengths); UPPER, LOWER. Not typed: aggregates (the caller types
// them), NULL, placeholders, variables, decimal and float arithmetic, and
// every other function.
std::optional<Column> ExpressionResultColumn(std::string name, const parser::Expr& e,
                                             const ColumnTypeLookup& column_of);

// The column SUM, AVG, MIN or MAX (`function`, upper case) of the table
// column `argument` is announced as: SUM of an integer column a DECIMAL of
// its digits and 22 more, AVG one of 4 more digits and 4 decimals, either
// of a float column a DOUBLE, of a DECIMAL(p,s) column DECIMAL(p+22,s) and
// DECIMAL(p+4,s+4), MIN and MAX the column's own type (without its keys
// and origin); nullopt for the rest (BIT; temporal arguments of SUM and
// AVG are the caller's).
std::optional<Column> AggregateResultColumn(std::string name, std::string_view function,
                                            const storage::memory::Column& argument);

// The SQL type of a column announced as `announced` (by
// ExpressionResultColumn or AggregateResultColumn), as a view's column
// declares it: INT(n) / BIGINT(n) [UNSIGNED], DECIMAL(p,s), DOUBLE,
// VARCHAR(n) / VARBINARY(n) of the announced length, and the announced
// column's table-column types as they are. Nullable, without keys or
// default; named as `announced`.
storage::memory::Column DeclaredColumn(const Column& announced);

// Follows the values an expression column yields and names the type that
// fits them all: integers LONGLONG, numbers with any float DOUBLE, texts
// (or a mix of texts and numbers) VAR_STRING, which is binary (character set
// 63) when a text is not valid UTF-8. A column of NULLs only, or of no rows,
// is VAR_STRING.
class ResultKind {
 public:
  void Add(const expr::Value& v);
  // The same for a cell by the kind it was written from (a cell of no
  // kind adds nothing).
  void Add(const Value& cell);
  Column ToColumn(std::string name) const;

 private:
  bool ints_ = false;
  bool unsigned_ints_ = false;
  bool floats_ = false;
  bool texts_ = false;
  bool bytes_ = false;
  // Exact decimals: the most decimals and integer digits among them.
  bool decimals_ = false;
  int scale_ = 0;
  int integer_digits_ = 1;
  void AddDecimal(std::string_view text);
};

// How a UNION's column compares and shows its values once the types of all
// its arms are aggregated.
enum class UnionClass : uint8_t { kNull, kInteger, kDecimal, kFloat, kTemporal, kText };
UnionClass UnionClassOf(const Column& c);

// The column of a UNION whose arms so far gave `a` and whose next arm gives
// `b` (`b_null`: that arm's column holds only NULLs and has no type of its
// own), as MySQL aggregates them: integers stay integers (the wider type,
// unsigned only if both are), an integer and a DECIMAL give a DECIMAL with
// the larger scale, a float among numbers gives a DOUBLE, two temporal
// columns of one type keep it (a DATE and a DATETIME give a DATETIME), and
// any other mix gives a text column. The name and origin are `a`'s while
// the type stays `a`'s.
Column MergeUnionColumn(const Column& a, const Column& b, bool b_null);

// Gives the non-null `cell` the form of the announced `column`'s type: a
// number in a DECIMAL column shows exactly its decimals (1.5 as 1.5000,
// rounded half away from zero when it has more). Other cells are left as
// they are.
void ConformCell(const Column& column, Value& cell);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace brenvik::sql::executor
