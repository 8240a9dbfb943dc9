// The columnar copy of a table's rows.

#include <memory>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {

using common::Result;
using common::Status;

void Table::DropColumnarLocked() const {
  platform::MutexLock lock(columnar_mu_);
  columnar_.reset();
}

Result<std::shared_ptr<const ColumnarBlock>> Table::ColumnarCopy() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  // Rows that open transactions hold read differently for each session, so
  // one shared copy cannot answer for them: the caller reads the rows.
  if (!locks_->empty()) return std::shared_ptr<const ColumnarBlock>();
  // Held while building, so that queries arriving together build it once.
  platform::MutexLock columnar_lock(columnar_mu_);
  if (columnar_ != nullptr) return columnar_;
  std::vector<std::vector<Value>> values(columns_.size());
  std::vector<std::vector<bool>> nulls(columns_.size());
  RETURN_IF_ERROR(ForEachRowLocked([&](RowWithID&& r) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      auto it = r.row.find(columns_[i].name);
      const bool null = it == r.row.end() || KindOf(it->second) == ValueKind::kNull;
      values[i].push_back(null ? Value() : std::move(it->second));
      nulls[i].push_back(null);
    }
    return true;
  }));
  auto block = std::make_shared<ColumnarBlock>();
  for (size_t i = 0; i < columns_.size(); ++i) {
    block->AddColumn(columns_[i].name, columns_[i].type, std::move(values[i]));
    block->SetNulls(columns_[i].name, std::move(nulls[i]));
  }
  columnar_ = std::move(block);
  return columnar_;
}

}  // namespace brenvik::storage::memory
