#pragma once

#include <vector>

#include "storage/memory/column.h"
#include "storage/persistence/record_types.h"

// Conversions between the row store's schema types and the records of a
// table's schema file.
namespace brenvik::storage::memory {

std::vector<persistence::ColumnDef> ToColumnDefs(const std::vector<Column>& columns);
std::vector<Column> FromColumnDefs(const std::vector<persistence::ColumnDef>& defs);
std::vector<persistence::IndexDefData> ToIndexDefData(const std::vector<IndexDef>& defs);
std::vector<IndexDef> FromIndexDefData(const std::vector<persistence::IndexDefData>& defs);

}  // namespace brenvik::storage::memory
