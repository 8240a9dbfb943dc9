// The columnar copy of a table's rows.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "common/memory_budget.h"
#include "platform/huge_pages.h"
#include "platform/processors.h"
#include "storage/memory/table.h"

namespace brenvik::storage::memory {

using common::Result;
using common::Status;

void Table::DropColumnarLocked() const {
  platform::MutexLock lock(columnar_mu_);
  columnar_.reset();
  columnar_asked_ = false;
}

Result<std::shared_ptr<const ColumnarBlock>> Table::ColumnarCopyOnReuse(
    std::span<const std::string> wanted) const {
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    platform::ReaderLock scan(writers_mu_);
    if (!locks_->empty()) return std::shared_ptr<const ColumnarBlock>();
    platform::MutexLock columnar_lock(columnar_mu_);
    bool kept = columnar_ != nullptr;
    for (const std::string& name : wanted) {
      if (kept && columnar_->Find(name) == nullptr) kept = false;
    }
    if (kept) return columnar_;
    if (!columnar_asked_) {
      columnar_asked_ = true;
      return std::shared_ptr<const ColumnarBlock>();
    }
  }
  return ColumnarCopy(wanted);
}

namespace {

// Rows per thread of a pass over the cache, at least.
constexpr size_t kCacheRowsPerPart = 65536;
constexpr size_t kCacheMaxParts = 4;

// The bytes a copy's cell holds beyond its slot: the buffer of a text (or
// byte string, or decimal's digits) too long to be kept in place.
uint64_t HeapBytesOf(const Value& v) {
  const std::string* text = nullptr;
  if (const auto* s = std::get_if<std::string>(&v)) text = s;
  if (const auto* b = std::get_if<persistence::Bytes>(&v)) text = &b->data;
  if (const auto* d = std::get_if<persistence::DecimalCell>(&v)) text = &d->text;
  if (text == nullptr || text->capacity() <= std::string().capacity()) return 0;
  return text->capacity() + 1;
}

}  // namespace

size_t Table::CachePassParts(size_t rows) {
  return std::min({kCacheMaxParts, platform::ProcessorCount(), rows / kCacheRowsPerPart + 1});
}

bool Table::ColumnarFromCacheLocked(std::span<const std::string> names, size_t rows,
                                    std::vector<std::vector<Value>>& values) const {
  // Where each layout column's cell goes (-1: not asked for); a column no
  // cached row has stays null.
  std::vector<int> slots(layout_.names().size(), -1);
  for (size_t j = 0; j < names.size(); ++j) {
    const int at = layout_.Position(names[j]);
    if (at >= 0) slots[static_cast<size_t>(at)] = static_cast<int>(j);
  }
  for (std::vector<Value>& column : values) {
    // A fresh buffer of tens of megabytes: huge pages fill it with few faults.
    column.reserve(rows);
    platform::AdviseHugePages(column.data(), rows * sizeof(Value));
    column.resize(rows);
  }
  const size_t parts = CachePassParts(rows);
  std::atomic<bool> undecoded{false};
  const bool whole = cache_.ForEachInParts(
      parts, rows, [&](size_t index, uint64_t, const CompactRow& row) {
        std::optional<std::vector<Value>> cells = row.DecodeValues(layout_, slots, names.size());
        if (!cells) {
          undecoded.store(true, std::memory_order_relaxed);
          return;
        }
        for (size_t j = 0; j < names.size(); ++j) values[j][index] = std::move((*cells)[j]);
      });
  return whole && !undecoded.load();
}

Result<std::shared_ptr<const ColumnarBlock>> Table::ColumnarCopy() const {
  std::vector<std::string> names;
  for (const Column& c : SchemaNow()->columns) names.push_back(c.name);
  return ColumnarCopy(names);
}

Result<std::shared_ptr<const ColumnarBlock>> Table::ColumnarCopy(
    std::span<const std::string> wanted) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  // No change claims rows while the copy is built (a claim drops the copy
  // under `writers_mu_` held exclusively).
  platform::ReaderLock scan(writers_mu_);
  // Rows that open transactions hold read differently for each session, so
  // one shared copy cannot answer for them: the caller reads the rows.
  if (!locks_->empty()) return std::shared_ptr<const ColumnarBlock>();
  // Held while building, so that queries arriving together build it once.
  platform::MutexLock columnar_lock(columnar_mu_);
  // The kept copy answers when it has every column asked for. Otherwise a
  // new copy is read in one pass, with the kept copy's columns too: every
  // column of a block lists the rows in the order of one pass.
  bool lacking = columnar_ == nullptr;
  std::vector<const Column*> missing;  // the new copy's columns
  for (const Column& c : columns_) {
    const bool asked = std::find(wanted.begin(), wanted.end(), c.name) != wanted.end();
    const bool kept = columnar_ != nullptr && columnar_->Find(c.name) != nullptr;
    if (asked && !kept) lacking = true;
    if (asked || kept) missing.push_back(&c);
  }
  if (!lacking) return columnar_;
  ASSIGN_OR_RETURN(uint64_t count, store_->GetRowCount());
  const auto rows = static_cast<size_t>(count);
  // A kept copy holds its memory until a row change drops it, so it draws
  // from the server's budget as a statement's holdings do: its cells before
  // they are read, the texts' buffers once they are. Without room there is
  // no copy and the caller reads the rows.
  common::MemoryBudget& budget = common::ServerMemoryBudget();
  const uint64_t cell_bytes = static_cast<uint64_t>(rows) * missing.size() * (sizeof(Value) + 1);
  if (!budget.TryTake(cell_bytes)) return std::shared_ptr<const ColumnarBlock>();
  auto share = std::make_unique<common::BudgetShare>(&budget, cell_bytes);
  std::vector<std::vector<Value>> values(missing.size());
  std::vector<std::vector<bool>> nulls(missing.size());
  if (!missing.empty()) {
    std::vector<std::string> names;
    names.reserve(missing.size());
    for (size_t i = 0; i < missing.size(); ++i) {
      names.push_back(missing[i]->name);
      values[i].reserve(rows);
      nulls[i].reserve(rows);
    }
    if (ColumnarFromCacheLocked(names, rows, values)) {
      // Every row was cached: decoded on several threads into place.
      for (size_t i = 0; i < missing.size(); ++i) {
        nulls[i].resize(rows);
        for (size_t r = 0; r < rows; ++r) {
          if (KindOf(values[i][r]) != ValueKind::kNull) continue;
          values[i][r] = Value();
          nulls[i][r] = true;
        }
      }
    } else {
      for (std::vector<Value>& column : values) column.clear();
      // The rows by position, so that no row is first built as a map of names.
      RETURN_IF_ERROR(ForEachStoredRowValuesLocked(names, [&](uint64_t, std::vector<Value>&& row) {
        for (size_t i = 0; i < missing.size(); ++i) {
          const bool null = KindOf(row[i]) == ValueKind::kNull;
          values[i].push_back(null ? Value() : std::move(row[i]));
          nulls[i].push_back(null);
        }
        return true;
      }));
    }
  }
  uint64_t text_bytes = 0;
  for (const std::vector<Value>& column : values) {
    for (const Value& v : column) text_bytes += HeapBytesOf(v);
  }
  if (!budget.TryTake(text_bytes)) return std::shared_ptr<const ColumnarBlock>();
  share->Add(text_bytes);
  // A new block (a block is never changed once it is handed out).
  auto block = std::make_shared<ColumnarBlock>();
  block->HoldBudget(std::move(share));
  for (size_t i = 0; i < missing.size(); ++i) {
    block->AddColumn(missing[i]->name, missing[i]->type, std::move(values[i]));
    block->SetNulls(missing[i]->name, std::move(nulls[i]));
  }
  block->SetRowCount(rows);
  columnar_ = std::move(block);
  return columnar_;
}

}  // namespace brenvik::storage::memory
