/*
 * Turns a row into one packed run of bytes and back. Encoding walks the layout's columns in order,
 * writing a tag and a value for each, then a count of the cells outside the layout and those cells
 * with their names. The decoders walk the same bytes with one pointer that the Get functions move
 * along. No offsets are stored, so a reader has to pass over the earlier cells to reach a later
 * one, and needs the layout the row was encoded with.
 */
#include "storage/memory/compact_row.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <variant>

namespace brenvik::storage::memory {
namespace {

// Stands in the tag's place when the row lacks the column, which keeps a missing cell apart from a
// null one (null has a tag of its own). No alternative of Value may have index 255.
constexpr uint8_t kAbsent = 0xFF;

// Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes AC 02.
void PutVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

uint64_t GetVarint(const uint8_t*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// Folds the sign into the lowest bit (0, -1, 1, -2 become 0, 1, 2, 3), so small negative numbers
// stay short; -1 written unfolded would take ten bytes.
uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

void PutString(std::string_view s, std::string* out) {
  PutVarint(s.size(), out);
  out->append(s);
}

std::string_view GetString(const uint8_t*& p) {
  const size_t n = GetVarint(p);
  std::string_view s(reinterpret_cast<const char*>(p), n);
  p += n;
  return s;
}

// The tag is the alternative's index in Value, so encoder and decoder must agree on the order of
// the alternatives. A null is its tag alone.
void PutValue(const Value& value, std::string* out) {
  out->push_back(static_cast<char>(value.index()));
  std::visit(
      [out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          out->push_back(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, float>) {
          PutVarint(std::bit_cast<uint32_t>(v), out);
        } else if constexpr (std::is_same_v<T, double>) {
          // Eight raw bytes, since as a variable-length number the bits of a double could take
          // ten.
          const uint64_t bits = std::bit_cast<uint64_t>(v);
          out->append(reinterpret_cast<const char*>(&bits), sizeof bits);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          PutVarint(ZigZag(v), out);
        } else if constexpr (std::is_integral_v<T>) {
          PutVarint(v, out);
        } else if constexpr (std::is_same_v<T, std::string>) {
          PutString(v, out);
        } else if constexpr (std::is_same_v<T, DecimalCell>) {
          PutString(v.text, out);
        } else {
          PutString(v.data, out);
        }
      },
      value);
}

// Builds the alternative `I` of Value from the bytes at `p`.
template <size_t I>
Value GetAlternative(const uint8_t*& p) {
  using T = std::variant_alternative_t<I, Value>;
  if constexpr (std::is_same_v<T, std::monostate>) {
    return Value();
  } else if constexpr (std::is_same_v<T, bool>) {
    // Naming the alternative by index gives back the very kind that was encoded, with no
    // conversion between the number types.
    return Value(std::in_place_index<I>, *p++ != 0);
  } else if constexpr (std::is_same_v<T, float>) {
    return Value(std::in_place_index<I>, std::bit_cast<float>(static_cast<uint32_t>(GetVarint(p))));
  } else if constexpr (std::is_same_v<T, double>) {
    uint64_t bits;
    // Copied because the bytes may start at any address, not only one aligned for a uint64_t.
    std::memcpy(&bits, p, sizeof bits);
    p += sizeof bits;
    return Value(std::in_place_index<I>, std::bit_cast<double>(bits));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Value(std::in_place_index<I>, static_cast<T>(UnZigZag(GetVarint(p))));
  } else if constexpr (std::is_integral_v<T>) {
    return Value(std::in_place_index<I>, static_cast<T>(GetVarint(p)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(std::in_place_index<I>, std::string(GetString(p)));
  } else if constexpr (std::is_same_v<T, DecimalCell>) {
    return Value(std::in_place_index<I>, DecimalCell{std::string(GetString(p))});
  } else {
    return Value(std::in_place_index<I>, Bytes{std::string(GetString(p))});
  }
}

template <size_t... I>
Value GetValueOfKind(uint8_t tag, const uint8_t*& p, std::index_sequence<I...>) {
  using Getter = Value (*)(const uint8_t*&);
  // One reader per alternative, indexed by the tag, turns the run-time tag into the compile-time
  // index GetAlternative needs. The tag must be a real kind: callers test for kAbsent first.
  static constexpr Getter kGetters[] = {&GetAlternative<I>...};
  assert(tag < sizeof...(I));
  return kGetters[tag](p);
}

Value GetValue(uint8_t tag, const uint8_t*& p) {
  return GetValueOfKind(tag, p, std::make_index_sequence<std::variant_size_v<Value>>());
}

// The index of alternative T in Value.
template <typename T, size_t... I>
constexpr size_t VariantIndex(std::index_sequence<I...>) {
  // The fold stops at the first match; the index stays 0 when Value has no alternative T.
  size_t index = 0;
  ((std::is_same_v<std::variant_alternative_t<I, Value>, T> ? (index = I, true) : false) || ...);
  return index;
}

// True for the kinds PutValue writes as a length and bytes. SkipValue relies on that form, so a
// kind stored otherwise must not be listed here.
template <size_t... I>
bool IsTextKind(uint8_t tag, std::index_sequence<I...>) {
  static constexpr bool kText[] = {
      (std::is_same_v<std::variant_alternative_t<I, Value>, std::string> ||
       std::is_same_v<std::variant_alternative_t<I, Value>, Bytes> ||
       std::is_same_v<std::variant_alternative_t<I, Value>, DecimalCell>)...};
  return kText[tag];
}

// Moves past the value of kind `tag` at `p`, building no text.
void SkipValue(uint8_t tag, const uint8_t*& p) {
  if (IsTextKind(tag, std::make_index_sequence<std::variant_size_v<Value>>())) {
    // The right side of += is evaluated first, so GetVarint has already moved p past the length
    // when the length is added: a 5-byte text whose length byte is at 10 leaves p at 16.
    p += GetVarint(p);
    return;
  }
  (void)GetValue(tag, p);
}

// Sets `out` to the value of kind `tag` at `p`; a text into the text `out`
// holds already, keeping its room.
void GetValueInto(uint8_t tag, const uint8_t*& p, Value& out) {
  constexpr size_t kText =
      VariantIndex<std::string>(std::make_index_sequence<std::variant_size_v<Value>>());
  if (tag == kText) {
    if (auto* text = std::get_if<std::string>(&out)) {
      text->assign(GetString(p));
      return;
    }
  }
  // Other kinds, and a text going into a cell that holds no text, are built anew.
  out = GetValue(tag, p);
}

}  // namespace

RowLayout::RowLayout(std::vector<std::string> names) : names_(std::move(names)) {
  for (size_t i = 0; i < names_.size(); ++i) positions_.emplace(names_[i], static_cast<int>(i));
}

int RowLayout::Position(std::string_view name) const {
  auto it = positions_.find(name);
  return it == positions_.end() ? -1 : it->second;
}

std::string CompactRow::EncodeBytes(const RowLayout& layout, const Row& row) {
  std::string out;
  out.reserve(64);
  size_t matched = 0;
  for (const std::string& name : layout.names()) {
    auto it = row.find(name);
    if (it == row.end()) {
      out.push_back(static_cast<char>(kAbsent));
      continue;
    }
    ++matched;
    PutValue(it->second, &out);
  }
  // Written even when it is 0, because the decoders read it to learn whether the row has cells
  // outside the layout. The subtraction needs a layout that lists no name twice.
  PutVarint(row.size() - matched, &out);
  if (matched < row.size()) {
    for (const auto& [name, value] : row) {
      if (layout.Position(name) >= 0) continue;
      PutString(name, &out);
      PutValue(value, &out);
    }
  }
  return out;
}

size_t CompactRow::EncodedSize(const RowLayout& layout, const Row& row) {
  return EncodeBytes(layout, row).size();
}

CompactRow CompactRow::Encode(const RowLayout& layout, const Row& row) {
  // The length is known only once all cells are written, so they go to a string first and then
  // into a block of exactly that size, leaving no spare room in a cached row. The length must fit
  // the 32 bits of size_.
  const std::string out = EncodeBytes(layout, row);
  CompactRow compact;
  compact.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(out.size());
  std::memcpy(compact.bytes_.get(), out.data(), out.size());
  compact.size_ = static_cast<uint32_t>(out.size());
  return compact;
}

Row CompactRow::Decode(const RowLayout& layout) const {
  Row row;
  if (bytes_ == nullptr) return row;
  const uint8_t* p = bytes_.get();
  for (const std::string& name : layout.names()) {
    const uint8_t tag = *p++;
    // An absent cell gets no entry in the map, while a null one gets an entry holding null.
    if (tag == kAbsent) continue;
    row.emplace(name, GetValue(tag, p));
  }
  for (uint64_t extra = GetVarint(p); extra > 0; --extra) {
    std::string name(GetString(p));
    const uint8_t tag = *p++;
    row.emplace(std::move(name), GetValue(tag, p));
  }
  return row;
}

std::optional<std::vector<Value>> CompactRow::DecodeValues(const RowLayout& layout) const {
  std::vector<Value> values(layout.names().size());
  // A default-made row gives all nulls, not nullopt.
  if (bytes_ == nullptr) return values;
  const uint8_t* p = bytes_.get();
  for (Value& value : values) {
    const uint8_t tag = *p++;
    if (tag != kAbsent) value = GetValue(tag, p);
  }
  if (GetVarint(p) != 0) return std::nullopt;
  return values;
}

std::optional<std::vector<Value>> CompactRow::DecodeValues(const RowLayout& layout,
                                                           std::span<const int> slots,
                                                           size_t width) const {
  std::vector<Value> values(width);
  if (bytes_ == nullptr) return values;
  const uint8_t* p = bytes_.get();
  for (size_t i = 0; i < layout.names().size(); ++i) {
    const uint8_t tag = *p++;
    if (tag == kAbsent) continue;
    // Columns past the end of `slots` are skipped too. With slots {1, -1, 0} and width 2, column 0
    // goes to values[1], column 2 to values[0], and column 1 is passed over.
    const int slot = i < slots.size() ? slots[i] : -1;
    if (slot < 0) {
      SkipValue(tag, p);
    } else {
      values[static_cast<size_t>(slot)] = GetValue(tag, p);
    }
  }
  // The count lies after the last layout cell, which is why the loop goes through all columns even
  // when the wanted ones come early.
  if (GetVarint(p) != 0) return std::nullopt;
  return values;
}

bool CompactRow::DecodeValuesInto(const RowLayout& layout, std::span<const int> slots, size_t width,
                                  std::vector<Value>& values) const {
  // Which cells were set, to make the others null; wide rows take the
  // plain decode.
  if (width > 64) {
    std::optional<std::vector<Value>> decoded = DecodeValues(layout, slots, width);
    if (!decoded.has_value()) return false;
    values = std::move(*decoded);
    return true;
  }
  // Cells kept from the call before still hold their old values here; GetValueInto reuses their
  // texts.
  values.resize(width);
  uint64_t set = 0;
  if (bytes_ != nullptr) {
    const uint8_t* p = bytes_.get();
    for (size_t i = 0; i < layout.names().size(); ++i) {
      const uint8_t tag = *p++;
      if (tag == kAbsent) continue;
      const int slot = i < slots.size() ? slots[i] : -1;
      if (slot < 0) {
        SkipValue(tag, p);
        continue;
      }
      GetValueInto(tag, p, values[static_cast<size_t>(slot)]);
      // One bit per slot, hence the limit of 64 on the width handled here.
      set |= uint64_t{1} << slot;
    }
    if (GetVarint(p) != 0) return false;
  }
  for (size_t j = 0; j < width; ++j) {
    // Clears what an earlier row left in cells this one did not set: with slots 0 and 2 filled,
    // `set` is binary 101 and values[1] becomes null. For a default-made row `set` is 0, so all
    // become null.
    if ((set >> j & 1) == 0) values[j] = Value();
  }
  return true;
}

}  // namespace brenvik::storage::memory
