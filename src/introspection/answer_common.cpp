/*
 * Turns plain texts into protocol result sets and narrows them afterwards. The columns have to be
 * in the ResultSet before rows are added, because a row takes its cell types from them and the
 * filters find cells by column position. LIKE runs before WHERE, so the WHERE condition is
 * evaluated only over rows that LIKE let through.
 */
#include "introspection/answer_common.h"

#include "common/charset.h"
#include "introspection/sql_scan.h"
#include "sql/expr/compiled_expr.h"
#include "sql/expr/like_pattern.h"

namespace brenvik::introspection {

namespace {

protocol::ColumnDefinition Column(std::string name, uint32_t length, uint8_t type,
                                  uint16_t charset) {
  protocol::ColumnDefinition c;
  c.name = std::move(name);
  c.column_length = length;
  c.type = type;
  c.character_set = charset;
  return c;
}

}  // namespace

protocol::ColumnDefinition TextColumn(std::string name, uint32_t length) {
  return Column(std::move(name), length, protocol::kTypeVarString, common::kCollationId);
}

protocol::ColumnDefinition LongTextColumn(std::string name) {
  return Column(std::move(name), 65535, protocol::kTypeBlob, common::kCollationId);
}

protocol::ColumnDefinition NumberColumn(std::string name, uint32_t length, uint8_t type) {
  return Column(std::move(name), length, type, common::kBinaryCollationId);
}

protocol::ColumnDefinition TimeTextColumn(std::string name) {
  return Column(std::move(name), 20, protocol::kTypeVarString, common::kBinaryCollationId);
}

// A NULL cell still carries its column's type, with empty text and the null flag set, so NULL and
// an empty string stay distinct. A cell past the last column falls back to VAR_STRING instead of
// reading out of bounds.
void AddRow(protocol::ResultSet& rs, std::vector<CellText> cells) {
  std::vector<protocol::Value> row;
  row.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    uint8_t type = i < rs.columns.size() ? rs.columns[i].type : protocol::kTypeVarString;
    if (cells[i].has_value()) {
      row.push_back({type, std::move(*cells[i]), false});
    } else {
      row.push_back({type, std::string(), true});
    }
  }
  rs.rows.push_back(std::move(row));
}

bool MatchesLike(std::string_view pattern, std::string_view text, bool ignore_case) {
  if (ignore_case) {
    return sql::expr::LikePattern::Compile(ToLowerAscii(pattern)).Matches(ToLowerAscii(text));
  }
  return sql::expr::LikePattern::Compile(pattern).Matches(text);
}

common::Status ApplyShowFilter(protocol::ResultSet& rs, const ShowFilter& filter) {
  if (filter.like.has_value() && !rs.columns.empty()) {
    // Pattern and text must be folded alike: with case ignored, "MAX%" becomes "max%" and matches
    // "Max_Connections" as "max_connections".
    std::string pattern = filter.like_ignores_case ? ToLowerAscii(*filter.like) : *filter.like;
    auto like = sql::expr::LikePattern::Compile(pattern);
    std::erase_if(rs.rows, [&](const std::vector<protocol::Value>& row) {
      // NULL matches no pattern, not even "%".
      if (row.front().is_null) return true;
      return !like.Matches(filter.like_ignores_case ? ToLowerAscii(row.front().data)
                                                     : row.front().data);
    });
  }
  if (filter.where == nullptr) return common::Status::OK();
  sql::expr::Scope scope;
  std::vector<std::string> names;
  // Names go in by column order, the same order in which the cells of each row are filled below.
  for (const auto& c : rs.columns) names.push_back(c.name);
  scope.AddSource("", "", "", std::move(names));
  ASSIGN_OR_RETURN(sql::expr::CompiledExpr where,
                   sql::expr::CompileExpr(*filter.where, scope, {.clause = "where clause"}));
  sql::expr::EvalContext ctx;
  std::vector<std::vector<protocol::Value>> kept;
  std::vector<sql::expr::RowView::Cell> cells;
  for (auto& row : rs.rows) {
    cells.clear();
    for (const protocol::Value& v : row) {
      if (v.is_null) {
        cells.emplace_back(std::monostate{});
      } else {
        cells.emplace_back(v.data);
      }
    }
    // An error here leaves with earlier kept rows already moved out of `rs`, so the caller must
    // not use `rs` after a failure.
    ASSIGN_OR_RETURN(sql::expr::Truth t, where.EvalTruth(sql::expr::RowView(cells), ctx));
    // Only a true condition keeps the row; a comparison with NULL is not true and drops it.
    if (t == sql::expr::Truth::kTrue) kept.push_back(std::move(row));
  }
  rs.rows = std::move(kept);
  return common::Status::OK();
}

}  // namespace brenvik::introspection
