#include "storage/memory/index.h"

#include <algorithm>

namespace brenvik::storage::memory {
namespace {

std::vector<KeyOrder> Padded(std::vector<KeyOrder> orders, size_t n) {
  orders.resize(n, KeyOrder::kText);
  return orders;
}

}  // namespace

Index::Index(std::string name, IndexType type, std::vector<std::string> columns,
             std::vector<KeyOrder> orders, std::vector<bool> descending)
    : name_(std::move(name)),
      type_(type),
      columns_(std::move(columns)),
      orders_(Padded(std::move(orders), columns_.size())),
      descending_(std::move(descending)) {}

std::optional<std::string> Index::KeyFor(const Row& row) const {
  std::string key;
  for (size_t i = 0; i < columns_.size(); ++i) {
    auto it = row.find(columns_[i]);
    if (it == row.end() || KindOf(it->second) == ValueKind::kNull) return std::nullopt;
    AppendKeySegment(it->second, orders_[i], &key);
  }
  return key;
}

bool Index::LeavesOut(const Row& row) const {
  if (columns_.size() < 2) return false;
  auto present = [&row](const std::string& column) {
    auto it = row.find(column);
    return it != row.end() && KindOf(it->second) != ValueKind::kNull;
  };
  if (!present(columns_.front())) return false;
  return !std::all_of(columns_.begin() + 1, columns_.end(), present);
}

std::optional<std::string> Index::KeyOf(std::span<const Value> values) const {
  if (values.size() > columns_.size()) return std::nullopt;
  std::string key;
  for (size_t i = 0; i < values.size(); ++i) {
    if (KindOf(values[i]) == ValueKind::kNull) return std::nullopt;
    AppendKeySegment(values[i], orders_[i], &key);
  }
  return key;
}

std::optional<std::string> Index::EncodeKey(std::span<const Value> values) {
  std::string key;
  for (const Value& v : values) {
    if (KindOf(v) == ValueKind::kNull) return std::nullopt;
    AppendKeySegment(v, KeyOrder::kText, &key);
  }
  return key;
}

std::vector<uint64_t> Index::Find(std::string_view key) const {
  std::optional<uint64_t> id = tree_.Search(key);
  if (!id) return {};
  return {*id};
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
