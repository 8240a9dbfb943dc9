#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/executor/result.h"
#include "sql/expr/value.h"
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

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace brenvik::sql::executor
