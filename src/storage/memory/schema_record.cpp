/*
 * Converts column and index definitions between the table's types and the persistence types, one
 * pair of functions for each kind. Index options are shortened on the way out and cut to the
 * number of columns in both directions, so lists of unequal length are accepted.
 */
#include "storage/memory/schema_record.h"

#include <algorithm>

namespace brenvik::storage::memory {

std::vector<persistence::ColumnDef> ToColumnDefs(const std::vector<Column>& columns) {
  std::vector<persistence::ColumnDef> defs;
  defs.reserve(columns.size());
  for (const Column& c : columns) {
    // Values are matched by position, so their order must follow the fields of ColumnDef.
    defs.push_back({c.name, c.type, c.not_null, c.primary_key, c.auto_increment, c.default_value,
                    c.length, c.precision, c.is_unsigned, c.unique, c.members,
                    c.default_now, c.on_update_now, c.primary_key_desc});
  }
  return defs;
}

std::vector<Column> FromColumnDefs(const std::vector<persistence::ColumnDef>& defs) {
  std::vector<Column> columns;
  columns.reserve(defs.size());
  for (const persistence::ColumnDef& d : defs) {
    // Assigned by name: a field missed here would silently keep its default after loading.
    Column c;
    c.name = d.name;
    c.type = d.type;
    c.not_null = d.not_null;
    c.primary_key = d.primary_key;
    c.auto_increment = d.auto_increment;
    c.default_value = d.default_value;
    c.length = d.length;
    c.precision = d.precision;
    c.is_unsigned = d.is_unsigned;
    c.unique = d.unique;
    c.members = d.members;
    c.default_now = d.default_now;
    c.on_update_now = d.on_update_now;
    c.primary_key_desc = d.primary_key_desc;
    columns.push_back(std::move(c));
  }
  return columns;
}

std::vector<persistence::IndexDefData> ToIndexDefData(const std::vector<IndexDef>& defs) {
  std::vector<persistence::IndexDefData> out;
  out.reserve(defs.size());
  for (const IndexDef& d : defs) {
    std::vector<bool> descending = d.descending;
    // Trailing ascending parts need no record.
    while (!descending.empty() && !descending.back()) descending.pop_back();
    // Only ever shortens. For three columns, {false, true, false} has become {false, true}, and an
    // all-ascending index stores an empty list.
    descending.resize(std::min(descending.size(), d.columns.size()));
    persistence::IndexDefData data{d.name, d.columns, d.unique, std::move(descending)};
    // Whole parts need no record: an index without prefixes writes none.
    if (d.HasPrefix()) {
      data.prefix_lengths.assign(d.prefix_lengths.begin(), d.prefix_lengths.end());
      data.prefix_lengths.resize(std::min(data.prefix_lengths.size(), d.columns.size()));
    }
    out.push_back(std::move(data));
  }
  return out;
}

std::vector<IndexDef> FromIndexDefData(const std::vector<persistence::IndexDefData>& defs) {
  std::vector<IndexDef> out;
  out.reserve(defs.size());
  for (const persistence::IndexDefData& d : defs) {
    std::vector<bool> descending = d.descending;
    descending.resize(std::min(descending.size(), d.columns.size()));
    IndexDef def{d.name, d.columns, d.unique, std::move(descending)};
    // Stops at the shorter list, so lengths beyond the last column are dropped.
    for (size_t i = 0; i < d.prefix_lengths.size() && i < d.columns.size(); ++i) {
      // Capped before narrowing: a stored 4294967296 becomes UINT32_MAX, where a bare cast would
      // wrap it to 0.
      def.prefix_lengths.push_back(
          static_cast<uint32_t>(std::min<uint64_t>(d.prefix_lengths[i], UINT32_MAX)));
    }
    out.push_back(std::move(def));
  }
  return out;
}

}  // namespace brenvik::storage::memory
