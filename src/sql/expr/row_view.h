#pragma once

#include <cstdint>
#include <span>

#include "storage/persistence/value.h"

namespace brenvik::sql::expr {

// The row an expression is evaluated over: its cells by position, as the
// Scope that the expression was compiled against numbers them. A borrowed
// view that copies nothing; whatever backs it must outlive the evaluation.
// Backed either by contiguous stored values (a positional row) or by one
// pointer per position (cells found elsewhere, such as in a row map; a null
// pointer is SQL NULL). A position past the end reads as NULL.
class RowView {
 public:
  using Cell = storage::persistence::Value;

  RowView() = default;  // the empty row
  explicit RowView(std::span<const Cell> values) : values_(values.data()), size_(values.size()) {}
  explicit RowView(std::span<const Cell* const> cells)
      : cells_(cells.data()), size_(cells.size()) {}

  // The cell at `pos`, or nullptr for NULL.
  const Cell* At(uint32_t pos) const {
    if (pos >= size_) return nullptr;
    return cells_ != nullptr ? cells_[pos] : values_ + pos;
  }
  size_t size() const { return size_; }

 private:
  const Cell* values_ = nullptr;
  const Cell* const* cells_ = nullptr;
  size_t size_ = 0;
};

}  // namespace brenvik::sql::expr
