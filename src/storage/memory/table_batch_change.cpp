/*
 * Changes or removes many rows in one go: the current rows are gathered by id, a caller's function
 * decides about each, and the outcome is collected in one WriteBatch. Updates and deletes alike
 * hand ChangeInSteps three lambdas: prepare decides, locks and fills the batch, publish refreshes
 * indexes or cache and records undo entries, and give_back turns a failed write into an error. The
 * lambdas share the local vectors of the function around them, so publish and give_back work from
 * what prepare left there. An update moves its index keys in prepare and must move them back on
 * failure, while a delete drops them only in publish.
 */
#include <algorithm>

#include <fmt/format.h>

#include "storage/memory/table.h"
#include "storage/memory/write_batch.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

// UPDATE and DELETE of a statement's rows as one batch: one lock period,
// one batch write, one undo entry per changed row.
namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

// The result is in ascending id order with one row per distinct id. It can be shorter than the
// input, so callers pair rows by row_id and not by position in row_ids.
Result<std::vector<RowWithID>> Table::CurrentRowsLocked(std::span<const uint64_t> row_ids) {
  // A row named twice must be changed once: ids 7, 3, 7 become 3, 7.
  std::vector<uint64_t> ids(row_ids.begin(), row_ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<RowWithID> rows;
  rows.reserve(ids.size());
  std::vector<uint64_t> uncached;
  for (uint64_t id : ids) {
    if (std::optional<Row> cached = cache_.Peek(id, layout_)) {
      rows.push_back({id, std::move(*cached)});
    } else {
      uncached.push_back(id);
    }
  }
  if (!uncached.empty()) {
    // One sequential pass over the data file; ids it lacks are gone.
    ASSIGN_OR_RETURN(std::vector<RowWithID> read, store_->ReadRows(uncached));
    for (RowWithID& r : read) rows.push_back(std::move(r));
    // Rows from the store were appended behind the cached ones: cached 2 and 9 plus read 5 stand
    // as 2, 9, 5 until sorted. When all were cached, the order of ids already holds.
    std::sort(rows.begin(), rows.end(),
              [](const RowWithID& a, const RowWithID& b) { return a.row_id < b.row_id; });
  }
  return rows;
}

// The three spans run parallel, one element per row. On a duplicate key the indexes are returned
// to the old keys before the error, so the caller has no index work to undo.
Status Table::SwapKeysLocked(std::span<const uint64_t> ids, std::span<const Row* const> old_rows,
                             std::span<const Row> new_rows) {
  // One index entry (or left-out count) of one row that changes.
  struct Move {
    // Borrowed from indexes_, which keeps the ownership.
    Index* index;
    uint64_t row_id;
    std::optional<std::string> from, to;  // no key: the row may be left out
    // True only where the matching key is absent and the index counts the row as left out. With no
    // key and a false flag, that side of the move does nothing.
    bool from_left_out, to_left_out;
  };
  std::vector<Move> moves;
  for (size_t i = 0; i < ids.size(); ++i) {
    for (const auto& [name, index] : indexes_) {
      Move m{index.get(), ids[i], index->KeyFor(*old_rows[i]), index->KeyFor(new_rows[i]), false,
             false};
      m.from_left_out = !m.from && index->LeavesOut(*old_rows[i]);
      m.to_left_out = !m.to && index->LeavesOut(new_rows[i]);
      // A key the row keeps stays in place, so no reader misses the row
      // under it meanwhile (claims run beside readers, ChangeInSteps).
      if (m.from == m.to && m.from_left_out == m.to_left_out) continue;
      moves.push_back(std::move(m));
    }
  }
  auto take_out = [](Index& index, uint64_t id, const std::optional<std::string>& key,
                     bool left_out) {
    if (key) {
      index.Delete(*key, id);
    } else if (left_out) {
      index.CountLeftOut(-1);
    }
  };
  auto put_in = [](Index& index, uint64_t id, const std::optional<std::string>& key,
                   bool left_out) {
    if (key) {
      index.Insert(*key, id);
    } else if (left_out) {
      index.CountLeftOut(1);
    }
  };
  // All old keys leave before any new one enters, so rows can trade unique values: with row 1
  // going from a to b and row 2 from b to a, moving one row at a time would report a duplicate.
  for (const Move& m : moves) take_out(*m.index, m.row_id, m.from, m.from_left_out);
  for (size_t k = 0; k < moves.size(); ++k) {
    const Move& m = moves[k];
    // A hit here is a key of an entry that does not move, or one put in by an earlier move of this
    // same batch, as when two rows are set to one value.
    if (m.to && m.index->is_unique() && m.index->Search(*m.to).has_value()) {
      // Only moves before k have their new entry in place. A failure at k = 2 takes out moves 0
      // and 1, then the old entries of all moves return.
      for (size_t j = 0; j < k; ++j) {
        take_out(*moves[j].index, moves[j].row_id, moves[j].to, moves[j].to_left_out);
      }
      // The old keys lived together before: they cannot repeat.
      for (const Move& back : moves) put_in(*back.index, back.row_id, back.from, back.from_left_out);
      return Error(ErrorKind::kDuplicateEntry,
                   fmt::format("duplicate entry for key {}", m.index->name()));
    }
    put_in(*m.index, m.row_id, m.to, m.to_left_out);
  }
  return Status::OK();
}

// The add flag matters only for a row not yet cached; a cached row is replaced either way, so no
// outdated copy stays behind.
void Table::RecacheLocked(uint64_t row_id, const Row& row, bool add) {
  if (cache_.Contains(row_id)) {
    // Replaced in place: a big statement neither evicts nor reorders.
    cache_.PutWithoutEviction(row_id, CompactRow::Encode(layout_, row));
  } else if (add) {
    CacheLocked(row_id, row);
  }
}

Result<uint64_t> Table::BatchUpdate(std::span<const uint64_t> row_ids, const BatchUpdateFn& fn,
                                    txn::Transaction* tx) {
  return FailAfterWait<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    return BatchUpdateInSteps(nullptr, row_ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchUpdate(const RowQuery& query, const BatchUpdateFn& fn,
                                    txn::Transaction* tx) {
  // The query itself is passed on, so each run of the lambda chooses its candidates anew and
  // starts with empty vectors.
  return RetryWhileBlocked<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    return BatchUpdateInSteps(&query, {}, fn, tx, blocked);
  });
}

// A result of 0 with blocked set means the attempt met a lock, not that no row matched. With a
// null query the given row_ids are used as they are.
Result<uint64_t> Table::BatchUpdateInSteps(const RowQuery* query,
                                           std::span<const uint64_t> row_ids,
                                           const BatchUpdateFn& fn, txn::Transaction* tx,
                                           std::optional<Blocked>* blocked) {
  std::vector<uint64_t> chosen;
  std::vector<RowWithID> current;
  std::vector<uint64_t> ids;
  // These point into current, which must therefore not be resized or reassigned once they are
  // filled.
  std::vector<const Row*> old_rows;
  std::vector<Row> new_rows;
  std::vector<txn::UndoLogEntry> undo;
  WriteBatch batch;
  auto prepare = [&]() -> Result<std::optional<uint64_t>> {
    RETURN_IF_ERROR(LiveLocked());
    if (query != nullptr) {
      ASSIGN_OR_RETURN(chosen, CandidatesLocked(*query, tx));
      // The span now views chosen, which is declared outside the lambda so that it outlives
      // prepare.
      row_ids = chosen;
    }
    // Every candidate another transaction holds is waited for, also one
    // that no longer exists (its delete may still be rolled back).
    if ((*blocked = BlockedByRowsLocked(tx, row_ids))) return uint64_t{0};
    ASSIGN_OR_RETURN(current, CurrentRowsLocked(row_ids));
    if (current.empty()) return uint64_t{0};
    // The function sees all rows at once and answers in the same order; an empty optional leaves
    // its row unchanged and uncounted.
    ASSIGN_OR_RETURN(std::vector<std::optional<Row>> updates, fn(current));
    if (updates.size() != current.size()) {
      return Error(ErrorKind::kInternal, "batch update: one decision per row expected");
    }
    for (size_t i = 0; i < current.size(); ++i) {
      if (!updates[i]) continue;
      // The update is laid over a copy of the row: {a: 1, b: 2} with the update {b: 5} gives {a:
      // 1, b: 5}.
      Row next = current[i].row;
      for (auto& [column, value] : *updates[i]) next.insert_or_assign(column, std::move(value));
      ids.push_back(current[i].row_id);
      old_rows.push_back(&current[i].row);
      new_rows.push_back(std::move(next));
    }
    if (ids.empty()) return uint64_t{0};
    // Checked for all rows before the first is locked, so a conflict on the last row leaves no new
    // row locks from this attempt.
    for (size_t i = 0; i < ids.size(); ++i) {
      if ((*blocked = BlockedByKeysLocked(tx, ids[i], new_rows[i]))) return uint64_t{0};
    }
    // Locked (old keys kept as ghost keys) before the keys change, as
    // Update does; a repeated key leaves the locks until the transaction
    // ends.
    for (size_t i = 0; i < ids.size(); ++i) {
      LockChangedLocked(tx, ids[i], *old_rows[i], old_rows[i], &new_rows[i]);
    }
    key_moves_.fetch_add(1);
    RETURN_IF_ERROR(SwapKeysLocked(ids, old_rows, new_rows));
    if (tx != nullptr) undo.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (tx != nullptr) undo.push_back(MakeUndoLocked(txn::OpType::kUpdate, ids[i], *old_rows[i]));
      batch.Put(ids[i], new_rows[i]);
    }
    // No value means there is something to write; the early returns above carry a finished count
    // of 0 instead.
    return std::nullopt;
  };
  auto publish = [&]() -> Result<uint64_t> {
    // Uncached rows are added only if the whole batch fits: with a capacity of 100, updating 80
    // rows may add them, while updating 250 refreshes just those already cached.
    const bool add = ids.size() <= cache_.capacity();
    for (size_t i = 0; i < ids.size(); ++i) RecacheLocked(ids[i], new_rows[i], add);
    if (tx != nullptr) txn::DefaultTransactionManager().AddUndoLogs(*tx, undo);
    return static_cast<uint64_t>(ids.size());
  };
  auto give_back = [&](Status st) -> Result<uint64_t> {
    // Back to the old keys, which the rows' locks kept as ghost keys.
    std::vector<const Row*> news;
    // The swap runs with the roles exchanged. It takes pointers for the side being left and values
    // for the side being entered, hence pointers to the new rows and copies of the old ones.
    for (const Row& r : new_rows) news.push_back(&r);
    std::vector<Row> olds;
    for (const Row* r : old_rows) olds.push_back(*r);
    (void)SwapKeysLocked(ids, news, olds);
    return Error(st.Wrap("failed to write updated row to disk"));
  };
  return ChangeInSteps<uint64_t>(tx, undo, batch, prepare, publish, give_back);
}

Result<uint64_t> Table::BatchDelete(std::span<const uint64_t> row_ids, const BatchDeleteFn& fn,
                                    txn::Transaction* tx) {
  return FailAfterWait<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    return BatchDeleteInSteps(nullptr, row_ids, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchDelete(const RowQuery& query, const BatchDeleteFn& fn,
                                    txn::Transaction* tx) {
  return RetryWhileBlocked<uint64_t>(tx, [&](std::optional<Blocked>* blocked) {
    return BatchDeleteInSteps(&query, {}, fn, tx, blocked);
  });
}

Result<uint64_t> Table::BatchDeleteInSteps(const RowQuery* query,
                                           std::span<const uint64_t> row_ids,
                                           const BatchDeleteFn& fn, txn::Transaction* tx,
                                           std::optional<Blocked>* blocked) {
  std::vector<uint64_t> chosen;
  std::vector<RowWithID> current;
  // Parallel to current, where any nonzero byte means delete. Both are kept unchanged for publish,
  // which walks them again.
  std::vector<uint8_t> remove;
  std::vector<txn::UndoLogEntry> undo;
  WriteBatch batch;
  auto prepare = [&]() -> Result<std::optional<uint64_t>> {
    RETURN_IF_ERROR(LiveLocked());
    if (query != nullptr) {
      ASSIGN_OR_RETURN(chosen, CandidatesLocked(*query, tx));
      row_ids = chosen;
    }
    if ((*blocked = BlockedByRowsLocked(tx, row_ids))) return uint64_t{0};
    ASSIGN_OR_RETURN(current, CurrentRowsLocked(row_ids));
    if (current.empty()) return uint64_t{0};
    // No key conflicts are checked after this, unlike in an update, because a delete brings in no
    // new key.
    ASSIGN_OR_RETURN(remove, fn(current));
    if (remove.size() != current.size()) {
      return Error(ErrorKind::kInternal, "batch delete: one decision per row expected");
    }
    for (size_t i = 0; i < current.size(); ++i) {
      if (remove[i] == 0) continue;
      batch.Delete(current[i].row_id);
      // Locked (keys kept as ghost keys) before the files change; the keys
      // and cache entries go once the rows have left the disk store, so
      // when that fails they all stay.
      LockChangedLocked(tx, current[i].row_id, current[i].row, &current[i].row, nullptr);
      if (tx != nullptr) {
        undo.push_back(MakeUndoLocked(txn::OpType::kDelete, current[i].row_id, current[i].row));
      }
    }
    if (batch.empty()) return uint64_t{0};
    return std::nullopt;
  };
  auto publish = [&]() -> Result<uint64_t> {
    for (size_t i = 0; i < current.size(); ++i) {
      if (remove[i] == 0) continue;
      // The keys are derived from the row's old contents, which is why current has to last until
      // here.
      DeleteKeysLocked(current[i].row_id, current[i].row);
      cache_.Erase(current[i].row_id);
    }
    if (tx != nullptr) txn::DefaultTransactionManager().AddUndoLogs(*tx, undo);
    // Ids in current are distinct and each chosen row put one delete in the batch, so its size is
    // the row count.
    return static_cast<uint64_t>(batch.size());
  };
  // Index keys and cache entries are untouched until publish, so only the error needs to be built.
  auto give_back = [&](Status st) -> Result<uint64_t> {
    return Error(st.Wrap("failed to delete row from disk"));
  };
  return ChangeInSteps<uint64_t>(tx, undo, batch, prepare, publish, give_back);
}

}  // namespace brenvik::storage::memory
