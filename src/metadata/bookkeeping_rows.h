#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/memory/column.h"
#include "storage/memory/row.h"

// Builders of the bookkeeping rows kept in information_schema's TABLES,
// COLUMNS, VIEWS, TRIGGERS, ROUTINES and PARAMETERS. Text keeps the letter
// case given; integers are 64-bit.
namespace brenvik::metadata {

using Row = storage::memory::Row;

// One routine parameter as the routine statements hand it in: the entries
// "mode", "name" and "type"; a missing entry gives a null value.
using ParameterMap = std::map<std::string, storage::memory::Value, std::less<>>;

Row TablesRow(std::string_view db, std::string_view table);
// One row per column, ORDINAL_POSITION from 1, in column order.
std::vector<Row> ColumnsRows(std::string_view db, std::string_view table,
                             std::span<const storage::memory::Column> columns);
Row ViewsRow(std::string_view db, std::string_view view, std::string_view definition,
             std::string_view check_option);
Row TriggersRow(std::string_view db, std::string_view trigger, std::string_view event,
                std::string_view body, std::string_view timing, std::string_view table);
Row RoutinesRow(std::string_view db, std::string_view routine, std::string_view kind,
                std::string_view body, std::string_view return_type);
// One row per parameter, ORDINAL_POSITION from 1, in parameter order.
std::vector<Row> ParametersRows(std::string_view db, std::string_view routine,
                                std::span<const ParameterMap> params);

// The text under `key` lower-cased, or nullopt when the row holds no text
// there.
std::optional<std::string> LowerTextAt(const Row& row, std::string_view key);

}  // namespace brenvik::metadata
