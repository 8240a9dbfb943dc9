/*
 * Keeps, for each table, row ids sorted under a (schema key, name key) pair. Add files an id, Last
 * peeks at the highest, and the Take methods remove what they return, so repeating one yields
 * nothing until more ids are added.
 */
#include "metadata/bookkeeping_index.h"

#include <algorithm>

namespace brenvik::metadata {

void BookkeepingIndex::Add(BookTable table, const std::string& schema_key,
                           const std::string& name_key, uint64_t row_id) {
  // A repeated id is kept: adding 5 to {3, 5} gives {3, 5, 5}.
  std::vector<uint64_t>& ids = Of(table)[{schema_key, name_key}];
  // Ids are normally added in ascending order; keep them sorted regardless.
  ids.insert(std::upper_bound(ids.begin(), ids.end(), row_id), row_id);
}

std::vector<uint64_t> BookkeepingIndex::Take(BookTable table, const std::string& schema_key,
                                             const std::string& name_key) {
  Map& map = Of(table);
  auto it = map.find({schema_key, name_key});
  if (it == map.end()) return {};
  std::vector<uint64_t> ids = std::move(it->second);
  map.erase(it);
  return ids;
}

std::vector<uint64_t> BookkeepingIndex::TakeSchema(BookTable table,
                                                   const std::string& schema_key) {
  Map& map = Of(table);
  std::vector<uint64_t> ids;
  auto it = map.lower_bound({schema_key, std::string()});
  // Keys sharing a schema are adjacent in map order, so the first different schema ends the walk.
  while (it != map.end() && it->first.first == schema_key) {
    ids.insert(ids.end(), it->second.begin(), it->second.end());
    it = map.erase(it);
  }
  // Lists were joined in name order, so {4, 9} then {2} needs re-sorting.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<uint64_t> BookkeepingIndex::Last(BookTable table, const std::string& schema_key,
                                               const std::string& name_key) const {
  const Map& map = Of(table);
  auto it = map.find({schema_key, name_key});
  if (it == map.end() || it->second.empty()) return std::nullopt;
  // Highest id, not latest added: 7 then 3 gives 7.
  return it->second.back();
}

// Counts ids, not keys, by walking the table's whole map.
size_t BookkeepingIndex::Size(BookTable table) const {
  size_t n = 0;
  for (const auto& [key, ids] : Of(table)) n += ids.size();
  return n;
}

}  // namespace brenvik::metadata
