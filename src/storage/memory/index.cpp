/*
 * Turns rows and value lists into the byte-string keys under which the tree holds row ids. KeyFor
 * takes values from a row by column name and KeyOf takes them by position, but both build each
 * part through AppendPart, so a stored row and a lookup with the same values produce the same
 * bytes. BinaryPartsFor and KeyOrdersFor derive, from the column types, per-part settings that the
 * constructor accepts. Those settings are const afterwards, so a key computed for removal matches
 * the one computed for insertion.
 */
#include "storage/memory/index.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "common/ascii.h"
#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {
namespace {

std::vector<KeyOrder> Padded(std::vector<KeyOrder> orders, size_t n) {
  // Resizing also cuts surplus orders, so the result has exactly n entries and orders_[part] is
  // valid for every column.
  orders.resize(n, KeyOrder::kText);
  return orders;
}

}  // namespace

// Members initialize in their declaration order, not in the order of this list: orders_ reads
// columns_.size() and has_prefix_ reads prefix_lengths_, so both must stay declared after the
// members they read.
Index::Index(std::string name, IndexType type, std::vector<std::string> columns,
             std::vector<KeyOrder> orders, std::vector<bool> descending,
             std::vector<uint32_t> prefix_lengths, std::vector<bool> binary_parts)
    : name_(std::move(name)),
      type_(type),
      columns_(std::move(columns)),
      orders_(Padded(std::move(orders), columns_.size())),
      descending_(std::move(descending)),
      prefix_lengths_(std::move(prefix_lengths)),
      binary_parts_(std::move(binary_parts)),
      has_prefix_(std::ranges::any_of(prefix_lengths_, [](uint32_t n) { return n != 0; })) {}

void Index::AppendPart(size_t part, const Value& value, std::string* key) const {
  // The prefix and binary lists may be shorter than the column list; a part past their end counts
  // as whole and not binary.
  const uint32_t length = part < prefix_lengths_.size() ? prefix_lengths_[part] : 0;
  if (length == 0) {
    AppendKeySegment(value, orders_[part], key);
    return;
  }
  std::string text = ValueText(value);
  if (KindOf(value) == ValueKind::kBytes ||
      (part < binary_parts_.size() && binary_parts_[part])) {
    if (text.size() > length) text.resize(length);
  } else {
    // The first `length` characters of UTF-8 text: a character starts at
    // every byte that does not continue one.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
      // With length 2 and the bytes C3 A9 61 62 ("éab"), characters start at 0, 2 and 3. The start
      // at 3 finds chars already 2, so the text is cut to 3 bytes and no character is split. Text
      // of at most `length` characters never gets here with equality and stays whole.
      if (chars++ == length) {
        text.resize(i);
        break;
      }
    }
  }
  AppendKeySegment(Value(std::move(text)), orders_[part], key);
}

std::optional<std::string> Index::KeyFor(const Row& row) const {
  std::string key;
  for (size_t i = 0; i < columns_.size(); ++i) {
    auto it = row.find(columns_[i]);
    // One missing or null part voids the whole key; the segments already appended are dropped with
    // the local string.
    if (it == row.end() || KindOf(it->second) == ValueKind::kNull) return std::nullopt;
    AppendPart(i, it->second, &key);
  }
  return key;
}

bool Index::LeavesOut(const Row& row) const {
  // A single-column index has no later column that could be missing, so it never leaves out a row
  // that has its first one.
  if (columns_.size() < 2) return false;
  auto present = [&row](const std::string& column) {
    auto it = row.find(column);
    return it != row.end() && KindOf(it->second) != ValueKind::kNull;
  };
  if (!present(columns_.front())) return false;
  return !std::all_of(columns_.begin() + 1, columns_.end(), present);
}

std::optional<std::string> Index::KeyOf(std::span<const Value> values) const {
  // Must come before the loop: AppendPart indexes orders_ by position without a bounds check. An
  // empty list passes and yields an empty key, not nullopt.
  if (values.size() > columns_.size()) return std::nullopt;
  std::string key;
  for (size_t i = 0; i < values.size(); ++i) {
    if (KindOf(values[i]) == ValueKind::kNull) return std::nullopt;
    AppendPart(i, values[i], &key);
  }
  return key;
}

std::optional<std::string> Index::EncodeKey(std::span<const Value> values) {
  std::string key;
  for (const Value& v : values) {
    if (KindOf(v) == ValueKind::kNull) return std::nullopt;
    // Bypasses AppendPart, so no prefix length is applied; the result equals KeyOf's only for an
    // index without prefixes whose parts are all kText.
    AppendKeySegment(v, KeyOrder::kText, &key);
  }
  return key;
}

std::string Index::DefinitionText() const {
  // The index's own name is not part of the text, so two indexes that differ only in name give the
  // same definition. Lists that are too short print as 0, just as AppendPart treats them.
  std::string out = fmt::format("type {}; {} parts", static_cast<int>(type_), columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The name's length first, so no name can pass for another's end.
    fmt::format_to(std::back_inserter(out), "; {}:{} order {} prefix {} binary {} desc {}",
                   columns_[i].size(), columns_[i], static_cast<int>(orders_[i]),
                   i < prefix_lengths_.size() ? prefix_lengths_[i] : 0,
                   i < binary_parts_.size() && binary_parts_[i] ? 1 : 0,
                   i < descending_.size() && descending_[i] ? 1 : 0);
  }
  return out;
}

std::vector<uint64_t> Index::Find(std::string_view key) const {
  std::optional<uint64_t> id = tree_.Search(key);
  if (!id) return {};
  return {*id};
}

std::vector<bool> BinaryPartsFor(const std::vector<Column>& columns,
                                 const std::vector<std::string>& index_columns) {
  static constexpr std::string_view kBinary[] = {"BINARY",   "VARBINARY",  "TINYBLOB",
                                                 "BLOB",     "MEDIUMBLOB", "LONGBLOB"};
  std::vector<bool> out;
  for (const std::string& name : index_columns) {
    bool binary = false;
    for (const Column& c : columns) {
      if (c.name != name) continue;
      // The whole type name must match, ignoring case: "blob" counts as binary, "VARBINARY(16)"
      // would not.
      for (std::string_view t : kBinary) binary = binary || common::EqualsIgnoreCase(c.type, t);
      break;
    }
    // Pushed even when no column matched, which keeps the result aligned with index_columns by
    // position.
    out.push_back(binary);
  }
  return out;
}

std::vector<KeyOrder> KeyOrdersFor(const std::vector<Column>& columns,
                                   const std::vector<std::string>& index_columns) {
  std::vector<KeyOrder> orders;
  for (const std::string& name : index_columns) {
    KeyOrder order = KeyOrder::kText;
    for (const Column& c : columns) {
      if (c.name == name) {
        order = KeyOrderForType(c.type);
        break;
      }
    }
    orders.push_back(order);
  }
  return orders;
}

}  // namespace brenvik::storage::memory
