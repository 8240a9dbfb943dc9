/*
 * Keeps a table's secondary indexes in step with its rows, and finds rows through them. Row
 * changes enter and remove keys one row at a time, while a new index is built from a full pass
 * over the rows. Creating or dropping an index changes `indexes_` under the exclusive locks, saves
 * the structure, and only then publishes the schema. The getters read that published schema
 * without taking `mu_`; key lookups take `mu_` shared and read `indexes_` itself.
 */
#include <fmt/format.h>

#include <algorithm>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// Enters the row in each index or in none: on a repeated unique key, the keys and left-out counts
// already entered are undone before the error returns. If the third index refuses the row, the
// first two are put back as they were.
Status Table::InsertKeysLocked(uint64_t row_id, const Row& row) {
  std::vector<std::pair<Index*, std::string>> entered;
  std::vector<Index*> left_out;
  for (const auto& [name, index] : indexes_) {
    std::optional<std::string> key = index->KeyFor(row);
    if (!key) {
      if (index->LeavesOut(row)) {
        index->CountLeftOut(1);
        left_out.push_back(index.get());
      }
      continue;
    }
    // Searched before inserting, so the refused key itself never needs undoing.
    if (index->is_unique() && index->Search(*key).has_value()) {
      for (auto& [done, done_key] : entered) done->Delete(done_key, row_id);
      for (Index* done : left_out) done->CountLeftOut(-1);
      return Error(ErrorKind::kDuplicateEntry, fmt::format("duplicate entry for key {}", name));
    }
    index->Insert(*key, row_id);
    entered.emplace_back(index.get(), std::move(*key));
  }
  return Status::OK();
}

// Mirrors InsertKeysLocked, so `row` must be the version whose keys were entered: other values
// would give other keys and leave the old ones behind.
void Table::DeleteKeysLocked(uint64_t row_id, const Row& row) {
  for (const auto& [name, index] : indexes_) {
    if (std::optional<std::string> key = index->KeyFor(row)) {
      index->Delete(*key, row_id);
    } else if (index->LeavesOut(row)) {
      index->CountLeftOut(-1);
    }
  }
}

Status Table::BuildIndexLocked(Index& index) {
  // Every key first, then one sort and a tree built bottom up: on a loaded
  // table that is far cheaper than a descent (and its splits) per row.
  std::vector<std::pair<std::string, uint64_t>> entries;
  int64_t left_out = 0;
  RETURN_IF_ERROR(ForEachRowLocked([&](RowWithID&& r) {
    std::optional<std::string> key = index.KeyFor(r.row);
    if (!key) {
      if (index.LeavesOut(r.row)) ++left_out;
      return true;
    }
    entries.emplace_back(std::move(*key), r.row_id);
    return true;
  }));
  // Stable, so equal keys keep the order the rows were read in, as inserts
  // one by one would have kept it.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorting has put equal keys side by side, so one pass over neighbours finds a repeat: b, a, b
  // becomes a, b, b. Rows without a key are not in `entries` and cannot clash.
  if (index.is_unique()) {
    auto repeated =
        std::adjacent_find(entries.begin(), entries.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; });
    if (repeated != entries.end()) {
      return Error(ErrorKind::kDuplicateEntry,
                   fmt::format("duplicate entry for key {}", index.name()));
    }
  }
  // The index is touched only after the duplicate check, so a failed build leaves it as it came.
  // The count is added to the present one, so the index must start out new.
  index.CountLeftOut(left_out);
  index.BuildFromSorted(std::move(entries));
  return Status::OK();
}

Status Table::CreateIndex(const IndexDef& def) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  if (indexes_.contains(def.name)) {
    return Error(ErrorKind::kAlreadyExists, fmt::format("index {} already exists", def.name));
  }
  auto index = std::make_shared<Index>(def.name, def.unique ? IndexType::kUnique : IndexType::kNormal,
                                       def.columns, KeyOrdersFor(columns_, def.columns),
                                       def.descending, def.prefix_lengths,
                                       BinaryPartsFor(columns_, def.columns));
  // Built before it enters `indexes_`, so a duplicate key or read error leaves the table
  // unchanged.
  RETURN_IF_ERROR(BuildIndexLocked(*index));
  indexes_.emplace(def.name, index);
  if (Status st = SaveLocked(); !st.ok()) {
    indexes_.erase(def.name);
    return Error(st.Wrap("failed to persist table structure"));
  }
  PublishSchemaLocked();
  return Status::OK();
}

Status Table::DropIndex(std::string_view name) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  auto it = indexes_.find(name);
  if (it == indexes_.end()) {
    return Error(ErrorKind::kNotFound, fmt::format("index {} not found", name));
  }
  // Keeps the built index alive, so that a failed save can put it back without reading the rows
  // again.
  std::shared_ptr<Index> dropped = it->second;
  indexes_.erase(it);
  if (Status st = SaveLocked(); !st.ok()) {
    indexes_.emplace(dropped->name(), dropped);
    return Error(st.Wrap("failed to persist table structure"));
  }
  PublishSchemaLocked();
  return Status::OK();
}

// Matches on the leading column only: an index on (a, b) is found for a, not for b. With several
// matches, the first in the map's order is returned.
std::shared_ptr<const Index> Table::GetIndex(std::string_view column_name) const {
  const std::shared_ptr<const Schema> schema = SchemaNow();
  for (const auto& [name, index] : schema->indexes) {
    // A prefix index finds no whole value.
    if (!index->columns().empty() && index->columns().front() == column_name &&
        !index->has_prefix()) {
      return index;
    }
  }
  return nullptr;
}

std::shared_ptr<const Index> Table::GetIndexByName(std::string_view name) const {
  const std::shared_ptr<const Schema> schema = SchemaNow();
  auto it = schema->indexes.find(name);
  return it == schema->indexes.end() ? nullptr : it->second;
}

std::vector<IndexDef> Table::GetIndexDefs() const {
  const std::shared_ptr<const Schema> schema = SchemaNow();
  std::vector<IndexDef> defs;
  defs.reserve(schema->indexes.size());
  for (const auto& [name, index] : schema->indexes) {
    IndexDef& def =
        defs.emplace_back(name, index->columns(), index->is_unique(), index->descending());
    def.prefix_lengths = index->prefix_lengths();
  }
  return defs;
}

// The pointer is not owning: it may be used only while the caller holds `mu_`, since a drop can
// free the index afterwards.
Result<const Index*> Table::LiveIndexLocked(std::string_view index_name) const {
  RETURN_IF_ERROR(LiveLocked());
  auto it = indexes_.find(index_name);
  if (it == indexes_.end()) {
    return Error(ErrorKind::kNotFound, fmt::format("index {} not found", index_name));
  }
  return it->second.get();
}

Result<std::vector<RowWithID>> Table::LookupByKey(std::string_view index_name,
                                                  std::span<const Value> values) {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* found, LiveIndexLocked(index_name));
  std::vector<RowWithID> out;
  const Index& index = *found;
  if (values.empty()) return out;
  std::optional<std::string> key = index.KeyOf(values);
  if (!key) return out;
  std::vector<uint64_t> ids;
  // With a value for each column the key is matched whole. With fewer, such as one value for an
  // index on (a, b), the range takes in the keys that begin with the encoded part.
  if (values.size() == index.columns().size()) {
    ids = index.FindAll(*key);
  } else {
    ids = index.Range(*key, PrefixEnd(*key));
  }
  for (uint64_t id : ids) {
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadRowLocked(id));
    // An id whose row reads as absent is passed over, so the result can be shorter than `ids`.
    if (row) out.push_back({id, std::move(*row)});
  }
  return out;
}

}  // namespace brenvik::storage::memory
