#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/executor/result.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/value.h"
#include "sql/parser/ast_expr.h"
#include "storage/memory/column.h"

// How result columns are announced to clients: a table column by its
// declared type, an expression by the type its declaration gives it, known
// before any row. Stateless functions.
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

// The column an expression of the select list is announced as, known before
// any row is read, as the reference types it; every path that announces or
// declares an expression's column (both SELECT paths, PREPARE, a view's
// columns) asks this function. The type follows from the expression, the
// declared types of the columns it reads (`column_of`), the function table
// and, through `session` (may be null), what is known when the statement
// starts: the value a variable (@v, @@x, a routine's local) holds then, the
// value bound to a placeholder (none while the statement is only prepared:
// the NULL type), a stored function's declared RETURNS type. Integer
// arithmetic is INT or BIGINT by the operands' digits, exact arithmetic a
// DECIMAL of its precision and scale, a float or text operand a DOUBLE,
// comparisons INT(1), CONCAT a VARCHAR of the summed lengths (a TEXT past
// 512 characters), NULL the NULL type, aggregates as the reference types
// them. The cells of such a column are converted to it (ConformCell).
Column ExpressionResultColumn(std::string name, const parser::Expr& e,
                              const ColumnTypeLookup& column_of,
                              const expr::EvalContext* session = nullptr);

// Whether ExpressionResultColumn reads the session's state for `e`'s type:
// it reads a user or system variable or a placeholder somewhere.
bool TypeReadsSession(const parser::Expr& e);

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

// Gives the non-null `cell` the form of the announced `column`'s type, as
// a conversion to that type does: an integer column takes integers (a
// fraction rounded half away from zero, a text read as its leading number,
// 0 when it has none), a DOUBLE numbers, a DECIMAL exactly its decimals
// (1.5 as 1.5000), a date or time column the type's canonical text (NULL
// for a value that is none), a NULL column NULL, a text column valid UTF-8
// (each stray byte '?'); a binary or BIT column takes the cell as it is.
void ConformCell(const Column& column, Value& cell);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace brenvik::sql::executor
