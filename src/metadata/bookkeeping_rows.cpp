/*
 * Builds bookkeeping rows in memory as maps from column name to value; it reads and writes no
 * table and takes no lock, so the caller decides when the rows are inserted. Names, bodies and
 * types are taken from the arguments, while the remaining columns get fixed text, numbers or null.
 * ColumnsRows and ParametersRows turn a list into one row per element and number the rows as they
 * go. LowerTextAt works in the other direction: it reads a name back out of a finished row in the
 * lower-cased form that names are matched by.
 */
#include "metadata/bookkeeping_rows.h"

#include "common/charset.h"
#include "metadata/names.h"

namespace brenvik::metadata {
namespace {

using storage::memory::Column;
using storage::memory::Value;

// Copies the characters into a string the value owns, so a row outlives the buffer behind the
// view.
Value Text(std::string_view s) { return Value(std::string(s)); }

// The DEFINER of views, triggers and routines alike, whoever ran the statement.
constexpr std::string_view kDefiner = "root@localhost";
constexpr std::string_view kCharset = common::kCharsetName;
constexpr std::string_view kCollation = common::kCollationName;

// The lookup needs no temporary string, because ParameterMap compares with std::less<>. The value
// is copied with the type it has; nothing here checks that it is text.
Value Entry(const ParameterMap& param, std::string_view key) {
  auto it = param.find(key);
  return it == param.end() ? Value() : it->second;
}

}  // namespace

// TABLE_ROWS is a constant 0, not a count taken from the table, and both times are null.
Row TablesRow(std::string_view db, std::string_view table) {
  return Row{{"TABLE_CATALOG", Text("def")},     {"TABLE_SCHEMA", Text(db)},
             {"TABLE_NAME", Text(table)},        {"TABLE_TYPE", Text("BASE TABLE")},
             {"ENGINE", Text("InnoDB")},         {"TABLE_ROWS", Value(int64_t{0})},
             {"CREATE_TIME", Value()},           {"UPDATE_TIME", Value()}};
}

// Columns id (primary key, NOT NULL) and note (nullable) give position 1 with "PRI" and "NO", then
// position 2 with an empty COLUMN_KEY and "YES". No columns give no rows.
std::vector<Row> ColumnsRows(std::string_view db, std::string_view table,
                             std::span<const Column> columns) {
  std::vector<Row> rows;
  rows.reserve(columns.size());
  int64_t position = 1;
  for (const Column& c : columns) {
    // The default goes in as it stands rather than through Text, so its type is kept. A key or
    // auto-increment flag that is off becomes empty text, not null.
    rows.push_back(Row{{"TABLE_CATALOG", Text("def")},
                       {"TABLE_SCHEMA", Text(db)},
                       {"TABLE_NAME", Text(table)},
                       {"COLUMN_NAME", Text(c.name)},
                       {"ORDINAL_POSITION", Value(position++)},
                       {"COLUMN_DEFAULT", c.default_value},
                       {"IS_NULLABLE", Text(c.not_null ? "NO" : "YES")},
                       {"DATA_TYPE", Text(c.type)},
                       {"COLUMN_TYPE", Text(c.type)},
                       {"COLUMN_KEY", Text(c.primary_key ? "PRI" : "")},
                       {"EXTRA", Text(c.auto_increment ? "auto_increment" : "")},
                       {"PRIVILEGES", Text("select,insert,update,references")}});
  }
  return rows;
}

Row ViewsRow(std::string_view db, std::string_view view, std::string_view definition,
             std::string_view check_option) {
  return Row{{"TABLE_CATALOG", Text("def")},
             {"TABLE_SCHEMA", Text(db)},
             {"TABLE_NAME", Text(view)},
             {"VIEW_DEFINITION", Text(definition)},
             {"CHECK_OPTION", Text(check_option)},
             {"IS_UPDATABLE", Text("YES")},
             {"DEFINER", Text(kDefiner)},
             {"SECURITY_TYPE", Text("DEFINER")},
             {"CHARACTER_SET_CLIENT", Text(kCharset)},
             {"COLLATION_CONNECTION", Text(kCollation)}};
}

// All six parameters have the same type, so swapped arguments still compile: the body comes before
// the timing and the table last. The trigger and its table are written under the same database.
Row TriggersRow(std::string_view db, std::string_view trigger, std::string_view event,
                std::string_view body, std::string_view timing, std::string_view table) {
  return Row{{"TRIGGER_CATALOG", Text("def")},
             {"TRIGGER_SCHEMA", Text(db)},
             {"TRIGGER_NAME", Text(trigger)},
             {"EVENT_MANIPULATION", Text(event)},
             {"EVENT_OBJECT_CATALOG", Text("def")},
             {"EVENT_OBJECT_SCHEMA", Text(db)},
             {"EVENT_OBJECT_TABLE", Text(table)},
             {"ACTION_STATEMENT", Text(body)},
             {"ACTION_TIMING", Text(timing)},
             {"ACTION_REFERENCE_OLD_TABLE", Value()},
             {"ACTION_REFERENCE_NEW_TABLE", Value()},
             {"ACTION_REFERENCE_OLD_ROW", Text("OLD")},
             {"ACTION_REFERENCE_NEW_ROW", Text("NEW")},
             {"CREATED", Value()},
             {"SQL_MODE", Text("")},
             {"DEFINER", Text(kDefiner)},
             {"CHARACTER_SET_CLIENT", Text(kCharset)},
             {"COLLATION_CONNECTION", Text(kCollation)}};
}

// The routine's name fills both SPECIFIC_NAME and ROUTINE_NAME, so a procedure and a function of
// one name are told apart by ROUTINE_TYPE. An empty return type is stored as empty text, not null.
Row RoutinesRow(std::string_view db, std::string_view routine, std::string_view kind,
                std::string_view body, std::string_view return_type) {
  return Row{{"SPECIFIC_NAME", Text(routine)},
             {"ROUTINE_CATALOG", Text("def")},
             {"ROUTINE_SCHEMA", Text(db)},
             {"ROUTINE_NAME", Text(routine)},
             {"ROUTINE_TYPE", Text(kind)},
             {"DTD_IDENTIFIER", Text(return_type)},
             {"ROUTINE_BODY", Text("SQL")},
             {"ROUTINE_DEFINITION", Text(body)},
             {"EXTERNAL_NAME", Value()},
             {"EXTERNAL_LANGUAGE", Value()},
             {"PARAMETER_STYLE", Text("SQL")},
             {"IS_DETERMINISTIC", Text("NO")},
             {"SQL_DATA_ACCESS", Text("CONTAINS SQL")},
             {"SQL_PATH", Value()},
             {"SECURITY_TYPE", Text("DEFINER")},
             {"CREATED", Value()},
             {"ALTERED", Value()},
             {"SQL_MODE", Text("")},
             {"ROUTINE_COMMENT", Text("")},
             {"DEFINER", Text(kDefiner)},
             {"CHARACTER_SET_CLIENT", Text(kCharset)},
             {"COLLATION_CONNECTION", Text(kCollation)}};
}

// The position counts list elements, whatever entries they hold: if the second of two parameters
// has no "mode", it still gets position 2, with a null PARAMETER_MODE.
std::vector<Row> ParametersRows(std::string_view db, std::string_view routine,
                                std::span<const ParameterMap> params) {
  std::vector<Row> rows;
  rows.reserve(params.size());
  int64_t position = 1;
  for (const ParameterMap& p : params) {
    rows.push_back(Row{{"SPECIFIC_CATALOG", Text("def")},
                       {"SPECIFIC_SCHEMA", Text(db)},
                       {"SPECIFIC_NAME", Text(routine)},
                       {"ORDINAL_POSITION", Value(position++)},
                       {"PARAMETER_MODE", Entry(p, "mode")},
                       {"PARAMETER_NAME", Entry(p, "name")},
                       {"DATA_TYPE", Entry(p, "type")},
                       {"DTD_IDENTIFIER", Entry(p, "type")}});
  }
  return rows;
}

// A missing column and a value that is not text (null, a number) both give nullopt, while empty
// text gives an empty string, so callers can tell the two apart. "Shop" comes back as "shop".
std::optional<std::string> LowerTextAt(const Row& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  // get_if yields a null pointer for another type, where std::get would throw.
  const auto* s = std::get_if<std::string>(&it->second);
  if (s == nullptr) return std::nullopt;
  return LowerName(*s);
}

}  // namespace brenvik::metadata
