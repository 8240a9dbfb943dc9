#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// The column names a table's cached rows are laid out by, in schema order.
// Immutable; a schema change makes a new layout and re-encodes the cache.
class RowLayout {
 public:
  explicit RowLayout(std::vector<std::string> names);

  const std::vector<std::string>& names() const { return names_; }
  // The position of `name` in the layout, or -1.
  int Position(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::map<std::string, int, std::less<>> positions_;
};

// A row in the compact form the row cache keeps: one heap block holding,
// for each layout column in order, a kind tag (or "absent") and the value's
// bytes (integers as variable-length numbers), then the cells whose names
// are outside the layout, with their names. About a third of the size of
// the same Row as a map. Decodes to exactly the Row it was made from.
// Move-only; not thread-safe.
class CompactRow {
 public:
  CompactRow() = default;
  static CompactRow Encode(const RowLayout& layout, const Row& row);

  // The row back, as it was encoded with `layout`.
  Row Decode(const RowLayout& layout) const;
  // The number of bytes Encode would allocate for `row` (for tests and
  // memory accounting).
  static size_t EncodedSize(const RowLayout& layout, const Row& row);
  // The bytes this row's encoding takes (0 for a default-made row).
  size_t size() const { return size_; }
  // The row's cells in the order of `layout`'s names (absent cells as
  // null), when every cell of the row is a layout column: what a reader
  // that wants the row by position needs, without a map. nullopt when the
  // row holds a cell outside the layout (Decode then has it).
  std::optional<std::vector<Value>> DecodeValues(const RowLayout& layout) const;
  // The same for a choice of cells: values[slots[i]] is the cell of layout
  // column i for each i whose slot is not negative (each slot below
  // `width`, none twice); the others are skipped without being built.
  std::optional<std::vector<Value>> DecodeValues(const RowLayout& layout, std::span<const int> slots,
                                                 size_t width) const;
  // The same into `values` (resized to `width`), reusing the room of the
  // texts it holds already; false (and `values` left in no particular
  // state) when the row holds a cell outside the layout.
  bool DecodeValuesInto(const RowLayout& layout, std::span<const int> slots, size_t width,
                        std::vector<Value>& values) const;
  // Asks the processor to bring the row's bytes near before they are
  // decoded (a scan issues it a few rows ahead). Always inlined: g++
  // counts a function that only prefetches as free of effects and drops
  // the calls to one it did not inline, and the prefetch with them.
  [[gnu::always_inline]] void Prefetch() const { __builtin_prefetch(bytes_.get()); }

 private:
  static std::string EncodeBytes(const RowLayout& layout, const Row& row);

  // The pointer and the length: the cache keeps one of these per row and
  // counts its bytes.
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
};

}  // namespace brenvik::storage::memory
