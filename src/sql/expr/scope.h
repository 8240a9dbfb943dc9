#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "sql/expr/row_view.h"
#include "sql/expr/temporal_compare.h"
#include "sql/parser/ast_expr.h"
#include "storage/persistence/value.h"

namespace brenvik::sql::expr {

// The names an expression may refer to: the columns of the statement's FROM
// sources, numbered by their position in the row the expression will be
// evaluated over (each source's columns follow the previous source's).
// Built by the executor from the table schemas before compiling; read-only
// while compiling, so one Scope serves every expression of a statement.
// Not thread-safe while being built; immutable afterwards.
class Scope {
 public:
  // Appends a source (a table, or a derived table with database and table
  // empty) with its columns in row order. `alias` may be empty. Returns the
  // position of its first column.
  uint32_t AddSource(std::string database, std::string table, std::string alias,
                     std::vector<std::string> columns);

  // The row position that `ref` names. Column names match without regard to
  // ASCII letter case; "q.c" needs q to be the source's alias, or its table
  // name when it has no alias (an alias hides the table's name), "d.q.c"
  // also d its database (both without regard to case).
  // Fails with kUnknownColumn "Unknown column '<ref as written>' in
  // '<clause>'" when no column matches, and with kAmbiguousColumn
  // "Column '<ref>' in <clause> is ambiguous" when columns of two sources do.
  // With `from_source`, only the sources from that one on are searched.
  common::Result<uint32_t> Resolve(const parser::ColumnRef& ref, std::string_view clause,
                                   size_t from_source = 0) const;

  // Marks the column at `pos` as a DECIMAL of `scale` decimals: reading it
  // gives a number whose text shows at least that many (10.50).
  void SetScale(uint32_t pos, int scale);
  // The scale set for `pos`, or -1.
  int scale(uint32_t pos) const { return pos < scales_.size() ? scales_[pos] : -1; }
  // Marks the column at `pos` as a DATE, DATETIME, TIMESTAMP or TIME of
  // `precision` fraction digits: comparisons with it read the other
  // operand as a date or time (temporal_compare.h).
  void SetTemporal(uint32_t pos, TemporalKind kind, int precision);
  // The kind set for `pos` (kNone when none), and its fraction digits.
  TemporalKind temporal(uint32_t pos) const {
    return pos < temporals_.size() ? temporals_[pos].kind : TemporalKind::kNone;
  }
  int temporal_precision(uint32_t pos) const {
    return pos < temporals_.size() ? temporals_[pos].precision : 0;
  }
  // Leaves the column at `pos` out of the resolution of bare names (it stays
  // reachable as q.c): the second copy of a column that NATURAL or USING
  // joins on, so that the bare name means the one shared column.
  void HideFromBareNames(uint32_t pos);
  bool hidden_from_bare_names(uint32_t pos) const { return hidden_[pos]; }
  // The number of sources added, and the first position and column count
  // of source `i`.
  size_t source_count() const { return sources_.size(); }
  uint32_t source_first(size_t i) const { return sources_[i].first; }
  uint32_t source_width(size_t i) const { return sources_[i].count; }

  // The number of positions (all sources' columns).
  uint32_t width() const { return static_cast<uint32_t>(names_.size()); }
  // The column name at `pos` as given to AddSource. REQUIRES: pos < width().
  const std::string& column_name(uint32_t pos) const { return names_[pos]; }

 private:
  struct Source {
    std::string database;
    std::string table;
    std::string alias;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  bool QualifierMatches(const Source& s, const std::vector<std::string>& parts) const;

  std::vector<Source> sources_;
  std::vector<std::string> names_;  // by position
  std::vector<int8_t> scales_;      // by position, -1 when none; may be shorter
  std::vector<bool> hidden_;        // by position
  struct Temporal {
    TemporalKind kind = TemporalKind::kNone;
    int8_t precision = 0;
  };
  std::vector<Temporal> temporals_;  // by position; may be shorter
};

// Builds the RowView of one stored row map (column name as in the schema to
// value) for a single-source Scope: only the positions that the compiled
// expressions read are looked up, one map search each. Owned by one task;
// the view it returns is valid until the next Bind and while the row lives.
class MapRowBinder {
 public:
  using RowMap = storage::persistence::RowMap;

  // REQUIRES: `positions` are below scope.width(); `scope` outlives nothing
  // here (the names are copied).
  MapRowBinder(const Scope& scope, std::vector<uint32_t> positions);

  RowView Bind(const RowMap& row);

 private:
  std::vector<std::pair<uint32_t, std::string>> wanted_;
  std::vector<const RowView::Cell*> cells_;
};

}  // namespace brenvik::sql::expr
