#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_budget.h"
#include "common/status.h"
#include "sql/executor/operators/row_source.h"

// The bound on what one statement's operators hold in memory: the rows a
// sort keeps, the groups of a GROUP BY, the keys DISTINCT and UNION
// DISTINCT remember, the rows a join holds for lookups. Rows that stream
// through to the client are not counted (the client's reading bounds
// them). The bound is the statement_memory_limit variable, read when the
// outermost statement starts; a statement that passes it fails with the
// error of what it was holding. What it holds is drawn from the server's
// budget too (common/memory_budget.h), a chunk at a time: a statement that
// finds the server's budget spent fails alike, with the same error. Owned
// by one executor; not thread-safe.
namespace brenvik::sql::executor {

namespace spill {
class TempFiles;
}  // namespace spill

// What an operator holds, for the error that ends a statement over the
// bound.
enum class HeldFor : uint8_t {
  kSort,      // 1038 Out of sort memory
  kGroups,    // 1114 The table '#sql_grouping' is full
  kDistinct,  // 1114 The table '#sql_distinct' is full
  kUnion,     // 1114 The table '#sql_union' is full
  kJoin,      // 1041 Out of memory
  kRows,      // 1041 Out of memory (a result kept whole)
};

class StatementMemory {
 public:
  // What a statement draws from the server's budget at once (and keeps in
  // reserve while it holds less).
  static constexpr uint64_t kChunk = uint64_t{64} << 10;

  explicit StatementMemory(common::MemoryBudget* server = &common::ServerMemoryBudget())
      : server_(server) {}
  ~StatementMemory() { Release(0); }
  StatementMemory(const StatementMemory&) = delete;
  StatementMemory& operator=(const StatementMemory&) = delete;

  // `limit` in bytes; 0 leaves the statement unbounded (the server's
  // budget still applies). What was still counted goes back to the
  // server: a hold that outlives the statement gives back nothing more.
  void Reset(uint64_t limit) {
    limit_ = limit;
    used_ = 0;
    Release(0);
  }
  uint64_t limit() const { return limit_; }
  uint64_t used() const { return used_; }
  // What the limit still allows (the server's budget aside); UINT64_MAX
  // when the statement is unbounded.
  uint64_t room() const {
    if (limit_ == 0) return UINT64_MAX;
    return used_ >= limit_ ? 0 : limit_ - used_;
  }
  // What the statement has drawn from the server's budget.
  uint64_t reserved() const { return reserved_; }

  // Counts `bytes` more held; fails (and counts nothing) when the total
  // would pass the limit or the server's budget, with the error of `what`.
  common::Status Take(size_t bytes, HeldFor what);
  void Give(size_t bytes) {
    used_ = bytes > used_ ? 0 : used_ - bytes;
    if (reserved_ - used_ > 2 * kChunk) Release(used_ + kChunk);
  }

  // Where the statement's operators put what passes their share (null:
  // nowhere, they fail as above). Set by the executor that owns both.
  spill::TempFiles* temp_files() const { return temp_files_; }
  void set_temp_files(spill::TempFiles* files) { temp_files_ = files; }

 private:
  // Gives the server back what is drawn beyond `keep` bytes.
  void Release(uint64_t keep) {
    if (reserved_ <= keep) return;
    server_->Give(reserved_ - keep);
    reserved_ = keep;
  }

  common::MemoryBudget* server_;
  uint64_t limit_ = 0;
  uint64_t used_ = 0;
  uint64_t reserved_ = 0;
  spill::TempFiles* temp_files_ = nullptr;
};

// What one operator holds, given back when it ends. `memory` may be null
// (no bound).
class MemoryHold {
 public:
  MemoryHold(StatementMemory* memory, HeldFor what) : memory_(memory), what_(what) {}
  ~MemoryHold() { Clear(); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;

  common::Status Add(size_t bytes) {
    if (memory_ == nullptr) return {};
    RETURN_IF_ERROR(memory_->Take(bytes, what_));
    held_ += bytes;
    return {};
  }
  void Remove(size_t bytes) {
    if (memory_ == nullptr) return;
    bytes = bytes > held_ ? held_ : bytes;
    memory_->Give(bytes);
    held_ -= bytes;
  }
  void Clear() { Remove(held_); }

  size_t held() const { return held_; }
  // What the statement's limit still allows (StatementMemory::room).
  uint64_t room() const { return memory_ == nullptr ? UINT64_MAX : memory_->room(); }
  // The statement's temporary files, when this hold may spill to them;
  // null otherwise (no bound, or no temporary directory).
  spill::TempFiles* temp_files() const;
  // The name of the temporary table an operator's files stand for, as the
  // error past the temporary-file bound names it.
  std::string TableName() const;

 private:
  StatementMemory* memory_;
  HeldFor what_;
  size_t held_ = 0;
};

// About how many bytes a row of typed cells holds.
size_t SourceRowBytes(const operators::SourceRow& row);

// The bound a session starts with (memory.statement_memory_limit).
inline constexpr uint64_t kDefaultStatementMemoryLimit = uint64_t{1} << 30;

}  // namespace brenvik::sql::executor
