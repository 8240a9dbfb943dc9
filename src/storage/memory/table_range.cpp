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
  std::optional<std::string_view> end;
  if (to.has_value()) end = *to;
  std::vector<uint64_t> ids = index.Range(from, end);
  VisibleIdsLocked(ids, index_name, from, end);
  return ids;
}

Result<std::vector<uint64_t>> Table::LookupPrefix(std::string_view index_name,
                                                  std::span<const Value> values) const {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* found, LiveIndexLocked(index_name));
  const Index& index = *found;
  if (values.empty()) return std::vector<uint64_t>{};
  std::optional<std::string> key = index.KeyOf(values);
  if (!key) return std::vector<uint64_t>{};
  std::vector<uint64_t> ids;
  std::optional<std::string> end;
  if (values.size() == index.columns().size()) {
    ids = index.FindAll(*key);
    // The ghost keys equal to the key: those in [key, key + "\0").
    end = *key + '\0';
  } else {
    end = PrefixEnd(*key);
    ids = end.has_value() ? index.Range(*key, std::string_view(*end))
                          : index.Range(*key, std::nullopt);
  }
  std::optional<std::string_view> upper;
  if (end.has_value()) upper = *end;
  VisibleIdsLocked(ids, index_name, *key, upper);
  return ids;
}

}  // namespace brenvik::storage::memory
