#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "storage/persistence/record_types.h"
#include "storage/persistence/value.h"

// Encodes and decodes the values that the record files and a table's files
// carry. Every Encode* returns one complete stream from a fresh encoder,
// which the matching Decode* reads alone. Decoding never trusts the input:
// damaged bytes give an error of kind kCorruption, never a partial value.
// Stateless and thread-safe.
namespace brenvik::storage::persistence {

std::string EncodeRow(const RowMap& row);
common::Result<RowMap> DecodeRow(std::string_view bytes);

std::string EncodeRowIndex(const RowIndexMap& index);
common::Result<RowIndexMap> DecodeRowIndex(std::string_view bytes);

std::string EncodeTableData(const TableData& data);
common::Result<TableData> DecodeTableData(std::string_view bytes);

std::string EncodeStoredFunctionData(const StoredFunctionData& data);
common::Result<StoredFunctionData> DecodeStoredFunctionData(std::string_view bytes);

std::string EncodeTriggerData(const TriggerData& data);
common::Result<TriggerData> DecodeTriggerData(std::string_view bytes);

}  // namespace brenvik::storage::persistence
