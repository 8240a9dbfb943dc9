/*
 * Numbers the columns of a statement's sources in one flat sequence and turns column references
 * into those positions. AddSource must run first, because Resolve searches the names it appended
 * and hiding a column needs its slot to exist. MapRowBinder then takes the positions the
 * expressions read and, row by row, points them at cells of a row map.
 */
#include "sql/expr/scope.h"

#include "common/ascii.h"

#include <fmt/format.h>

namespace brenvik::sql::expr {
namespace {


// A source with an alias is named by its alias only: the alias hides the
// table's name (FROM b JOIN b b2 names the copies b and b2).
bool NamesSource(std::string_view q, std::string_view table, std::string_view alias) {
  if (!alias.empty()) return common::EqualsIgnoreCase(q, alias);
  return !table.empty() && common::EqualsIgnoreCase(q, table);
}

}  // namespace

uint32_t Scope::AddSource(std::string database, std::string table, std::string alias,
                          std::vector<std::string> columns) {
  // The first position is width() before this source's names are appended, so it is taken ahead of
  // the loop: after a source of 3 columns, one of 2 gets first 3 and width() becomes 5.
  Source s{std::move(database), std::move(table), std::move(alias), width(),
           static_cast<uint32_t>(columns.size())};
  for (std::string& c : columns) names_.push_back(std::move(c));
  hidden_.resize(names_.size(), false);
  sources_.push_back(std::move(s));
  return sources_.back().first;
}

void Scope::SetScale(uint32_t pos, int scale) {
  if (pos >= scales_.size()) scales_.resize(pos + 1, -1);
  scales_[pos] = static_cast<int8_t>(scale < 0 ? -1 : (scale > 30 ? 30 : scale));
}

void Scope::SetTemporal(uint32_t pos, TemporalKind kind, int precision) {
  if (pos >= temporals_.size()) temporals_.resize(pos + 1);
  temporals_[pos] = {kind, static_cast<int8_t>(precision < 0 ? 0 : (precision > 6 ? 6 : precision))};
}

bool Scope::QualifierMatches(const Source& s, const std::vector<std::string>& parts) const {
  if (parts.size() == 2) return NamesSource(parts[0], s.table, s.alias);
  if (parts.size() == 3) {
    return common::EqualsIgnoreCase(parts[0], s.database) && NamesSource(parts[1], s.table, s.alias);
  }
  // The last part is the column itself, so a single part carries no qualifier and fits every
  // source; more than three parts fit none.
  return parts.size() == 1;
}

common::Result<uint32_t> Scope::Resolve(const parser::ColumnRef& ref, std::string_view clause,
                                        size_t from_source) const {
  const std::string_view column = ref.parts.empty() ? std::string_view(ref.name) : ref.parts.back();
  const Source* found_in = nullptr;
  uint32_t found = 0;
  for (size_t i = from_source; i < sources_.size(); ++i) {
    const Source& s = sources_[i];
    if (!ref.parts.empty() && !QualifierMatches(s, ref.parts)) continue;
    for (uint32_t pos = s.first; pos < s.first + s.count; ++pos) {
      if (!common::EqualsIgnoreCase(names_[pos], column)) continue;
      if (ref.parts.size() <= 1 && hidden_[pos]) continue;
      if (found_in != nullptr && found_in != &s) {
        return common::Error(common::ErrorKind::kAmbiguousColumn,
                             fmt::format("Column '{}' in {} is ambiguous", ref.name, clause));
      }
      if (found_in == nullptr) found = pos;
      found_in = &s;
      // The first match in a source wins, so a name repeated within one source is not ambiguous.
      break;
    }
  }
  if (found_in == nullptr) {
    return common::Error(common::ErrorKind::kUnknownColumn,
                         fmt::format("Unknown column '{}' in '{}'", ref.name, clause));
  }
  return found;
}

// REQUIRES: pos < width(), as the index is not checked.
void Scope::HideFromBareNames(uint32_t pos) { hidden_[pos] = true; }

MapRowBinder::MapRowBinder(const Scope& scope, std::vector<uint32_t> positions)
    : cells_(scope.width(), nullptr) {
  for (uint32_t pos : positions) wanted_.emplace_back(pos, scope.column_name(pos));
}

RowView MapRowBinder::Bind(const RowMap& row) {
  for (const auto& [pos, name] : wanted_) {
    auto it = row.find(name);
    // A missing column resets its slot to null, or the previous row's pointer would remain.
    cells_[pos] = it == row.end() ? nullptr : &it->second;
  }
  return RowView(std::span<const RowView::Cell* const>(cells_));
}

}  // namespace brenvik::sql::expr
