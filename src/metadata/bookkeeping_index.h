#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/system_tables.h"

namespace brenvik::metadata {

// The row ids of the bookkeeping rows, per bookkeeping table, by the
// lower-cased (database, object) names the rows carry, so removing an
// object's rows costs O(log n + its rows) instead of a scan of the table.
//
// Not thread-safe: the Catalog guards it with its DDL mutex.
class BookkeepingIndex {
 public:
  void Add(BookTable table, const std::string& schema_key, const std::string& name_key,
           uint64_t row_id);
  // Removes and returns the ids filed under the names, ascending.
  std::vector<uint64_t> Take(BookTable table, const std::string& schema_key,
                             const std::string& name_key);
  // Removes and returns the ids of every object of the database.
  std::vector<uint64_t> TakeSchema(BookTable table, const std::string& schema_key);
  // The largest (newest) id filed under the names, if any.
  std::optional<uint64_t> Last(BookTable table, const std::string& schema_key,
                               const std::string& name_key) const;
  // The number of ids filed for `table` (tests).
  size_t Size(BookTable table) const;

 private:
  using Key = std::pair<std::string, std::string>;
  using Map = std::map<Key, std::vector<uint64_t>>;
  Map& Of(BookTable table) { return maps_[static_cast<size_t>(table)]; }
  const Map& Of(BookTable table) const { return maps_[static_cast<size_t>(table)]; }

  std::array<Map, kBookTableCount> maps_;
};

}  // namespace brenvik::metadata
