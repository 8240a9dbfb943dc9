#pragma once

// Internal to the evaluator: the constant items of a long IN list, kept for
// lookups so that each row costs a search instead of a scan of the list.

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sql/expr/datum.h"

namespace brenvik::sql::expr::internal {

class InSet {
 public:
  // The set of `items`, or null when they are not all integers and NULLs or
  // all texts and NULLs (other mixes keep the general comparison), or when
  // there are too few for a set to pay. Texts are borrowed from the items.
  static std::unique_ptr<InSet> Build(const std::vector<Datum>& items);

  // Whether `left` equals an item, or nullopt when `left` is not of the
  // set's kind (an integer for integers, a text for texts) and the general
  // comparison must decide. REQUIRES: left is not NULL.
  std::optional<bool> Contains(const Datum& left) const;

  // Whether a NULL was among the items (a miss is then unknown).
  bool has_null() const { return has_null_; }

 private:
  __extension__ typedef __int128 Int128;
  static Int128 Wide(const Datum& d) {
    return d.type == ValueType::kUint ? static_cast<Int128>(d.u()) : static_cast<Int128>(d.i);
  }

  bool texts_ = false;
  bool has_null_ = false;
  std::vector<Int128> ints_;  // sorted
  std::unordered_set<std::string_view> strings_;
};

}  // namespace brenvik::sql::expr::internal
