#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "sql/executor/planning/select_plan.h"
#include "sql/executor/result.h"
#include "sql/executor/result_columns.h"
#include "sql/executor/spill/distinct_spill.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/statement_memory.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/row_view.h"
#include "sql/expr/value.h"
#include "storage/memory/row.h"
#include "storage/memory/table.h"

// Internal to SELECT: collects the rows that passed WHERE and applies
// DISTINCT, ORDER BY and LIMIT to them.
namespace brenvik::sql::executor::operators {

// Appends `cell` to a key that two rows share exactly when each cell is
// equal: both NULL, or both not NULL with the same text (DISTINCT, UNION).
void AppendRowKey(const Value& cell, std::string& key);

// Without ORDER BY, rows are projected as they arrive and handed on at
// once (DISTINCT remembers the rows it passed on); the collector asks for
// no more once offset+count rows are taken. With ORDER BY, each row's sort
// keys are computed and, under a LIMIT, only the best offset+count rows are
// kept (a bounded heap); the stored rows are projected at the end, only for
// the rows returned. A sort key that is one plain column is compared in the
// stored row itself, without a copy of its value. Ties keep arrival
// order. What the sort and DISTINCT hold counts against the statement's
// memory bound (`memory`, may be null); past it the sort writes what it
// holds as sorted runs to temporary files and merges them at the end.
// Owned by one statement; not thread-safe.
class RowCollector {
 public:
  // Where the result rows go, in order; a failure ends the statement.
  using Emit = std::function<common::Status(Row&&)>;
  // REQUIRES: `plan` and `ctx` outlive the collector.
  RowCollector(const planning::SelectPlan& plan, const expr::EvalContext& ctx,
               StatementMemory* memory, Emit emit);

  // Offers a row that passed WHERE: `source` holds its cells by row
  // position (those the plan's expressions read) and `view` reads them.
  // Returns false when no further row can change the result. Fails with the
  // first evaluation error of a select item or a sort key.
  common::Result<bool> Offer(std::vector<storage::memory::Value>&& source, expr::RowView view);

  // When the sort keeps only a LIMIT's first rows and compares every key
  // in the stored cells (no DISTINCT), reads `table`'s rows through
  // Table::ForEachTopRowValues: only the rows that can be among the first
  // offset+count (by the keys, ties by row id, as arrival order breaks
  // them here) come to `offer`, which must Offer each. `where` (may be
  // null), evaluated over each row on several threads, chooses the
  // candidates: the caller passes it only when it reads nothing but the
  // row and constants (no function, variable or subquery), and `offer`
  // may evaluate it again. The pass's key cells count against the sort's
  // share while it runs. False, `offer` called for none, when that does
  // not apply or the table cannot serve it: the caller then reads every
  // row. `stopped` is called from several threads at once.
  common::Result<bool> OfferTopRows(const storage::memory::Table& table,
                                    std::span<const std::string> columns,
                                    const expr::CompiledExpr* where,
                                    const std::function<bool()>& stopped,
                                    const storage::memory::Table::ValuesFn& offer);

  // Hands on the rows the sort held, in order. Call once, after the last
  // Offer.
  common::Status Finish();

  // Asked between rows of a merge from temporary files; its failure (the
  // statement was stopped) ends the merge.
  void SetPoll(std::function<common::Status()> poll) { poll_ = std::move(poll); }

 private:
  struct Entry {
    // By sort key; a key compared in `source` (key_columns_) holds NULL.
    std::vector<expr::Value> keys;
    uint64_t seq = 0;
    // The stored cells: kept when not projected, or when a key reads them.
    std::vector<storage::memory::Value> source;
    Row cells;                    // when projected
    bool projected = false;
  };
  struct Worse;
  // A row DISTINCT put aside once its share was full.
  struct Aside {
    std::string key;
    uint64_t seq = 0;
    Entry entry;
  };

  common::Result<Row> Project(expr::RowView view);
  // The same into `cells`, reusing the room its cells hold.
  common::Status ProjectInto(expr::RowView view, Row& cells);
  // Whether the projected row was seen before (DISTINCT): remembers it
  // when it was not; puts it aside (as `e`) when that is not known. Fails
  // when it passes the memory bound and no file can take it.
  common::Result<bool> SeenBefore(const Row& cells, Entry* e);
  common::Status PutAside(std::string&& key, Entry&& e);
  common::Result<bool> OfferUnordered(expr::RowView view);
  // Hands on a distinct row, past the offset and up to the count (the
  // unordered path); false once the count is reached.
  common::Result<bool> PassUnordered(Row&& cells);
  // Holds an entry for the sort (the heap under a LIMIT); `source`, when
  // given, is moved in only if the entry is kept and still needs it.
  common::Status PlaceEntry(Entry&& e, std::vector<storage::memory::Value>* source);
  common::Result<bool> OfferOrdered(std::vector<storage::memory::Value>&& source,
                                    expr::RowView view);
  bool Less(const Entry& a, const Entry& b) const;
  // Holds `e` for the sort (unbounded, or past a LIMIT's share): when the
  // sort's share is full, the entries held go to a sorted run on disk
  // first. Fails with the memory error when no file can take them, or
  // with the temporary files' errors.
  common::Status Keep(Entry&& e);
  common::Status SpillEntries();
  common::Status FinishSpilled(uint64_t end);
  static void EncodeEntry(const Entry& e, std::string& out);
  static bool DecodeEntry(std::string_view in, Entry& e);

  static size_t EntryBytes(const Entry& e);

  const planning::SelectPlan& plan_;
  const expr::EvalContext& ctx_;
  Emit emit_;
  MemoryHold sort_memory_;
  MemoryHold distinct_memory_;
  spill::SeenKeys seen_{distinct_memory_};
  std::unique_ptr<spill::DeferredDistinct<Aside>> aside_;
  Row scratch_;                 // the row being handed on when projected late
  uint64_t skipped_ = 0;        // rows skipped for the offset (unordered path)
  uint64_t emitted_ = 0;        // unordered path
  std::vector<Entry> entries_;  // ordered path: a max-heap by Less while bounded
  // The runs written once the sort's share was full.
  std::unique_ptr<spill::ExternalSort<Entry>> sorter_;
  size_t over_share_ = 0;  // bytes of entries_ held past the share
  std::function<common::Status()> poll_;
  uint64_t next_seq_ = 0;
  bool bounded_ = false;
  uint64_t keep_ = 0;  // offset + count, when bounded
  // By sort key: the row position it is compared at in an entry's source
  // when the key is one plain column (see CompiledExpr::plain_column).
  std::vector<std::optional<uint32_t>> key_columns_;
  bool keys_read_source_ = false;   // any of key_columns_ set
  bool all_keys_in_place_ = false;  // every one of them set
};

}  // namespace brenvik::sql::executor::operators
