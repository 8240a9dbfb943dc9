#pragma once

#include <string>
#include <utility>

#include "storage/persistence/record_types.h"

namespace brenvik::storage::persistence {

// A column of a schema record for tests; the fields after the default keep
// theirs, so fields added to the record later need no change here.
inline ColumnDef Col(std::string name, std::string type, bool not_null, bool primary_key,
                     bool auto_increment, Value default_value) {
  ColumnDef c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.not_null = not_null;
  c.primary_key = primary_key;
  c.auto_increment = auto_increment;
  c.default_value = std::move(default_value);
  return c;
}

}  // namespace brenvik::storage::persistence
