#include "sql/executor/statement_memory.h"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "common/error_kind.h"
#include "sql/executor/spill/temp_files.h"

namespace brenvik::sql::executor {

using common::ErrorKind;
using operators::SourceRow;

common::Status StatementMemory::Take(size_t bytes, HeldFor what) {
  if (limit_ == 0 || used_ + bytes <= limit_) {
    used_ += bytes;
    return {};
  }
  switch (what) {
    case HeldFor::kSort:
      return common::Status(ErrorKind::kOutOfSortMemory,
                            "Out of sort memory, consider increasing server sort buffer size");
    case HeldFor::kGroups:
      return common::Status(ErrorKind::kTableFull, "The table '#sql_grouping' is full");
    case HeldFor::kDistinct:
      return common::Status(ErrorKind::kTableFull, "The table '#sql_distinct' is full");
    case HeldFor::kUnion:
      return common::Status(ErrorKind::kTableFull, "The table '#sql_union' is full");
    case HeldFor::kJoin:
    case HeldFor::kRows:
      break;
  }
  return common::Status(
      ErrorKind::kOutOfMemory,
      fmt::format("Out of memory; the statement holds more rows than statement_memory_limit "
                  "({} bytes) allows",
                  limit_));
}

spill::TempFiles* MemoryHold::temp_files() const {
  if (memory_ == nullptr || memory_->temp_files() == nullptr || !spill::TempFiles::Available()) {
    return nullptr;
  }
  return memory_->temp_files();
}

std::string MemoryHold::TableName() const {
  switch (what_) {
    case HeldFor::kSort:
      return "#sql_sort";
    case HeldFor::kGroups:
      return "#sql_grouping";
    case HeldFor::kDistinct:
      return "#sql_distinct";
    case HeldFor::kUnion:
      return "#sql_union";
    case HeldFor::kJoin:
      return "#sql_join";
    case HeldFor::kRows:
      break;
  }
  return "#sql_rows";
}

size_t SourceRowBytes(const SourceRow& row) {
  size_t n = sizeof(SourceRow) + row.size() * sizeof(storage::persistence::Value);
  for (const storage::persistence::Value& v : row) {
    if (const auto* s = std::get_if<std::string>(&v); s != nullptr && s->size() > 15) {
      n += s->capacity();
    } else if (const auto* b = std::get_if<storage::persistence::Bytes>(&v);
               b != nullptr && b->data.size() > 15) {
      n += b->data.capacity();
    }
  }
  return n;
}

}  // namespace brenvik::sql::executor
