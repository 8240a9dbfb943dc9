/*
 * Sorts the constant items of an IN list into either a sorted integer vector or a hash set of text
 * views, which Contains then searches by the kind recorded in texts_.
 */
#include "sql/expr/in_set.h"

namespace brenvik::sql::expr::internal {
namespace {

constexpr size_t kMinItems = 8;

}  // namespace

std::unique_ptr<InSet> InSet::Build(const std::vector<Datum>& items) {
  if (items.size() < kMinItems) return nullptr;
  auto set = std::make_unique<InSet>();
  size_t ints = 0, texts = 0;
  for (const Datum& d : items) {
    if (d.is_null()) {
      set->has_null_ = true;
    } else if (d.is_integral()) {
      set->ints_.push_back(Wide(d));
      ++ints;
    } else if (d.type == ValueType::kString) {
      set->strings_.insert(d.s);
      ++texts;
    } else {
      return nullptr;
    }
  }
  // NULLs alone pass here and leave an empty integer set with has_null_ set.
  if (ints > 0 && texts > 0) return nullptr;
  set->texts_ = texts > 0;
  // The binary search in Contains needs this order.
  std::sort(set->ints_.begin(), set->ints_.end());
  return set;
}

std::optional<bool> InSet::Contains(const Datum& left) const {
  if (texts_) {
    if (left.type != ValueType::kString) return std::nullopt;
    return strings_.contains(left.s);
  }
  if (!left.is_integral()) return std::nullopt;
  return std::binary_search(ints_.begin(), ints_.end(), Wide(left));
}

}  // namespace brenvik::sql::expr::internal
