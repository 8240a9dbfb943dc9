#include <cstdint>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

std::optional<int64_t> AutoIncrementValue(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::optional<int64_t> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>) {
          if constexpr (std::is_unsigned_v<X>) {
            if (x > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
          }
          return static_cast<int64_t>(x);
        } else {
          return std::nullopt;
        }
      },
      v);
}

Status Table::FillRowLocked(Row& row) {
  for (const Column& c : columns_) {
    auto it = row.find(c.name);
    if (c.auto_increment && it == row.end()) {
      if (next_auto_inc_ == INT64_MAX) {
        return Error(ErrorKind::kOutOfRange,
                     fmt::format("auto-increment value of column {} out of range", c.name));
      }
      it = row.emplace(c.name, Value(next_auto_inc_.load())).first;
      ++next_auto_inc_;
    } else if (c.auto_increment) {
      // An explicit value moves the counter past it, so a later generated
      // value never collides with it.
      std::optional<int64_t> given = AutoIncrementValue(it->second);
      if (given && *given >= next_auto_inc_ && *given < INT64_MAX) next_auto_inc_ = *given + 1;
    }
    if (!c.not_null) continue;
    if (it != row.end() && KindOf(it->second) != ValueKind::kNull) continue;
    if (KindOf(c.default_value) == ValueKind::kNull) {
      return Error(ErrorKind::kBadNull, fmt::format("column {} cannot be null", c.name));
    }
    row.insert_or_assign(c.name, c.default_value);
  }
  return Status::OK();
}

txn::UndoLogEntry Table::MakeUndoLocked(txn::OpType op, uint64_t row_id,
                                        std::optional<Row> old_row) const {
  return txn::UndoLogEntry{op, name_, row_id, std::move(old_row), db_name_};
}

Status Table::WriteFiles(txn::Transaction* tx, std::span<const txn::UndoLogEntry> undo,
                         const WriteBatch& batch) {
  std::optional<JournalRef> journaled;
  if (Journaled(tx) && !undo.empty()) {
    // Not synced here, and not by the commit unless others need it
    // (UndoJournal::CommitSync). The batch's marker names the append.
    journaled.emplace(JournalRef{tx->id(), 0});
    RETURN_IF_ERROR(tx->journal()->Append(tx->id(), undo, nullptr, &journaled->append));
  }
  if (tx == nullptr) return store_->ApplyBatch(batch, nullptr);
  platform::SyncTicket ticket;
  // The store hands the row images it appends to the transaction.
  txn::RedoCapture capture(&tx->redo());
  RETURN_IF_ERROR(store_->ApplyBatch(batch, &ticket, journaled ? &*journaled : nullptr));
  tx->AddSyncTicket(std::move(ticket));
  return Status::OK();
}

void Table::AddUndoLocked(txn::Transaction* tx, txn::UndoLogEntry entry) {
  if (tx == nullptr) return;
  txn::DefaultTransactionManager().AddUndoLog(*tx, std::move(entry));
}

void Table::AddUndoLocked(txn::Transaction* tx, txn::OpType op, uint64_t row_id,
                          std::optional<Row> old_row) {
  if (tx == nullptr) return;
  AddUndoLocked(tx, MakeUndoLocked(op, row_id, std::move(old_row)));
}

Result<uint64_t> Table::Insert(Row& row, txn::Transaction* tx) {
  return RetryWhileBlocked<uint64_t>(tx, [&](std::optional<Blocked>* blocked) -> Result<uint64_t> {
    uint64_t row_id = 0;
    std::vector<txn::UndoLogEntry> undo;
    WriteBatch batch;
    auto prepare = [&]() -> Result<std::optional<uint64_t>> {
      RETURN_IF_ERROR(LiveLocked());
      RETURN_IF_ERROR(FillRowLocked(row));
      row_id = next_row_id_;
      if ((*blocked = BlockedByKeysLocked(tx, row_id, row))) return uint64_t{0};
      ++next_row_id_;
      if (Status st = InsertKeysLocked(row_id, row); !st.ok()) {
        --next_row_id_;
        return Error(st);
      }
      LockChangedLocked(tx, row_id, std::nullopt, nullptr, &row);
      if (tx != nullptr) undo.push_back(MakeUndoLocked(txn::OpType::kInsert, row_id, std::nullopt));
      batch.Put(row_id, row);
      return std::nullopt;
    };
    auto publish = [&]() -> Result<uint64_t> {
      CacheLocked(row_id, row);
      if (tx != nullptr) AddUndoLocked(tx, std::move(undo[0]));
      return row_id;
    };
    auto give_back = [&](Status st) -> Result<uint64_t> {
      DeleteKeysLocked(row_id, row);
      // Only a change without a transaction held the lock throughout, so
      // only its id is still the last one taken. A transaction's id stays
      // taken: its row lock (and maybe its journal entry) names it.
      if (tx == nullptr) --next_row_id_;
      return Error(st.Wrap("failed to write row to disk"));
    };
    return ChangeInSteps<uint64_t>(tx, undo, batch, prepare, publish, give_back);
  });
}

Result<std::vector<uint64_t>> Table::BatchInsert(std::span<const Row> rows, txn::Transaction* tx) {
  std::vector<Row> copies(rows.begin(), rows.end());
  return BatchInsertFilling(copies, tx);
}

Result<std::vector<uint64_t>> Table::BatchInsertFilling(std::span<Row> rows, txn::Transaction* tx) {
  using Ids = std::vector<uint64_t>;
  return RetryWhileBlocked<Ids>(tx, [&](std::optional<Blocked>* blocked) -> Result<Ids> {
    uint64_t first_id = 0;
    size_t placed = 0;  // rows[0, placed) have their keys in
    std::vector<txn::UndoLogEntry> undo;
    WriteBatch batch;
    auto prepare = [&]() -> Result<std::optional<Ids>> {
      RETURN_IF_ERROR(LiveLocked());
      first_id = next_row_id_;
      // What stops the batch is what would stop the rows inserted one by
      // one: the first row that cannot be filled, waits for another
      // transaction's key or repeats a key (in that order within a row).
      // Filling and the waits are judged row by row, the repeats an index
      // at a time over its sorted keys; nothing is entered before all of
      // it is judged.
      size_t end = rows.size();
      Status fill_failure;
      for (size_t i = 0; i < end; ++i) {
        if (Status st = FillRowLocked(rows[i]); !st.ok()) {
          fill_failure = std::move(st);
          end = i;
        }
      }
      std::optional<Blocked> first_blocked;
      for (size_t i = 0; i < end; ++i) {
        if ((first_blocked = BlockedByKeysLocked(tx, first_id + i, rows[i]))) {
          end = i;
          break;
        }
      }
      // Per index: its keys in key order (equal keys in row order, the order
      // their entries keep), the rows it leaves out, and the first row whose
      // key repeats one stored or one of an earlier row.
      struct IndexKeys {
        Index* index;
        std::vector<std::pair<std::string, size_t>> keys;
        int64_t left_out = 0;
      };
      std::vector<IndexKeys> per_index;
      per_index.reserve(indexes_.size());
      size_t first_repeat = end;
      const std::string* repeat_index = nullptr;
      for (const auto& [name, index] : indexes_) {
        IndexKeys& ik = per_index.emplace_back(IndexKeys{index.get(), {}, 0});
        ik.keys.reserve(end);
        for (size_t i = 0; i < end; ++i) {
          std::optional<std::string> key = index->KeyFor(rows[i]);
          if (key) {
            ik.keys.emplace_back(std::move(*key), i);
          } else if (index->LeavesOut(rows[i])) {
            ++ik.left_out;
          }
        }
        std::sort(ik.keys.begin(), ik.keys.end(), [](const auto& a, const auto& b) {
          const int c = a.first.compare(b.first);
          return c < 0 || (c == 0 && a.second < b.second);
        });
        if (!index->is_unique()) continue;
        size_t repeat = end;
        for (size_t k = 0; k < ik.keys.size(); ++k) {
          const bool same_as_before = k > 0 && ik.keys[k].first == ik.keys[k - 1].first;
          if (same_as_before || index->Search(ik.keys[k].first).has_value()) {
            repeat = std::min(repeat, ik.keys[k].second);
          }
        }
        // The first index (in order) that repeats at the earliest row names it.
        if (repeat < first_repeat) {
          first_repeat = repeat;
          repeat_index = &name;
        }
      }
      if (first_repeat < end) {
        next_row_id_ = first_id;
        return Error(ErrorKind::kDuplicateEntry,
                     fmt::format("duplicate entry for key {}", *repeat_index));
      }
      if (first_blocked) {
        *blocked = first_blocked;
        next_row_id_ = first_id;
        return Ids();
      }
      if (!fill_failure.ok()) {
        next_row_id_ = first_id;
        return Error(fill_failure);
      }
      for (IndexKeys& ik : per_index) {
        for (auto& [key, i] : ik.keys) ik.index->Insert(key, first_id + i);
        if (ik.left_out != 0) ik.index->CountLeftOut(ik.left_out);
      }
      placed = end;
      next_row_id_ = first_id + placed;
      if (placed == 0) return Ids();
      if (tx != nullptr) undo.reserve(placed);
      for (size_t i = 0; i < placed; ++i) {
        LockChangedLocked(tx, first_id + i, std::nullopt, nullptr, &rows[i]);
        if (tx != nullptr) {
          undo.push_back(MakeUndoLocked(txn::OpType::kInsert, first_id + i, std::nullopt));
        }
        batch.Put(first_id + i, rows[i]);
      }
      return std::nullopt;
    };
    auto publish = [&]() -> Result<Ids> {
      Ids ids;
      ids.reserve(placed);
      for (size_t i = 0; i < placed; ++i) {
        CacheLocked(first_id + i, rows[i]);
        ids.push_back(first_id + i);
      }
      if (tx != nullptr) txn::DefaultTransactionManager().AddUndoLogs(*tx, undo);
      return ids;
    };
    auto give_back = [&](Status st) -> Result<Ids> {
      for (size_t i = 0; i < placed; ++i) DeleteKeysLocked(first_id + i, rows[i]);
      // As Insert: a transaction's ids stay taken.
      if (tx == nullptr) next_row_id_ = first_id;
      return Error(st);
    };
    return ChangeInSteps<Ids>(tx, undo, batch, prepare, publish, give_back);
  });
}

}  // namespace brenvik::storage::memory
