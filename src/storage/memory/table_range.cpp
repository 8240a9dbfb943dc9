#include <fmt/format.h>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;

namespace {

bool IsNull(const std::optional<Table::KeyBound>& bound) {
  return bound.has_value() && KindOf(bound->value) == ValueKind::kNull;
}

}  // namespace

Result<std::vector<uint64_t>> Table::LookupRange(std::string_view index_name,
                                                 const std::optional<KeyBound>& lower,
                                                 const std::optional<KeyBound>& upper) const {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* found, LiveIndexLocked(index_name));
  const Index& index = *found;
  // A null bound compares as unknown with every value: nothing matches.
  if (IsNull(lower) || IsNull(upper) || index.columns().empty()) return std::vector<uint64_t>{};
  const KeyOrder order = index.orders().front();
  std::string from =
      lower ? LowerKeyBound(lower->value, lower->inclusive, order) : FirstKeyOf(order);
  std::optional<std::string> to =
      upper ? std::optional<std::string>(UpperKeyBound(upper->value, upper->inclusive, order))
            : EndKeyOf(order);
  if (to.has_value()) return index.Range(from, std::string_view(*to));
  return index.Range(from, std::nullopt);
}

Result<std::vector<uint64_t>> Table::LookupPrefix(std::string_view index_name,
                                                  std::span<const Value> values) const {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* found, LiveIndexLocked(index_name));
  const Index& index = *found;
  if (values.empty()) return std::vector<uint64_t>{};
  std::optional<std::string> key = index.KeyOf(values);
  if (!key) return std::vector<uint64_t>{};
  if (values.size() == index.columns().size()) return index.FindAll(*key);
  std::optional<std::string> end = PrefixEnd(*key);
  if (end.has_value()) return index.Range(*key, std::string_view(*end));
  return index.Range(*key, std::nullopt);
}

}  // namespace brenvik::storage::memory
