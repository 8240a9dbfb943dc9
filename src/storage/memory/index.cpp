#include "storage/memory/index.h"

#include "storage/memory/value_text.h"

namespace brenvik::storage::memory {

Index::Index(std::string name, IndexType type, std::vector<std::string> columns)
    : name_(std::move(name)), type_(type), columns_(std::move(columns)) {}

std::optional<std::string> Index::KeyFor(const Row& row) const {
  std::string key;
  for (const std::string& column : columns_) {
    auto it = row.find(column);
    if (it == row.end() || KindOf(it->second) == ValueKind::kNull) return std::nullopt;
    AppendValueText(it->second, &key);
    key.push_back('\0');
  }
  return key;
}

std::optional<std::string> Index::EncodeKey(std::span<const Value> values) {
  std::string key;
  for (const Value& v : values) {
    if (KindOf(v) == ValueKind::kNull) return std::nullopt;
    AppendValueText(v, &key);
    key.push_back('\0');
  }
  return key;
}

std::vector<uint64_t> Index::Find(std::string_view key) const {
  std::optional<uint64_t> id = tree_.Search(key);
  if (!id) return {};
  return {*id};
}

}  // namespace brenvik::storage::memory
