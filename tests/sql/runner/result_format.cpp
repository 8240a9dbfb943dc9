/*
 * Turns result rows into the text form used in test files and checks them against what a script
 * declares. FormatCell escapes tabs and line breaks, so a written row stays on one line and its
 * tabs are separators only, which is what lets CountCells work on a plain string. CheckRowTypes
 * looks at the raw cells instead, before any escaping. The two checks return nullopt on success
 * and a printable message on failure.
 */
#include "sql/runner/result_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace brenvik::slt {
namespace {

bool IsInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsReal(const std::string& s) {
  // strtod skips leading white space, so it is refused here first; the end pointer must then reach
  // the last character, which turns down "1.5x" because parsing stops at the x.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// Puts '>' before row `mark`; an index at or past the end marks no row.
std::string ListRows(const std::vector<std::string>& rows, size_t mark) {
  if (rows.empty()) return "    (no rows)\n";
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    out += fmt::format("  {} {}\n", i == mark ? '>' : ' ', rows[i]);
  }
  return out;
}

}  // namespace

std::string FormatCell(const e2e::Cell& cell) {
  if (!cell) return "NULL";
  if (cell->empty()) return "(empty)";
  std::string out;
  out.reserve(cell->size());
  for (char c : *cell) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FormatRow(const e2e::Row& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += '\t';
    out += FormatCell(row[i]);
  }
  return out;
}

// Separators plus one: "1\tNULL" has one tab and so two cells, and an empty row counts as one
// cell.
size_t CountCells(std::string_view row) { return std::count(row.begin(), row.end(), '\t') + 1; }

bool CellMatchesType(const e2e::Cell& cell, char type) {
  if (!cell) return true;
  switch (type) {
    case 'I':
      return IsInteger(*cell);
    case 'R':
      return IsReal(*cell);
    default:
      return true;
  }
}

std::optional<std::string> CheckRowTypes(const e2e::Row& row, std::string_view types) {
  if (row.size() != types.size()) {
    return fmt::format("the result has {} columns, the query declares {}", row.size(),
                       types.size());
  }
  for (size_t i = 0; i < row.size(); ++i) {
    if (!CellMatchesType(row[i], types[i])) {
      return fmt::format("column {} is declared {} but holds '{}'", i + 1, types[i],
                         FormatCell(row[i]));
    }
  }
  return std::nullopt;
}

std::optional<std::string> CompareRows(std::vector<std::string> expected,
                                       std::vector<std::string> actual, SortMode sort) {
  if (sort == SortMode::kRowSort) {
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
  }
  if (expected == actual) return std::nullopt;
  // Stops at the end of the shorter list, so when one list is a prefix of the other, the first
  // extra row is marked in the longer one and nothing in the shorter.
  auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  size_t first = static_cast<size_t>(diff.first - expected.begin());
  return fmt::format("expected {} rows:\n{}got {} rows:\n{}", expected.size(),
                     ListRows(expected, first), actual.size(), ListRows(actual, first));
}

}  // namespace brenvik::slt
