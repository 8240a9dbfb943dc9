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

namespace {

// The integer an auto-increment column was given, when it is one that fits.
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

}  // namespace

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
    // Takes the keys of the rows placed so far out again; `give_back`: and
    // the ids, which no one else has taken since.
    auto unplace = [&](bool give_back) {
      for (size_t i = 0; i < placed; ++i) DeleteKeysLocked(first_id + i, rows[i]);
      if (give_back) next_row_id_ = first_id;
    };
    auto prepare = [&]() -> Result<std::optional<Ids>> {
      RETURN_IF_ERROR(LiveLocked());
      first_id = next_row_id_;
      for (Row& row : rows) {
        Status st = FillRowLocked(row);
        if (st.ok() && (*blocked = BlockedByKeysLocked(tx, next_row_id_, row))) {
          unplace(true);
          return Ids();
        }
        if (st.ok()) st = InsertKeysLocked(next_row_id_, row);
        if (!st.ok()) {
          unplace(true);
          return Error(st);
        }
        ++next_row_id_;
        ++placed;
      }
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
      for (txn::UndoLogEntry& e : undo) AddUndoLocked(tx, std::move(e));
      return ids;
    };
    auto give_back = [&](Status st) -> Result<Ids> {
      // As Insert: a transaction's ids stay taken.
      unplace(tx == nullptr);
      return Error(st);
    };
    return ChangeInSteps<Ids>(tx, undo, batch, prepare, publish, give_back);
  });
}

}  // namespace brenvik::storage::memory
