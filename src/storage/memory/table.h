#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "platform/mutex.h"
#include "storage/memory/column.h"
#include "storage/memory/compact_row.h"
#include "storage/memory/disk_store.h"
#include "storage/memory/index.h"
#include "storage/memory/row.h"
#include "storage/memory/row_cache.h"
#include "storage/memory/columnar_block.h"
#include "storage/memory/row_locks.h"
#include "storage/memory/row_mutexes.h"
#include "storage/memory/write_batch.h"
#include "storage/persistence/persistence_manager.h"
#include "storage/txn/transaction.h"

namespace brenvik::storage::memory {

class AsideUnit;

// The value an auto-increment column was given, as the table's counter
// judges it when it fills a row: an integer that fits a signed 64-bit one;
// none for anything else (NULL, text, a value past INT64_MAX).
std::optional<int64_t> AutoIncrementValue(const Value& v);

// One table: its columns, a cache of recently used rows, its indexes, its
// row-id and auto-increment counters, its disk store (the durable rows) and
// its schema file (<data_dir>/<db>/tables/<table>.meta).
//
// Every row change reaches the disk store before it returns. The disk
// store's row index is the authority on which rows exist; every index holds,
// for every stored row that has a key for it, the entry from that key to the
// row id. Index keys are checked and entered before a row is written and
// taken out again when the write fails, so no durable row is ever outside
// its indexes. Row ids come from the counter and are not reused (except
// that a failed insert without a transaction gives its id back, and
// Truncate starts again at 1).
//
// The cache holds the stored rows that fit after the table is opened
// (every row without a cache budget; with one, those that fit in the
// budget, at least max_cache_rows) and then, without a budget, at most
// max(max_cache_rows, the rows loaded) rows; with a budget, as many as the
// budget allows and never fewer than max_cache_rows while the table has
// them. Rows read least recently leave first (RowCache, evicting by CLOCK). Point reads go through it under the shared
// lock; scans are served from it while it holds every stored row and from
// the disk store otherwise. Rows handed out are copies the caller may keep.
//
// Owned (shared) by its Storage; tasks that looked it up may keep using it
// after it is dropped, when every operation fails with kUnknownTable.
//
// Transactions: every change made with a transaction locks its rows for
// that transaction until it ends (RowLocks, which also explains what the
// readers of other transactions see). A change that meets a row (or a
// unique key) another transaction holds drops `mu_`, waits for that
// transaction in TransactionManager::WaitForLock and tries again from the
// start; it fails with the wait's kLockWaitTimeout or kLockDeadlock, with
// nothing changed. No wait is taken while `mu_` is held. Reads take the
// view of txn::CurrentReader(). Changes without a transaction (tx null)
// neither lock nor wait.
//
// Thread-safe. Readers (point reads, index lookups, scans) take `mu_`
// shared and run in parallel. A change with a transaction decides and
// claims its rows and keys under `mu_` shared plus `writers_mu_`
// exclusively (one change claims at a time; readers go on), lets go of
// both while it writes its files and then makes itself visible under `mu_`
// shared (exclusively when the files were not written), ChangeInSteps. A
// change without a transaction holds `mu_` exclusively throughout.
// Lock order: a row's own mutex (Update, Delete), then `change_gate_`
// (shared, a change with a transaction), then `mu_`, then `writers_mu_`
// (never held without `mu_`), then, inside them: the row locks' lock, the
// disk store's lock, the schema file's lock, an index tree's lock, a row
// cache shard's lock, `columnar_mu_`, a transaction's mutex, the undo
// journal's mutex. No wait for another transaction's row lock is taken
// while `mu_` or `writers_mu_` is held.
class Table {
 public:
  struct Options {
    std::string data_dir;  // the server's data directory
    // Indexes besides "PRIMARY" to build over the loaded rows (from the
    // schema file).
    std::vector<IndexDef> indexes;
    size_t max_cache_rows = RowCache::kDefaultCapacity;
    // The bytes every table's cache may hold together (shared), or null:
    // then the cache holds at most max_cache_rows rows. With a budget,
    // max_cache_rows is the rows the cache keeps however full the budget
    // is (RowCache).
    std::shared_ptr<CacheBudget> cache_budget;
    DiskStore::Options disk;
    // Whether an open loads the indexes from the index file (false: built
    // from the rows, as a check of the file's answers).
    bool load_index_file = true;
    // The rows StreamRowValues reads under one hold of the lock: few
    // enough that a change waits for the hold no longer than for a point
    // read or two (tests make it small to meet changes between chunks).
    size_t stream_chunk_rows = 1024;
  };

  // Called by the callback form of Update with the row's current version;
  // returns the column values to set, nullopt to leave the row unchanged,
  // or a failure that Update returns. It runs while the change claims its
  // row (the table's exclusive lock, or its shared lock and the writers'
  // mutex): it must not call back into this table.
  using UpdateFn = std::function<common::Result<std::optional<Row>>(const Row& current)>;

  // Opens the table `name` of database `db_name`: opens (recovering) its
  // disk store, builds "PRIMARY" over the columns flagged primary key and
  // the given indexes, loads every stored row into the cache and the
  // indexes, and sets the row-id counter past the largest stored id and the
  // auto-increment counter past the largest stored auto-increment value.
  // Fails for a name that cannot be a file name or when the table directory
  // cannot be made. A damaged disk store still opens (its operations then
  // fail); so does one with a record that does not read, which makes the
  // store damaged. Rows whose key repeats in a unique index are left out of
  // that index with a logged warning.
  static common::Result<std::shared_ptr<Table>> Open(std::string db_name, std::string name,
                                                     std::vector<Column> columns,
                                                     Options options);

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // ---- Schema and counters ----
  //
  // The name, columns and indexes are read from an immutable snapshot that
  // every change of them publishes under the exclusive lock, so these
  // readers take no lock of the table, only the snapshot pointer's own
  // shared lock while they copy it (a reader meeting a schema change in
  // progress sees the shape before it).

  std::string name() const EXCLUDES(mu_);
  const std::string& db_name() const { return db_name_; }
  std::vector<Column> GetColumns() const EXCLUDES(mu_);
  std::vector<Column> Columns() const { return GetColumns(); }
  // The same columns without a copy: the list of the snapshot read, which
  // a later schema change leaves as it was.
  std::shared_ptr<const std::vector<Column>> SharedColumns() const EXCLUDES(mu_);
  // The first column whose name equals `name` ignoring letter case.
  std::optional<Column> GetColumn(std::string_view name) const EXCLUDES(mu_);
  // The columns flagged primary key, in column order.
  std::vector<Column> GetPrimaryKey() const EXCLUDES(mu_);
  uint64_t NextRowID() const EXCLUDES(mu_);
  int64_t NextAutoIncrement() const EXCLUDES(mu_);
  // Raises the auto-increment counter to `value` when that is larger.
  void SetNextAutoIncrement(int64_t value) EXCLUDES(mu_);
  // Raises the row-id counter to `value` when that is larger.
  void SetNextRowID(uint64_t value) EXCLUDES(mu_);
  // Takes no lock (a query asks it before it reuses a plan, and must not
  // queue behind a change waiting for the table's lock).
  bool dropped() const { return dropped_.load(std::memory_order_acquire); }
  // OK, or why the table's files are damaged (every operation then fails
  // with that error, naming the table and the file).
  common::Status health() const EXCLUDES(mu_);
  size_t cached_rows() const EXCLUDES(mu_);
  // The number of rows open transactions hold locked (for tests).
  size_t locked_rows() const { return locks_->locked_rows(); }
  // How many transactions wait in the queue of `row_id` (for tests).
  size_t lock_waiters(uint64_t row_id) const { return locks_->waiters(row_id); }

  // ---- Row changes (tx may be null: no undo entry) ----
  //
  // When tx has a journal, the undo entries of a change are in the journal,
  // synced, before the change reaches the disk store (one append per call);
  // a journal failure fails the change with nothing written. Row ids of an
  // insert with a transaction whose write then fails are not given back: a
  // crash would otherwise let the journal's entry remove a later row with
  // that id, and the transaction keeps the id's row lock. A change with a
  // transaction whose write fails keeps the locks it took on its rows until
  // the transaction ends (its rows are as before).

  // Fills `row` in place (an absent auto-increment column takes the
  // counter's next value; a NOT NULL column that is absent or null takes its
  // default), checks and enters its index keys, writes it and caches it.
  // Returns its row id. Fails with kBadNull "column %s cannot be null",
  // kDuplicateEntry "duplicate entry for key %s" (nothing written, the id
  // given back), "failed to write row to disk: %w" (keys taken out again,
  // the id given back when there is no transaction) or kOutOfRange when the auto-increment counter is
  // exhausted. Auto-increment values taken stay taken.
  common::Result<uint64_t> Insert(Row& row, txn::Transaction* tx) EXCLUDES(mu_);
  // Inserts copies of `rows` (filled as Insert does) all or nothing, with
  // one batch write; returns their ids in order. On any failure no row of
  // the batch is stored, cached or indexed and the row-id counter is as
  // before (after a write failure with a transaction: past the batch's ids,
  // as Insert); a write failure is the disk store's error unwrapped.
  common::Result<std::vector<uint64_t>> BatchInsert(std::span<const Row> rows,
                                                    txn::Transaction* tx) EXCLUDES(mu_);
  // BatchInsert without the copies: fills `rows` themselves (so a bulk
  // INSERT copies none of its rows). After a wait for another
  // transaction's key the batch is tried again with the values the first
  // try generated (the counter is past them already); after a failure the
  // rows may hold generated values and defaults.
  common::Result<std::vector<uint64_t>> BatchInsertFilling(std::span<Row> rows,
                                                           txn::Transaction* tx) EXCLUDES(mu_);
  // Sets the columns of `updates` over row `row_id` (a null value sets
  // null; an absent column is added). False when there is no such row.
  // Fails with "duplicate entry for key %s" or "failed to write updated row
  // to disk: %w", leaving the row, its cache entry and its keys as before.
  common::Result<bool> Update(uint64_t row_id, const Row& updates, txn::Transaction* tx)
      EXCLUDES(mu_);
  // The same, with the new values computed by `fn` from the current row,
  // under the row's mutex and the lock the change claims under (the
  // table's exclusive lock, or the writers' mutex), so a concurrent change
  // cannot slip in between the read and the write. False when there
  // is no such row or fn returns nullopt.
  common::Result<bool> Update(uint64_t row_id, const UpdateFn& fn, txn::Transaction* tx)
      EXCLUDES(mu_);
  // Removes row `row_id`; false when there is no such row. Fails with
  // "failed to delete row from disk: %w", leaving the row stored, cached
  // and indexed.
  common::Result<bool> Delete(uint64_t row_id, txn::Transaction* tx) EXCLUDES(mu_);
  // Empties the table: rows, cache and index entries go, the index
  // definitions stay, both counters start again at 1. No undo entry. When
  // the disk store cannot be emptied its error is returned and the table is
  // unchanged if the store still holds its rows.
  common::Status Truncate() EXCLUDES(mu_);
  // Whether the table's disk store has any file (see DiskStore::HasFiles).
  bool HasStoredFiles() const EXCLUDES(mu_);
  // Drops the table: removes its schema file first (so a crash part way
  // cannot bring the table back), then its disk store's files, and marks it
  // dropped. Fails only when the schema file cannot be removed (the table is
  // then left as it was).
  common::Status DeleteTable() EXCLUDES(mu_);

  // Marks the table dropped without touching its files: every operation
  // then fails with kUnknownTable. DROP DATABASE marks each table this way
  // (waiting for the change in progress) before it moves the files away, so
  // no write after that point is acknowledged; when the move fails it marks
  // them live again (`dropped` false).
  void MarkDropped(bool dropped) EXCLUDES(mu_);

  // ---- Batch changes: one statement's rows in one lock period ----
  //
  // BatchUpdate and BatchDelete read the current version of each of
  // `row_ids` that the table still holds (ascending id order) while they
  // claim their rows (ChangeInSteps: the writers' mutex, or without a
  // transaction the table's exclusive lock), hand them to `fn`, which
  // decides for each row there (so no concurrent change slips in between
  // the decision and the write), and apply every change with one batch
  // write. All or nothing: when `fn` fails, a key repeats or the write
  // fails, no row changes (cache, indexes and files as before) and the
  // error is returned. Index keys are checked as a set: old keys of every
  // changed row leave before new ones enter, so rows may trade key values.
  // On success one undo entry per changed row goes to `tx` (when not null).
  // `fn` runs under those locks: it must not call back into this table (it
  // may run worker threads that only evaluate).

  // For each current row, the columns to set over it, or nullopt to leave
  // it unchanged; exactly one entry per row given.
  using BatchUpdateFn = std::function<common::Result<std::vector<std::optional<Row>>>(
      std::span<const RowWithID> current)>;
  // For each current row, nonzero to remove it; one entry per row given.
  using BatchDeleteFn =
      std::function<common::Result<std::vector<uint8_t>>(std::span<const RowWithID> current)>;

  // Returns the number of rows changed. Fails with "duplicate entry for key
  // %s", "failed to write updated row to disk: %w" or the error of `fn`;
  // with kRowsChangedWhileWaiting, changing nothing, after waiting for a
  // row another transaction held (choose the rows again and retry).
  common::Result<uint64_t> BatchUpdate(std::span<const uint64_t> row_ids, const BatchUpdateFn& fn,
                                       txn::Transaction* tx) EXCLUDES(mu_);
  // Returns the number of rows removed. Fails with "failed to delete row
  // from disk: %w" or the error of `fn`; kRowsChangedWhileWaiting as
  // BatchUpdate.
  common::Result<uint64_t> BatchDelete(std::span<const uint64_t> row_ids, const BatchDeleteFn& fn,
                                       txn::Transaction* tx) EXCLUDES(mu_);

  // ---- Reads ----

  // The row `row_id` (a copy), marking it as read; nullopt when
  // the table holds no such row. A damaged record fails the read and makes
  // the table damaged.
  common::Result<std::optional<Row>> ScanByRowID(uint64_t row_id) EXCLUDES(mu_);
  // Calls fn with the undo-journal append that each change of a
  // transaction in the table's data file names (DiskStore), oldest first.
  // For start-up, which checks that the journal still holds those it must.
  common::Status ForEachJournaledBatch(const std::function<void(const JournalRef&)>& fn) const
      EXCLUDES(mu_);
  common::Result<std::optional<Row>> GetRowByRowID(uint64_t row_id) { return ScanByRowID(row_id); }
  // ScanByRowID of each of `row_ids` under one hold of the table's lock: the
  // rows there are, in the order asked, without the ids of missing rows.
  common::Result<std::vector<RowWithID>> ScanByRowIDs(std::span<const uint64_t> row_ids)
      EXCLUDES(mu_);
  // The same rows, each as the cells `columns` name, by position: values[i]
  // is the cell named columns[i], null when the row has none (an empty
  // name asks for no cell and reads as null). A cached row is decoded
  // straight into place, only the cells asked for, without a map of names;
  // the others are found by name, with the same answer.
  common::Result<std::vector<RowValues>> ScanValuesByRowIDs(std::span<const uint64_t> row_ids,
                                                            std::span<const std::string> columns)
      EXCLUDES(mu_);
  // The same rows into the first elements of `out` (grown as needed, never
  // shrunk), reusing the room their cells hold; returns how many were
  // read. Elements past that are left as they are.
  common::Result<size_t> ScanValuesByRowIDsInto(std::span<const uint64_t> row_ids,
                                                std::span<const std::string> columns,
                                                std::vector<RowValues>& out) EXCLUDES(mu_);
  // Every stored row, in no particular order. Fails when the disk store is
  // damaged; a damaged record fails the scan and makes the table damaged.
  common::Result<std::vector<Row>> Scan() const EXCLUDES(mu_);
  common::Result<std::vector<RowWithID>> ScanWithIDs() const EXCLUDES(mu_);
  // Calls fn(RowWithID&&) for every stored row (as ScanWithIDs, without
  // building the whole list); stops early when fn returns false. Runs under
  // the shared lock: fn must not call back into this table.
  common::Status ForEachRow(const std::function<bool(RowWithID&&)>& fn) const EXCLUDES(mu_);
  // The same rows, each as its cells by position: values[i] is the cell
  // named columns[i] (null when the row has none). While `columns` are the
  // table's column names in order (as GetColumns gives them), cached rows
  // are decoded straight into place, without a map of names; otherwise the
  // cells are found by name, with the same answer.
  using ValuesFn = std::function<bool(uint64_t row_id, std::vector<Value>&& values)>;
  common::Status ForEachRowValues(std::span<const std::string> columns, const ValuesFn& fn) const
      EXCLUDES(mu_);
  // The first rows by an order over some of their cells (a top-N): what
  // ForEachTopRowValues keeps and how it compares.
  struct TopOrder {
    // How many rows are wanted (at least one).
    size_t keep = 1;
    // The cells compared, as positions in the `columns` read; each names a
    // column once.
    std::vector<size_t> keys;
    // Compares two rows' key cells (given in the order of `keys`): negative
    // when `a` comes first, positive when `b` does, 0 for a tie, which the
    // lower row id wins. Called from several threads at once.
    std::function<int(std::span<const Value> a, std::span<const Value> b)> compare;
    // When set, only the rows it keeps are candidates (a WHERE): it is
    // given a row's cells by position in `columns`, those `filter_columns`
    // and `keys` name decoded (the others null), and answers true to keep
    // the row. Its failure makes the pass give up (the caller's own read
    // then meets it in row order). Called from several threads at once.
    std::vector<size_t> filter_columns;
    std::function<common::Result<bool>(std::span<const Value> cells)> filter;
    // Whether to give up (the statement is stopped); called now and then
    // from several threads at once.
    std::function<bool()> stopped;
    // The bytes the key cells held on the way may take together; past them
    // the pass gives up and answers false.
    size_t max_bytes = 0;
  };
  // The `order.keep` first rows of those ForEachRowValues reads, by
  // `order.compare` and then by row id, handed to fn as ForEachRowValues
  // hands them (the cells `columns` name) in ascending row-id order: fn
  // gets exactly the rows a full pass in row-id order would leave in a
  // bounded sort that keeps the earlier row of a tie. While every stored
  // row is cached and no transaction holds rows of the table, the rows'
  // keys are compared on several threads, without the rows put in row-id
  // order first. Answers false, calling fn for none, when it cannot serve
  // (rows not cached, held by a transaction, a cell outside the layout, a
  // key asked for twice, `stopped`, `max_bytes` or a failed `filter`): the
  // caller then reads the rows with ForEachRowValues. Holds the shared lock
  // while it reads, as ForEachRowValues does, and not while fn runs.
  common::Result<bool> ForEachTopRowValues(std::span<const std::string> columns,
                                           const TopOrder& order, const ValuesFn& fn) const
      EXCLUDES(mu_);
  // How many threads a pass over `rows` cached rows is cut into: one per
  // 65,536 rows, at most 4 and at most the processors.
  static size_t CachePassParts(size_t rows);
  // The rows ForEachRowValues reads, as this reader saw them when the call
  // began, in ascending row-id order; stops early when fn returns false.
  // The rows are read a chunk at a time under the shared lock and fn runs
  // with no lock of the table held, so a caller whose fn waits (a result
  // going to a client that reads slowly) holds up no change of the table,
  // and fn may call back into it. The set read stays the one of the start:
  // a change that claims a row the scan has not reached keeps for the scan
  // the version it would have read (KeepForScansLocked), and rows inserted
  // since are not read. Fails as ForEachRowValues, and with kUnknownTable
  // when the table is dropped part way.
  common::Status StreamRowValues(std::span<const std::string> columns, const ValuesFn& fn) const
      EXCLUDES(mu_, scans_mu_);
  // The number of stored rows.
  common::Result<uint64_t> RowCount() const EXCLUDES(mu_);
  // The number of rows the disk store holds, other transactions'
  // uncommitted inserts and deletes counted as done: a planner's estimate,
  // without the look at every locked row that RowCount takes.
  common::Result<uint64_t> EstimatedRowCount() const EXCLUDES(mu_);

  // ---- Columnar copy (table_columnar.cpp) ----

  // A column-wise copy of every stored row (ColumnarBlock), for aggregates
  // over the whole table. Built in one pass over the rows at the first call
  // after a row change and kept until the next one: every change (insert,
  // update, delete, truncate, schema change, undo) drops it and none
  // rebuilds it. A caller may keep using a block the table dropped. Runs
  // under the shared lock. Null while open transactions hold rows of the
  // table (each session then reads the rows as it sees them). Fails when the
  // rows cannot be read.
  common::Result<std::shared_ptr<const ColumnarBlock>> ColumnarCopy() const EXCLUDES(mu_);
  // The same, holding at least the columns named `columns` (exact names;
  // others the table lacks are left out) and the row count: a pass over
  // the rows reads only the columns the kept copy lacks, and none at all
  // when it has them (or none are asked for, as for COUNT(*)). So an
  // aggregate keeps in memory only the columns it reads.
  common::Result<std::shared_ptr<const ColumnarBlock>> ColumnarCopy(
      std::span<const std::string> columns) const EXCLUDES(mu_);
  // As ColumnarCopy(columns), building a copy only for rows asked for
  // once before and unchanged since: the first ask after a change answers
  // the kept copy when it has the columns, else null (the caller reads the
  // rows; one pass over them costs less than building a copy), and the
  // next one builds the copy the later ones share. So rows that change
  // between aggregates never pay for a copy.
  common::Result<std::shared_ptr<const ColumnarBlock>> ColumnarCopyOnReuse(
      std::span<const std::string> columns) const EXCLUDES(mu_);

  // ---- Indexes ----

  // An index whose first column is exactly `column_name` and that keys
  // whole values (no prefix length), or null.
  std::shared_ptr<const Index> GetIndex(std::string_view column_name) const EXCLUDES(mu_);
  // The index named `name` (exactly), or null.
  std::shared_ptr<const Index> GetIndexByName(std::string_view name) const EXCLUDES(mu_);
  // The definitions of every index, "PRIMARY" included, by name.
  std::vector<IndexDef> GetIndexDefs() const EXCLUDES(mu_);
  // The rows whose key in index `index_name` equals `values` (one per
  // index column, in key order; fewer: the rows whose leading key columns
  // equal them), earliest-entered first, in O(log n + their number). None
  // for a null value or more values than key columns. kNotFound when there
  // is no such index. The current versions, uncommitted ones included: a
  // helper of writers (REPLACE), which then lock the rows they change.
  common::Result<std::vector<RowWithID>> LookupByKey(std::string_view index_name,
                                                     std::span<const Value> values)
      EXCLUDES(mu_);
  // Builds an index over the stored rows and keeps its definition in the
  // schema file. Fails with "index %s already exists", "duplicate entry for
  // key %s" (a unique index over repeated values; nothing kept) or "failed
  // to persist table structure: %w" (the index is dropped again).
  common::Status CreateIndex(const IndexDef& def) EXCLUDES(mu_);
  // Removes the index (and its definition from the schema file). "index %s
  // not found" when there is none.
  common::Status DropIndex(std::string_view name) EXCLUDES(mu_);

  // ---- Ordered lookups (table_range.cpp) ----

  // One end of a range over an index's first column.
  struct KeyBound {
    Value value;  // null: the range holds nothing
    bool inclusive = true;
  };
  // The ids of the rows whose first key column in index `index_name` lies
  // within the bounds (an absent bound leaves that end open), in key order,
  // each once. The bounds must be of the column's kind (numbers for a
  // column whose KeyOrder is kNumber, texts otherwise); a kNumber range
  // without a lower or upper bound holds only numbers. The ids are a
  // superset of the matching rows (a bound beyond 2^53 widens to the
  // numbers of its nearest double), so callers still test each row. Runs
  // under the shared lock in O(log n + the entries visited). kNotFound when
  // there is no such index. For the current reader: rows other
  // transactions inserted are left out, and the rows whose committed key
  // another transaction changed and that key lies in the range follow the
  // others (RowLocks).
  // Moves whenever a row found through an index may since hold other keys:
  // a change moved an existing row's keys, or a transaction's locks and
  // ghost keys ended. A caller that trusts an index lookup to match its
  // condition samples it before the lookup; when it has moved by the time
  // the rows are read, it checks them again (ForEachRowOf).
  uint64_t KeyStamp() const { return key_moves_.load() + locks_->releases(); }
  common::Result<std::vector<uint64_t>> LookupRange(std::string_view index_name,
                                                    const std::optional<KeyBound>& lower,
                                                    const std::optional<KeyBound>& upper) const
      EXCLUDES(mu_);
  // The ids of the rows whose leading key columns in index `index_name`
  // equal `values` (1 to the number of key columns; all: an equality
  // lookup), in key order. None when a value is null. Shared lock,
  // O(log n + their number); kNotFound when there is no such index. For
  // the current reader as LookupRange.
  common::Result<std::vector<uint64_t>> LookupPrefix(std::string_view index_name,
                                                     std::span<const Value> values) const
      EXCLUDES(mu_);
  // LookupPrefix for each of `keys` (each as LookupPrefix takes its
  // values), then ScanByRowIDs of the ids found, ascending and each once,
  // all under one hold of the shared lock: the rows an equality read needs.
  common::Result<std::vector<RowWithID>> ReadByPrefixes(std::string_view index_name,
                                                        std::span<const std::vector<Value>> keys)
      EXCLUDES(mu_);
  // ReadByPrefixes with each row as ScanValuesByRowIDs gives it. Every row
  // is flagged committed_copy (check it again) when a ghost key found rows
  // or a change moved index keys while the read ran (RowValues).
  common::Result<std::vector<RowValues>> ReadValuesByPrefixes(
      std::string_view index_name, std::span<const std::vector<Value>> keys,
      std::span<const std::string> columns) EXCLUDES(mu_);

  // ---- Batch changes over rows chosen with the change ----

  // Which rows a batch change considers: those whose leading key columns in
  // index `index_name` equal one of `keys` (each as LookupPrefix takes its
  // values), or, with `range`, whose first key column lies within the
  // bounds (as LookupRange), or every row when `index_name` is empty. A
  // superset of the rows to change: `fn` still decides on each.
  struct RowQuery {
    std::string index_name;
    std::vector<std::vector<Value>> keys;
    bool range = false;
    std::optional<KeyBound> lower, upper;
  };
  // As the BatchUpdate and BatchDelete above, with the rows chosen by
  // `query` under the same locks as the change, so no other
  // transaction's commit slips in between the choice and the change. The
  // candidates are the rows tx sees plus every row another transaction
  // holds locked there (its uncommitted inserts, the rows whose committed
  // key it changed or that it deleted): the change waits for that
  // transaction, then chooses its rows again, so it changes what the
  // committed state then holds (a row another transaction deleted and
  // inserted again is found under its new row id). Fails as those, and
  // with kNotFound when there is no such index; never with
  // kRowsChangedWhileWaiting.
  common::Result<uint64_t> BatchUpdate(const RowQuery& query, const BatchUpdateFn& fn,
                                       txn::Transaction* tx) EXCLUDES(mu_);
  common::Result<uint64_t> BatchDelete(const RowQuery& query, const BatchDeleteFn& fn,
                                       txn::Transaction* tx) EXCLUDES(mu_);

  // ---- Files ----

  // Writes the schema file: columns, counters, index definitions.
  common::Status Save() const EXCLUDES(mu_);
  // Writes the schema file only when the auto-increment counter differs
  // from the one it was last written (or found at open) with; OK without
  // writing otherwise.
  common::Status SaveIfChanged() const EXCLUDES(mu_);
  // The counters the schema file was found with at open.
  void NoteSavedCounters(uint64_t next_row_id, int64_t next_auto_inc) EXCLUDES(mu_);
  // Checkpoints the disk store's row index (clean shutdown).
  common::Status Checkpoint() const EXCLUDES(mu_);

  // ---- The index file (table_index_file.cpp) ----
  //
  // <table>.keys (index_file.h) holds every index's entries over the row
  // versions it names, so an open loads the indexes instead of decoding
  // every row: it keeps the entries of rows still at the versions named,
  // reads the other rows, and walks only the records after the covered
  // length for the auto-increment counter. A file that does not decode,
  // covers another data file or other index definitions is logged,
  // removed and the indexes are built from the rows. The file is written
  // without the table's locks: the row versions are noted under the disk
  // store's shared lock for a moment, and the keys come from the previous
  // file's entries of the rows unchanged since and from the records of the
  // others, read at the offsets noted. No commit writes it.

  enum class IndexFileWrite {
    // Whenever the data file holds records the file does not cover (the
    // clean stop).
    kIfChanged,
    // Only once those records pass kIndexFileTailBytes and half the bytes
    // covered (the background pass: a big table's file is not rewritten
    // for every small change).
    kIfTailLarge,
  };
  static constexpr uint64_t kIndexFileTailBytes = 32ull << 20;
  // Writes the index file when `when` says so. Fails with kLockWaitTimeout
  // when the data file was rewritten meanwhile (nothing written), with a
  // damaged record's error, or when the file cannot be written; with
  // kLockWaitTimeout too once `cancel` (when given) is set or a change of
  // the table's structure or files waits.
  // `min_tail` stands for kIndexFileTailBytes.
  common::Status WriteIndexFile(IndexFileWrite when, const std::atomic<bool>* cancel = nullptr,
                                uint64_t min_tail = kIndexFileTailBytes) const EXCLUDES(mu_);
  // Whether the last open loaded the indexes from the index file (for tests).
  bool indexes_loaded_from_file() const { return loaded_from_file_.load(); }

  // ---- Compaction (compaction.cpp) ----

  // Rewrites the data file with the live rows only (DiskStore, "Compaction").
  // The rows are copied while readers and writers go on; before the switch
  // the changes of transactions holding no rows of the table wait until
  // those holding some have committed or rolled back (at most
  // `options.drain_wait` per try), and the switch then holds off changes
  // (not readers) for the checkpoint and blocks the disk store's readers
  // only for the last rows' copy and the renames. Keeps the table's files from
  // being emptied, removed or renamed meanwhile; a schema change,
  // truncation, rename or drop that asks for them stops the copy. Fails
  // with kLockWaitTimeout when it could not switch before
  // `options.give_up_after` (the table is then as before).
  common::Status Compact(const CompactOptions& options) EXCLUDES(mu_, writers_mu_, change_gate_);
  // Compact when `policy` finds the table worth it; whether it compacted.
  common::Result<bool> CompactIfWorth(const CompactionPolicy& policy,
                                      const CompactOptions& options)
      EXCLUDES(mu_, writers_mu_, change_gate_);
  // The disk store's space use and compactions made (for tests and status).
  DiskStore::SpaceUse SpaceUse() const EXCLUDES(mu_);
  uint64_t Compactions() const EXCLUDES(mu_);

  // ---- Undo replay (Storage::RollbackUndoLog) ----

  // Undoes `entries` (all of this table, newest first) in memory and then
  // on disk with one batch write. An entry whose row would repeat a unique
  // key is skipped; the skipped entries and a failed write are reported
  // together in the returned error (the replay goes on past each one).
  common::Status ApplyUndo(std::span<const txn::UndoLogEntry* const> entries) EXCLUDES(mu_);

  // ---- Redo replay (start-up recovery from the binary log's row images) ----

  // One change of a committed transaction: the row's new version, or none
  // for a delete.
  struct RedoRow {
    uint64_t row_id = 0;
    std::optional<Row> row;
  };
  // Applies `changes` (in the order they were made) in memory and then on
  // disk with one synced batch write: put each image by its row id, remove
  // each deleted row. The row-id and auto-increment counters pass every
  // image. A change whose row would repeat a unique key is skipped and
  // reported, as ApplyUndo does.
  common::Status ApplyRedo(std::span<const RedoRow> changes) EXCLUDES(mu_);
  // Whether the data file holds bytes [at, end) as one whole append
  // (DiskStore::HoldsAppend).
  common::Result<bool> HoldsAppend(uint64_t at, uint64_t end) const EXCLUDES(mu_);
  // The data file's damaged tail found at open (DiskStore::damaged_tail).
  std::optional<DiskStore::DamagedTail> damaged_tail() const EXCLUDES(mu_);
  // Cuts the damaged tail off and loads the rows recovered before it
  // (DiskStore::RepairTail); the caller then writes every committed change
  // from there on again.
  common::Status RepairTail() EXCLUDES(mu_);
  // Reads every record of the table's data file (CHECK TABLE); a damaged
  // one makes the table damaged and is returned.
  common::Status CheckRecords() const EXCLUDES(mu_);

  // ---- Schema changes (table_schema_change.cpp, storage_rename.cpp) ----

  // Converts a value moved into `column` (MODIFY, CHANGE) to the column's
  // type; `row` counts the rows from 1 for messages. A failure ends the
  // change with nothing changed.
  using ConvertFn = std::function<common::Result<Value>(const Column& column, const Value& v,
                                                         uint64_t row)>;
  // The table's shape after a schema change.
  struct SchemaChange {
    std::vector<Column> columns;  // in order; at least one
    // Parallel to `columns`: the current column whose values it takes, or
    // empty for a new column, whose value in every row is `fills[i]`.
    std::vector<std::string> sources;
    std::vector<Value> fills;
    // The indexes besides "PRIMARY"; "PRIMARY" is built over the columns
    // flagged primary key.
    std::vector<IndexDef> indexes;
    ConvertFn convert;  // may be empty: values move unchanged
  };
  // Rebuilds every row in the new shape (cells of columns no longer there
  // are gone, a renamed column's values move to the new name), checks that
  // each NOT NULL column has a value (an auto-increment column takes the
  // counter's next value), builds every index over the new rows, then writes
  // the changed rows with one batch write and the schema file. Fails, with
  // nothing changed, with kInvalidUseOfNull "Invalid use of NULL value",
  // kDuplicateEntry "Duplicate entry '%s' for key '%s'", the converter's
  // error, or the write's. A crash between the batch write and the schema
  // file leaves the rows in the new shape under the old schema.
  common::Status ChangeSchema(const SchemaChange& change) EXCLUDES(mu_);
  // The same for a change the binary log's write decides (ALTER TABLE,
  // storage_aside.cpp): the old files wait in `unit`. When rows change, a
  // new table opened with `options` takes the table's place with every row
  // written in the new shape into new files (`replacement`; this one is
  // marked dropped and stays as it was, for a put back). When no row
  // changes (the indexes alone, or column definitions every row meets
  // already), this table changes in place with its old schema file
  // set aside, and `restore`, run after the unit's put back, gives it its
  // old columns, indexes and counter again. With `new_files` the rows go
  // into new files whatever changes (a rename follows, which moves the
  // files the table then has; a put back drops them at their new name).
  // Fails as ChangeSchema, with nothing changed but files that the unit's
  // put back returns.
  struct AsideChange {
    std::shared_ptr<Table> replacement;
    std::function<void()> restore;
  };
  common::Result<AsideChange> ChangeSchemaAside(const SchemaChange& change, AsideUnit& unit,
                                                Options options, bool new_files) EXCLUDES(mu_);

  // Renames the table's files to `new_name` in the same database
  // (docs/formats/table-files.md, "Rename"): an intent file first, then
  // the data files, the schema file last. Returns the table under its new
  // name, sharing this one's indexes and counters; this one is marked
  // dropped. On failure the files are moved back where possible and this
  // table stays as it was. `options` are those the new table opens with.
  common::Result<std::shared_ptr<Table>> MoveTo(std::string new_name, Options options)
      EXCLUDES(mu_);

  // Moves every file of the table into `unit` (a DROP or TRUNCATE waiting
  // for its binary-log write, storage_aside.cpp) once the change in
  // progress ended, and marks the table dropped; its rows, cache, indexes
  // and counters stay in memory, so MarkDropped(false) after the files are
  // back makes it what it was. On failure nothing moved and the table
  // stays as it was.
  common::Status SetAside(AsideUnit& unit) EXCLUDES(mu_);
  // A new empty table of this one's name, columns and indexes, both
  // counters at 1, its schema file written (what a TRUNCATE leaves),
  // opened with `options`.
  common::Result<std::shared_ptr<Table>> EmptyCopy(Options options) const EXCLUDES(mu_);

 private:
  struct OpenKey {
    explicit OpenKey() = default;
  };
  // A change that met another transaction's row lock: whom to wait for.
  struct Blocked {
    txn::TransactionID owner = 0;
    uint64_t row_id = 0;
    // A key `owner` keeps as a ghost key: `row_id` is the writer's own row,
    // not one `owner` holds, and there is no queue to wait in.
    bool ghost = false;
  };

 public:
  // Only Open can make the key, so only Open makes tables.
  Table(OpenKey key, std::string db_name, std::string name, std::vector<Column> columns,
        Options options, std::unique_ptr<DiskStore> store);

 private:
  // What a schema change will make, computed and checked with nothing
  // changed yet (table_schema_change.cpp).
  struct PlannedSchema {
    bool all_cached = false;
    bool same_rows = false;
    int64_t next_auto_inc = 0;
    std::vector<RowWithID> old_rows;  // of the rows that change, ascending
    std::vector<Row> new_rows;        // parallel to old_rows
    std::vector<std::shared_ptr<Index>> indexes;
  };
  common::Result<PlannedSchema> PlanSchemaLocked(const SchemaChange& change) const
      REQUIRES(mu_);

  // Loading (table.cpp).
  void AddIndexLocked(std::string name, IndexType type, std::vector<std::string> columns,
                      std::vector<bool> descending, std::vector<uint32_t> prefix_lengths)
      REQUIRES(mu_);
  void LoadRowsLocked() REQUIRES(mu_);
  // Fills `indexes` (empty) and the counters from the index file; false
  // (logged when there was a file) when the caller must build them from
  // the rows.
  bool LoadIndexFileLocked(const std::vector<Index*>& indexes,
                           const std::string& auto_inc_column) REQUIRES(mu_);
  // Calls fn with the stored rows of `ids` (ascending), a chunk at a time;
  // false when a chunk does not read (the store is then damaged).
  bool ForEachLoadedChunkLocked(const std::vector<uint64_t>& ids,
                                const std::function<void(const std::vector<RowWithID>&)>& fn)
      REQUIRES(mu_);
  // Moves the auto-increment counter past the integer `row` holds in
  // `auto_inc_column` (none: unchanged), so no value is handed out twice.
  void PassAutoIncLocked(const Row& row, const std::string& auto_inc_column) REQUIRES(mu_);
  common::Status SaveLocked() const REQUIRES_SHARED(mu_);
  common::Status LiveLocked() const REQUIRES_SHARED(mu_);
  // The index of that name of a live table, or kNotFound.
  common::Result<const Index*> LiveIndexLocked(std::string_view index_name) const
      REQUIRES_SHARED(mu_);

  // Inserting (table_insert.cpp).
  // Claiming (ChangeInSteps): under `mu_` exclusively, or shared with
  // `writers_mu_` exclusively; so are LockChangedLocked, InsertKeysLocked,
  // CandidatesLocked, CurrentRowsLocked and SwapKeysLocked.
  common::Status FillRowLocked(Row& row) REQUIRES_SHARED(mu_);
  void AddUndoLocked(txn::Transaction* tx, txn::OpType op, uint64_t row_id,
                     std::optional<Row> old_row) REQUIRES_SHARED(mu_);
  // Undo entries of a transaction with a journal are made before the
  // change and appended to the journal before the change is written
  // (WriteFiles: unsynced, and synced by a commit only when another
  // transaction's undo needs it, UndoJournal::CommitSync; a failure fails
  // the change before anything is written), then to the transaction once
  // the write succeeded (AddUndoLocked).
  static bool Journaled(const txn::Transaction* tx) {
    return tx != nullptr && tx->journal() != nullptr;
  }
  txn::UndoLogEntry MakeUndoLocked(txn::OpType op, uint64_t row_id,
                                   std::optional<Row> old_row) const REQUIRES_SHARED(mu_);
  void AddUndoLocked(txn::Transaction* tx, txn::UndoLogEntry entry) REQUIRES_SHARED(mu_);

  // A row change runs in three steps. The first (`prepare`) decides it and
  // claims what it needs: its row ids, its new index keys and, for a
  // transaction, its rows' locks (so no other change of those rows or keys
  // can start, and readers of other transactions see the committed
  // versions). The second writes the files: the undo entries to the
  // journal, then the rows to the disk store, in that order. The third
  // makes the change visible (`publish`: the cache, the keys a removed row
  // leaves, the transaction's undo entries) or, when the files were not
  // written, gives the claimed keys back (`give_back`).
  //
  // With a transaction, `prepare` runs under the SHARED lock and
  // `writers_mu_` held exclusively, so readers go on while a change claims:
  // one change claims at a time, and what it touches guards itself (RowLocks,
  // index trees, RowCache shards, the disk store, the atomic counters) or is
  // changed only under the exclusive lock (columns, layout, the index map).
  // A reader may meet a claim half made, so the claims come in an order in
  // which every step is safe to see: a row is locked (its old keys kept as
  // ghost keys) before its keys change; an inserted row's keys enter before
  // its lock, but no version of it is readable until its append is done and
  // it is locked; a change of an existing row's keys moves `key_moves_`
  // first, so an exact index read that overlapped it checks its rows again
  // (RowValues::committed_copy). The checks of row locks and unique keys and
  // the claims that follow them cannot be undercut: only a claiming change
  // takes row locks or enters keys (ReleaseLocks only ends locks or passes
  // them on), and it holds `writers_mu_`. Scans that read many rows against
  // one view of the row locks hold `writers_mu_` shared, so no row is
  // locked part way through them. A change blocked by another
  // transaction's lock returns from `prepare` and waits with no lock held.
  //
  // The file writes run without the table's lock, so readers and other
  // writers go on meanwhile; the rows a reader can reach in the cache or
  // disk store then are those whose appends are complete (a row's new
  // version enters the cache only after its append). `publish` then runs
  // under the SHARED lock, beside readers and other publishing changes: it
  // touches only what guards itself (RowCache shards, index trees, the
  // transaction's undo list, the columnar copy's mutex), and only for rows
  // the change holds locked and keys it claimed, which no other change
  // touches meanwhile. A reader caching a row it read from the store
  // meanwhile cannot put an older version over the published one
  // (RowCache::PutIfUnchanged). `give_back` (rare) runs under the exclusive
  // lock. Without a transaction the exclusive lock is held throughout (such
  // changes take no row locks). From the first step to the last the change
  // holds `change_gate_` shared, so schema changes, truncation and dropping
  // (which take it exclusively) wait for the change in progress, and the
  // layout, the indexes and the disk store stay as the first step found
  // them.
  //
  // `prepare` returns the change's result when there is no file work
  // (nothing to change, or blocked), or nullopt once it has filled `undo`
  // and `batch`; `publish()` returns the result of a change written,
  // `give_back(status of the file writes)` that of one not written.
  template <typename T, typename Prepare, typename Publish, typename GiveBack>
  common::Result<T> ChangeInSteps(txn::Transaction* tx, const std::vector<txn::UndoLogEntry>& undo,
                                  const WriteBatch& batch, Prepare&& prepare, Publish&& publish,
                                  GiveBack&& give_back) EXCLUDES(mu_, writers_mu_)
      NO_THREAD_SAFETY_ANALYSIS {
    if (tx == nullptr) {
      platform::WriterLock lock(mu_);
      DropColumnarLocked();
      common::Result<std::optional<T>> prepared = prepare();
      if (!prepared.has_value()) return common::Error(std::move(prepared).error());
      if (prepared->has_value()) return std::move(**prepared);
      common::Status written = WriteFiles(tx, undo, batch);
      if (!written.ok()) return give_back(std::move(written));
      return publish();
    }
    // A compaction about to switch files holds back, for a few
    // milliseconds, the transactions that hold no rows of the table yet.
    if (quiescing_.load(std::memory_order_acquire)) WaitOutQuiesce(*tx);
    platform::ReaderLock gate(change_gate_);
    {
      platform::ReaderLock shared(mu_);
      platform::WriterLock claiming(writers_mu_);
      // No copy is being built (builders hold `writers_mu_` shared) and
      // none is built again while the rows claimed here stay locked.
      DropColumnarLocked();
      common::Result<std::optional<T>> prepared = prepare();
      if (!prepared.has_value()) return common::Error(std::move(prepared).error());
      if (prepared->has_value()) return std::move(**prepared);
    }
    common::Status written = WriteFiles(tx, undo, batch);
    if (!written.ok()) {
      platform::WriterLock relock(mu_);
      DropColumnarLocked();
      return give_back(std::move(written));
    }
    platform::ReaderLock shared(mu_);
    DropColumnarLocked();
    return publish();
  }
  // The file work of a change: `undo` to tx's journal (when it has one),
  // then `batch` to the disk store. A transaction's store write is left
  // unsynced and its ticket goes to it (the commit waits for them all
  // together); without a transaction the write is synced before it
  // returns. Takes no lock of the table: the store guards itself and its
  // pointer is fixed once the table is open.
  common::Status WriteFiles(txn::Transaction* tx, std::span<const txn::UndoLogEntry> undo,
                            const WriteBatch& batch) NO_THREAD_SAFETY_ANALYSIS;

  // Index keys (table_index.cpp).
  // Enters the row's keys in every index; on a repeated unique key takes
  // back those it entered and fails with "duplicate entry for key %s".
  // The check and the entry hold together because only one change enters
  // keys at a time (the exclusive lock, or `writers_mu_` when claiming).
  common::Status InsertKeysLocked(uint64_t row_id, const Row& row) REQUIRES_SHARED(mu_);
  // Under the exclusive lock, or the shared one when claiming (with
  // `writers_mu_`) or publishing the removal of a row the change holds
  // locked (ChangeInSteps).
  void DeleteKeysLocked(uint64_t row_id, const Row& row) REQUIRES_SHARED(mu_);
  common::Status BuildIndexLocked(Index& index) REQUIRES(mu_);

  // Changing (table_change.cpp).
  common::Result<std::optional<Row>> CurrentRowLocked(uint64_t row_id) const
      REQUIRES_SHARED(mu_);
  void ResetLocked() REQUIRES(mu_);
  // Forgets the columnar copy; every row change calls it (under the
  // shared lock too when it publishes, ChangeInSteps).
  void DropColumnarLocked() const REQUIRES_SHARED(mu_);

  // Batch changes (table_batch_change.cpp).
  // The candidates of `query` for a change by tx (RowQuery), ascending.
  common::Result<std::vector<uint64_t>> CandidatesLocked(const RowQuery& query,
                                                         const txn::Transaction* tx) const
      REQUIRES_SHARED(mu_);
  // The current versions of those of `row_ids` the table holds, ascending.
  common::Result<std::vector<RowWithID>> CurrentRowsLocked(std::span<const uint64_t> row_ids)
      REQUIRES_SHARED(mu_);
  // Takes the old keys of every row out and enters the new ones, leaving
  // in place each key a row keeps; all or nothing (on a repeated unique
  // key, "duplicate entry for key %s", every row's keys as before).
  common::Status SwapKeysLocked(std::span<const uint64_t> ids, std::span<const Row* const> old_rows,
                                std::span<const Row> new_rows) REQUIRES_SHARED(mu_);
  // One try of BatchUpdate / BatchDelete (ChangeInSteps) over the
  // candidates of `query`, or over `row_ids` when `query` is null.
  common::Result<uint64_t> BatchUpdateInSteps(const RowQuery* query,
                                              std::span<const uint64_t> row_ids,
                                              const BatchUpdateFn& fn, txn::Transaction* tx,
                                              std::optional<Blocked>* blocked)
      EXCLUDES(mu_, writers_mu_);
  common::Result<uint64_t> BatchDeleteInSteps(const RowQuery* query,
                                              std::span<const uint64_t> row_ids,
                                              const BatchDeleteFn& fn, txn::Transaction* tx,
                                              std::optional<Blocked>* blocked)
      EXCLUDES(mu_, writers_mu_);
  // Caches a row's new version after a batch: in place when it is cached,
  // else as a new entry when `add` is set. A change publishing (shared
  // lock, ChangeInSteps) or an undo (exclusive).
  void RecacheLocked(uint64_t row_id, const Row& row, bool add) REQUIRES_SHARED(mu_);

  // Ordered lookups (table_range.cpp).
  // The keys a lookup of index `index` covers: [from, to) (no `to`: to
  // the end), all equal to `from` when `exact`; nullopt: none.
  struct KeySpan {
    std::string from;
    std::optional<std::string> to;
    bool exact = false;
  };
  static std::optional<KeySpan> PrefixSpan(const Index& index, std::span<const Value> values);
  static std::optional<KeySpan> RangeSpan(const Index& index, const std::optional<KeyBound>& lower,
                                          const std::optional<KeyBound>& upper);
  static std::vector<uint64_t> IdsInSpan(const Index& index, const KeySpan& span);

  // The snapshot the lock-free schema readers use.
  struct Schema {
    std::string name;
    std::vector<Column> columns;
    std::map<std::string, std::shared_ptr<const Index>, std::less<>> indexes;
  };
  std::shared_ptr<const Schema> SchemaNow() const EXCLUDES(schema_mu_) {
    platform::ReaderLock lock(schema_mu_);
    return schema_;
  }
  // Publishes the current name, columns and indexes; every change of them
  // calls it before it lets go of the exclusive lock.
  void PublishSchemaLocked() REQUIRES(mu_);

  // Reading (table_read.cpp).
  bool AllRowsCachedLocked() const REQUIRES_SHARED(mu_);
  // Calls fn for every stored row in ascending row-id order, a chunk of
  // rows decoded at a time (from the cache where it holds them, else from
  // the disk store), so that a pass over a large table never holds every
  // row at once.
  common::Status ForEachRowByIdLocked(const std::function<common::Status(RowWithID&&)>& fn) const
      REQUIRES_SHARED(mu_);
  // As ForEachRowByIdLocked for a reader of `columns` alone (building an
  // index): a cached row comes as those of its cells (decoded by position,
  // the others never built), a row read from the disk store whole.
  common::Status ForEachRowPartByIdLocked(std::span<const std::string> columns,
                                          const std::function<common::Status(RowWithID&&)>& fn) const
      REQUIRES_SHARED(mu_);
  // The end of a chunk of those passes: reads the rows of `missing` (the
  // ids the cache did not hold) into `rows`, puts them in row-id order and
  // hands each to fn.
  common::Status HandOnChunkLocked(std::vector<RowWithID>& rows,
                                   std::span<const uint64_t> missing,
                                   const std::function<common::Status(RowWithID&&)>& fn) const
      REQUIRES_SHARED(mu_);
  // ForEachRowValues under the shared lock, for the stored versions (the
  // caller has checked that no transaction holds rows of the table).
  common::Status ForEachStoredRowValuesLocked(std::span<const std::string> columns,
                                              const ValuesFn& fn) const REQUIRES_SHARED(mu_);
  // The columnar copy's pass when the cache holds every one of the `rows`
  // stored rows: each column of `values` (one per name of `names`) sized
  // to `rows` and filled in row-id order, the rows decoded on several
  // threads. False when the cache does not hold them all (or a row cannot
  // be decoded by position); the caller then reads the rows itself.
  bool ColumnarFromCacheLocked(std::span<const std::string> names, size_t rows,
                               std::vector<std::vector<Value>>& values) const
      REQUIRES_SHARED(mu_);
  common::Status ForEachRowLocked(const std::function<bool(RowWithID&&)>& fn) const
      REQUIRES_SHARED(mu_);
  // Caches a change's new version of a row (a change publishing under the
  // shared lock, ChangeInSteps, or an undo under the exclusive one). A
  // reader that missed the cache caches the stored version instead with
  // RowCache::PutIfUnchanged (ReadRowLocked).
  void CacheLocked(uint64_t row_id, const Row& row) REQUIRES_SHARED(mu_);
  // The row as ScanByRowID reads it: from the cache (marked as read) or
  // from the disk store (then cached). Readers call it under the shared
  // lock, any number at once.
  common::Result<std::optional<Row>> ReadRowLocked(uint64_t row_id) REQUIRES_SHARED(mu_);
  // Where each layout column's cell goes for a reader of `columns` (-1:
  // not asked for), as CompactRow::DecodeValues takes it; nullopt when a
  // name is asked for twice (the cells are then found by name).
  std::optional<std::vector<int>> SlotsLocked(std::span<const std::string> columns) const
      REQUIRES_SHARED(mu_);
  // Whether a name appears twice in `columns` (its cells are then copied
  // where found by name, for each asking).
  static bool HasRepeats(std::span<const std::string> columns);
  // The cells `columns` name of the row as ReadRowLocked and VisibleLocked
  // give it (`slots` from SlotsLocked, `repeats` from HasRepeats): decoded
  // in place when the cache holds it, else found by name; nullopt when the
  // reader sees no such row. `*committed_copy` tells whether another
  // transaction holds the row (RowValues).
  common::Result<std::optional<std::vector<Value>>> ReadValuesLocked(
      uint64_t row_id, const std::optional<std::vector<int>>& slots,
      std::span<const std::string> columns, bool repeats, bool* committed_copy)
      REQUIRES_SHARED(mu_);
  // The same into `out`, reusing its room when the cache holds the row;
  // false when the reader sees no such row (`out` then in no particular
  // state).
  common::Result<bool> ReadValuesIntoLocked(uint64_t row_id,
                                            const std::optional<std::vector<int>>& slots,
                                            std::span<const std::string> columns, bool repeats,
                                            std::vector<Value>& out, bool* committed_copy)
      REQUIRES_SHARED(mu_);
  // One try of each of the two above, which take it again when a row lock
  // ended while it ran and it found none (table_read.cpp).
  common::Result<std::optional<std::vector<Value>>> ReadValuesOnceLocked(
      uint64_t row_id, const std::optional<std::vector<int>>& slots,
      std::span<const std::string> columns, bool repeats, bool* committed_copy)
      REQUIRES_SHARED(mu_);
  common::Result<bool> ReadValuesIntoOnceLocked(uint64_t row_id,
                                                const std::optional<std::vector<int>>& slots,
                                                std::span<const std::string> columns, bool repeats,
                                                std::vector<Value>& out, bool* committed_copy)
      REQUIRES_SHARED(mu_);
  // ReadRowLocked and VisibleLocked, taken again when a row lock ended
  // between them and none was found: the version the current reader sees.
  common::Result<std::optional<Row>> ReadVisibleLocked(uint64_t row_id) REQUIRES_SHARED(mu_);
  // The cells `columns` name of the version another transaction holding
  // `row_id` keeps for the current reader (a null row: one it inserted);
  // nullopt when the reader reads the row as it stands. Sets
  // `*committed_copy` as VisibleLocked does.
  std::optional<std::optional<std::vector<Value>>> ForeignValuesLocked(
      uint64_t row_id, std::span<const std::string> columns, bool repeats,
      bool* committed_copy) const REQUIRES_SHARED(mu_);
  // Runs `read`, one try of a read that sets `committed_copy`, again while
  // a row lock ended during it and it found the row held by nobody else;
  // a failure ends the tries.
  template <typename Read>
  auto ReadSettledLocked(const bool& committed_copy, Read&& read) -> decltype(read()) {
    for (;;) {
      const uint64_t released = locks_->releases();
      auto result = read();
      if (!result.has_value() || committed_copy || locks_->releases() == released) return result;
    }
  }
  // The ids ReadByPrefixes reads: those LookupPrefix finds for each of
  // `keys`, ascending, each once. `*ghosts` (when given) is set when some
  // were found by ghost keys.
  std::vector<uint64_t> PrefixIdsLocked(const Index& index, std::string_view index_name,
                                        std::span<const std::vector<Value>> keys,
                                        bool* ghosts = nullptr) const REQUIRES_SHARED(mu_);

  // Row locks (table_locks.cpp).
  // Runs `attempt` (which takes `mu_` itself and sets its argument when it
  // met another transaction's lock, changing nothing) until it is not
  // blocked, waiting for the blocking transaction between tries.
  template <typename T, typename F>
  common::Result<T> RetryWhileBlocked(txn::Transaction* tx, F&& attempt) EXCLUDES(mu_) {
    bool waited = false;
    for (;;) {
      std::optional<Blocked> blocked;
      common::Result<T> result = attempt(&blocked);
      if (!blocked.has_value() || tx == nullptr) {
        if (waited) LeaveLockQueues(tx);
        return result;
      }
      waited = true;
      RETURN_IF_ERROR(WaitForBlocker(*tx, *blocked));
    }
  }
  // As RetryWhileBlocked, but after a wait fails with kRowsChangedWhileWaiting
  // instead of trying again: the rows a batch was given were chosen before
  // the blocker ended, and it may have replaced them (a DELETE then INSERT
  // of the same key), so the caller chooses them again.
  template <typename T, typename F>
  common::Result<T> FailAfterWait(txn::Transaction* tx, F&& attempt) EXCLUDES(mu_) {
    std::optional<Blocked> blocked;
    common::Result<T> result = attempt(&blocked);
    if (!blocked.has_value() || tx == nullptr) {
      if (tx != nullptr) LeaveLockQueues(tx);
      return result;
    }
    RETURN_IF_ERROR(WaitForBlocker(*tx, *blocked));
    return common::Error(common::ErrorKind::kRowsChangedWhileWaiting,
                         "rows changed while waiting for a row lock");
  }
  // Waits for `blocked` in its row's queue (row_locks.h); leaves the
  // queues when the wait fails.
  common::Status WaitForBlocker(txn::Transaction& tx, const Blocked& blocked);
  // After a write that waited: tx leaves the queues it still waits in.
  void LeaveLockQueues(const txn::Transaction* tx);
  // The first of `row_ids` another transaction holds locked.
  std::optional<Blocked> BlockedByRowsLocked(const txn::Transaction* tx,
                                             std::span<const uint64_t> row_ids) const
      REQUIRES_SHARED(mu_);
  // A unique key of `row` (the next version of `row_id`) that another
  // transaction holds: as a ghost key, or as the key of a row it has
  // locked.
  std::optional<Blocked> BlockedByKeysLocked(const txn::Transaction* tx, uint64_t row_id,
                                             const Row& row) const REQUIRES_SHARED(mu_);
  // After a change of `row_id` by tx: locks the row (keeping `committed`,
  // its version before tx first changed it) and keeps every key of
  // `old_version` that `new_version` (null: removed) does not hold as a
  // ghost key.
  // Also keeps, for every StreamRowValues in progress that has not reached
  // the row, the version it would have read (also without a transaction).
  void LockChangedLocked(txn::Transaction* tx, uint64_t row_id,
                         const std::optional<Row>& committed, const Row* old_version,
                         const Row* new_version) REQUIRES_SHARED(mu_);
  // For every StreamRowValues in progress that has yet to read `row_id`
  // (and keeps nothing for it yet): the version other readers see before
  // this change, `current` unless a transaction's lock hides it. Called
  // while the change claims (`writers_mu_` or `mu_` held exclusively), so
  // no scan reads a chunk meanwhile.
  void KeepForScansLocked(uint64_t row_id, const std::optional<Row>& current) const
      REQUIRES_SHARED(mu_) EXCLUDES(scans_mu_);
  // The version of `row` the current reader sees (nullopt: none);
  // `*committed_copy` (when given) says whether another transaction holds
  // the row (its committed version, or, for a lock that hides nothing, the
  // current one).
  std::optional<Row> VisibleLocked(uint64_t row_id, std::optional<Row> row,
                                   bool* committed_copy = nullptr) const REQUIRES_SHARED(mu_);
  // Adds to `ids` the rows of the ghost keys of `index_name` in [lower,
  // upper) that transactions other than tx keep (the candidates of a
  // change; LockedByOthers holds the rest).
  void AddGhostRowsLocked(std::vector<uint64_t>& ids, const txn::Transaction* tx,
                          std::string_view index_name, std::string_view lower,
                          std::optional<std::string_view> upper) const REQUIRES_SHARED(mu_);
  // Leaves out of `ids` the rows other transactions inserted and adds the
  // ghost rows of `index_name` in [lower, upper); true when there were
  // ghost rows there.
  bool VisibleIdsLocked(std::vector<uint64_t>& ids, std::string_view index_name,
                        std::string_view lower, std::optional<std::string_view> upper) const
      REQUIRES_SHARED(mu_);

  // Undo (table_undo.cpp).
  common::Status UndoEntryLocked(const txn::UndoLogEntry& entry,
                                 std::map<uint64_t, std::optional<Row>>* final_rows)
      REQUIRES(mu_);
  void ResyncRowsLocked(const std::map<uint64_t, std::optional<Row>>& changed) REQUIRES(mu_);
  // Writes the rows a rollback or redo settled on (`final_rows`: row id to
  // its version, nullopt for gone) as one batch, caches them (or, when the
  // write fails, puts memory back in line with the store) and saves the
  // schema file; returns the first of `failures` and the write's failure,
  // counting the rest. `what` names the work in messages.
  common::Status WriteFinalRowsLocked(const std::map<uint64_t, std::optional<Row>>& final_rows,
                                      std::string_view what, std::vector<common::Status> failures)
      REQUIRES(mu_);

  // Constant after construction.
  const std::string db_name_;
  const std::string data_dir_;
  const size_t stream_chunk_rows_;  // Options::stream_chunk_rows
  mutable persistence::PersistenceManager persistence_;  // guards itself
  RowMutexes row_mutexes_;
  const std::shared_ptr<RowLocks> locks_ = std::make_shared<RowLocks>();  // guards itself

  // Writers first: a steady stream of reads must not keep changes out.
  mutable platform::SharedMutex mu_{platform::SharedMutex::kWritersFirst};
  // Held shared by a change while it writes its files without `mu_`, and
  // exclusively (before `mu_`) by schema changes, truncation, renaming and
  // dropping, which so never meet a change part way (ChangeInSteps).
  mutable platform::SharedMutex change_gate_{platform::SharedMutex::kWritersFirst};
  // Set while a compaction waits for the transactions that hold rows of
  // the table to end: changes of other transactions wait meanwhile
  // (WaitOutQuiesce), so none takes new rows.
  std::atomic<bool> quiescing_{false};
  void WaitOutQuiesce(const txn::Transaction& tx) const;
  // How many take or wait for `change_gate_` exclusively: a compaction,
  // which holds it shared for long, stops for them (GateWanted).
  mutable std::atomic<int> gate_wanted_{0};
  struct GateWanted {
    explicit GateWanted(std::atomic<int>& n) : n_(n) { n_.fetch_add(1, std::memory_order_acq_rel); }
    ~GateWanted() { n_.fetch_sub(1, std::memory_order_acq_rel); }
    GateWanted(const GateWanted&) = delete;
    GateWanted& operator=(const GateWanted&) = delete;
    std::atomic<int>& n_;
  };
  // The writers' mutex: held exclusively (inside `mu_` shared) by a change
  // with a transaction while it decides and claims its rows and keys, so
  // one change claims at a time beside the readers (ChangeInSteps); held
  // shared (inside `mu_` shared) by a reader that reads many rows against
  // one view of the row locks (scans, the row count, the columnar copy), so
  // no row is newly locked part way through it. Never held without `mu_`,
  // and nobody waits for a row lock while holding it. Under `mu_` held
  // exclusively nobody holds it.
  mutable platform::SharedMutex writers_mu_{platform::SharedMutex::kWritersFirst};
  // The StreamRowValues in progress: each the first row id it has yet to
  // read, the last it reads, and the versions changes kept for it.
  // `scans_mu_` is a leaf lock, taken inside `mu_` (and `writers_mu_`).
  struct ScanView {
    uint64_t next_unread = 0;
    uint64_t last = 0;
    std::unordered_map<uint64_t, std::optional<Row>> kept;
  };
  mutable platform::Mutex scans_mu_;
  mutable std::vector<ScanView*> scans_ GUARDED_BY(scans_mu_);
  // The size of scans_, read without the lock by changes (a change and a
  // scan's start are ordered by `writers_mu_` or `mu_`).
  mutable std::atomic<size_t> scan_count_{0};
  // Moved on (before it) by every claim that changes the index keys of an
  // existing row: an exact index read that finds it moved since its lookup
  // began checks its rows against its condition (ReadValuesByPrefixes).
  std::atomic<uint64_t> key_moves_{0};
  std::string name_ GUARDED_BY(mu_);
  std::vector<Column> columns_ GUARDED_BY(mu_);
  RowLayout layout_ GUARDED_BY(mu_);
  // Guards itself, so readers under the shared lock read and fill it; a
  // change publishes its rows' versions under the shared lock too
  // (ChangeInSteps), and readers fill it with PutIfUnchanged, so a stored
  // version read before a change published cannot replace what it
  // published.
  RowCache cache_;
  std::unique_ptr<DiskStore> store_ GUARDED_BY(mu_);
  // Replaced whole (never cleared) by Truncate, so a holder of an old index
  // keeps a consistent one.
  std::map<std::string, std::shared_ptr<Index>, std::less<>> indexes_ GUARDED_BY(mu_);
  // Changed under `mu_` held exclusively or under `writers_mu_` held
  // exclusively (so by one changer at a time); read under either lock, and
  // by readers of the counters under `mu_` shared.
  std::atomic<uint64_t> next_row_id_{1};
  std::atomic<int64_t> next_auto_inc_{1};
  // The counters of the schema file as last written or read (0: unknown);
  // atomic because saves run under the shared lock.
  mutable std::atomic<uint64_t> saved_next_row_id_{0};
  mutable std::atomic<int64_t> saved_next_auto_inc_{0};
  // Written under the exclusive lock; read under the lock (LiveLocked) and
  // without it by dropped(), which a query asks before it reuses a plan.
  std::atomic<bool> dropped_{false};
  const bool load_index_file_;  // Options::load_index_file
  std::atomic<bool> loaded_from_file_{false};
  // What the index file on disk covers, as last loaded or written: the data
  // file's length and the files' generation (the length kNoIndexFile when
  // unknown), so the background pass decides without reading the file.
  static constexpr uint64_t kNoIndexFile = UINT64_MAX;
  // The journaled batches the loaded index file lists (those before its
  // covered length, of the files' generation then), for the one walk of
  // ForEachJournaledBatch at start; dropped once used.
  struct JournaledCache {
    std::vector<JournalRef> refs;
    uint64_t from = 0;
    uint64_t generation = 0;
  };
  mutable platform::Mutex journaled_mu_;
  mutable std::optional<JournaledCache> journaled_cache_ GUARDED_BY(journaled_mu_);
  mutable platform::Mutex index_file_note_mu_;
  mutable std::pair<uint64_t, uint64_t> index_file_covers_ GUARDED_BY(index_file_note_mu_){
      kNoIndexFile, 0};
  // The columnar copy, or null. Taken inside `mu_`: shared, with
  // `writers_mu_` shared, to build (no copy is built while rows are
  // locked); to drop, exclusively, or shared by a change that claims (with
  // `writers_mu_` exclusively) or publishes rows it holds locked.
  mutable platform::Mutex columnar_mu_;
  mutable std::shared_ptr<const ColumnarBlock> columnar_ GUARDED_BY(columnar_mu_);
  // Whether ColumnarCopyOnReuse was asked since the last row change.
  mutable bool columnar_asked_ GUARDED_BY(columnar_mu_) = false;
  // Replaced under the exclusive lock (PublishSchemaLocked) and read without
  // it. Its own shared lock, held only to copy the pointer, orders the
  // copy against a replacement (std::atomic<std::shared_ptr> of this
  // library releases its internal lock after a load with relaxed order,
  // which is a race in the language's rules).
  mutable platform::SharedMutex schema_mu_;
  std::shared_ptr<const Schema> schema_ GUARDED_BY(schema_mu_);
};

}  // namespace brenvik::storage::memory
