#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/connection.h"
#include "sql/runner/script.h"

// How query results are written in a test file and compared. Pure.
namespace brenvik::slt {

// One cell as written in a test file: "NULL" for SQL NULL, "(empty)" for
// the empty string, otherwise the text with "\\", tab, line feed and
// carriage return written as \\, \t, \n and \r.
std::string FormatCell(const e2e::Cell& cell);
// The cells of a row joined by tabs.
std::string FormatRow(const e2e::Row& row);
// The number of tab-separated cells in a written row.
size_t CountCells(std::string_view row);

// Whether a cell fits its declared column type: I an optional minus sign
// and digits, R a decimal number (fraction and exponent allowed), T any
// text. NULL fits every type.
bool CellMatchesType(const e2e::Cell& cell, char type);
// nullopt when `row` has one cell per letter of `types` and each fits;
// otherwise what is wrong.
std::optional<std::string> CheckRowTypes(const e2e::Row& row, std::string_view types);

// Compares expected and actual written rows (both sorted first under
// kRowSort). nullopt when equal; otherwise a description listing both.
std::optional<std::string> CompareRows(std::vector<std::string> expected,
                                       std::vector<std::string> actual, SortMode sort);

}  // namespace brenvik::slt
