#pragma once

#include <cstdint>
#include <vector>

#include "storage/persistence/value.h"

// The row types of the storage engine. A value's kinds are those the record
// encoding can name, so every row read back from disk is the row written.
namespace brenvik::storage::memory {

using Bytes = persistence::Bytes;
using DecimalCell = persistence::DecimalCell;
using Value = persistence::Value;
using ValueKind = persistence::ValueKind;
using persistence::KindOf;

// One stored row: column name (exactly as in the schema) to value; a column
// the row does not mention reads as null.
using Row = persistence::RowMap;

// A row with its row id, unique within its table and handed out from 1.
struct RowWithID {
  uint64_t row_id = 0;
  Row row;
};

// A row as the cells a reader asked for, by position (see
// Table::ScanValuesByRowIDs), with its row id.
struct RowValues {
  uint64_t row_id = 0;
  std::vector<Value> values;
  // The cells may not match the index key that found the row, so a caller
  // that trusted the index to match its condition checks again: another
  // transaction holds the row (these are its committed cells, or the
  // current ones of a single statement's change, which hides nothing), or
  // a change moved index keys while the row was looked up and read.
  bool committed_copy = false;
};

}  // namespace brenvik::storage::memory
