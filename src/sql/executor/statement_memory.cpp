/*
 * Counts the memory a statement's operators hold against two bounds, the statement's own limit and
 * a server budget shared with other statements, and builds the error when either would be passed.
 * A MemoryHold hands its bytes to Take together with its HeldFor kind, and that kind picks both
 * the error and the temporary table name. SourceRowBytes estimates the size of one typed row.
 */
#include "sql/executor/statement_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "common/error_kind.h"
#include "sql/executor/spill/temp_files.h"

namespace brenvik::sql::executor {

using common::ErrorKind;
using operators::SourceRow;

namespace {

// The error of a holder that found no more memory: `bound` says which.
common::Status Refused(HeldFor what, const std::string& bound) {
  // The join and row kinds leave the switch and put `bound` in their message. The other kinds
  // return fixed texts, which read the same whichever bound was passed.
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
  return common::Status(ErrorKind::kOutOfMemory,
                        fmt::format("Out of memory; the statement holds more rows than {} allows",
                                    bound));
}

}  // namespace

common::Status StatementMemory::Take(size_t bytes, HeldFor what) {
  if (limit_ != 0 && used_ + bytes > limit_) {
    return Refused(what, fmt::format("statement_memory_limit ({} bytes)", limit_));
  }
  if (used_ + bytes > reserved_) {
    // Drawn a chunk ahead, so that most takes touch no shared counter.
    const uint64_t need = used_ + bytes - reserved_;
    // With 60,000 bytes used and 65,536 reserved, taking 10,000 needs 4,464 more but asks for a
    // full 65,536, so reserved_ becomes 131,072. If the server refuses the full chunk, the bare
    // 4,464 is tried before failing.
    const uint64_t ahead = std::max(need, kChunk);
    if (server_->TryTake(ahead)) {
      reserved_ += ahead;
    } else if (ahead != need && server_->TryTake(need)) {
      reserved_ += need;
    } else {
      return Refused(what, fmt::format("the server's memory budget ({} bytes, "
                                       "memory.server_memory_limit) allows beside the "
                                       "other statements",
                                       server_->limit()));
    }
  }
  // Added only once the reserve covers it, so a refused take changes neither counter and used_
  // stays within reserved_, which Give relies on when it subtracts the two.
  used_ += bytes;
  return {};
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
    // Short strings count as stored inside the cell, already covered by sizeof(Value); longer ones
    // add their capacity, which may exceed their length.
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
