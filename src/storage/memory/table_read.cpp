#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <variant>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {
namespace {

using common::Result;
using common::Status;

constexpr size_t kScanChunkRows = 8192;

// The cells of `row` named by `columns`, in their order (null when absent).
// With `repeats` (a name asked for twice) the cells are copied, so that each
// asking finds its cell; else they are moved out of `row`.
std::vector<Value> CellsByName(std::span<const std::string> columns, Row&& row, bool repeats) {
  std::vector<Value> out(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    auto it = row.find(columns[i]);
    if (it == row.end()) continue;
    out[i] = repeats ? it->second : std::move(it->second);
  }
  return out;
}

}  // namespace

void Table::CacheLocked(uint64_t row_id, const Row& row) {
  cache_.Put(row_id, CompactRow::Encode(layout_, row));
}

Result<std::optional<Row>> Table::ReadRowLocked(uint64_t row_id) {
  if (std::optional<Row> cached = cache_.Get(row_id, layout_)) return cached;
  // A change may publish a newer version (or erase the row) while the store
  // is read: the stamp sampled first keeps the version read from going
  // over it. A damaged record fails the read and makes the store damaged.
  const uint64_t stamp = cache_.Stamp(row_id);
  Result<std::optional<Row>> row = store_->GetRow(row_id);
  if (row.has_value() && row->has_value()) {
    (void)cache_.PutIfUnchanged(row_id, CompactRow::Encode(layout_, **row), stamp);
  }
  return row;
}

Result<std::optional<Row>> Table::ReadVisibleLocked(uint64_t row_id) {
  bool committed_copy = false;
  return ReadSettledLocked(committed_copy, [&]() -> Result<std::optional<Row>> {
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadRowLocked(row_id));
    return VisibleLocked(row_id, std::move(row), &committed_copy);
  });
}

Result<std::optional<Row>> Table::ScanByRowID(uint64_t row_id) {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  return ReadVisibleLocked(row_id);
}

bool Table::AllRowsCachedLocked() const {
  Result<uint64_t> count = store_->GetRowCount();
  return count.has_value() && *count == cache_.size();
}

Status Table::ForEachRowLocked(const std::function<bool(RowWithID&&)>& fn) const {
  // While the cache holds every stored row it serves the scan. The count is
  // checked with the cache held (ForEach), since a concurrent point read
  // may evict a row when the cache is over its capacity.
  Result<uint64_t> count = store_->GetRowCount();
  auto from_cache = [&](uint64_t id, const CompactRow& row) {
    return fn(RowWithID{id, row.Decode(layout_)});
  };
  if (count.has_value() && cache_.ForEach(from_cache, static_cast<size_t>(*count))) {
    return Status::OK();
  }
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, store_->GetAllRowIDs());
  std::sort(ids.begin(), ids.end());
  for (size_t start = 0; start < ids.size(); start += kScanChunkRows) {
    std::span<const uint64_t> chunk(ids.data() + start,
                                    std::min(kScanChunkRows, ids.size() - start));
    // A damaged record fails the scan (and makes the store damaged).
    ASSIGN_OR_RETURN(std::vector<RowWithID> rows, store_->ReadRows(chunk));
    for (RowWithID& r : rows) {
      if (!fn(std::move(r))) return Status::OK();
    }
  }
  return Status::OK();
}

Status Table::ForEachRowByIdLocked(const std::function<Status(RowWithID&&)>& fn) const {
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, store_->GetAllRowIDs());
  std::sort(ids.begin(), ids.end());
  std::vector<RowWithID> rows;
  std::vector<uint64_t> missing;
  for (size_t start = 0; start < ids.size(); start += kScanChunkRows) {
    std::span<const uint64_t> chunk(ids.data() + start,
                                    std::min(kScanChunkRows, ids.size() - start));
    rows.clear();
    missing.clear();
    for (uint64_t id : chunk) {
      if (std::optional<Row> cached = cache_.Peek(id, layout_)) {
        rows.push_back({id, std::move(*cached)});
      } else {
        missing.push_back(id);
      }
    }
    RETURN_IF_ERROR(HandOnChunkLocked(rows, missing, fn));
  }
  return Status::OK();
}

Status Table::HandOnChunkLocked(std::vector<RowWithID>& rows, std::span<const uint64_t> missing,
                                const std::function<Status(RowWithID&&)>& fn) const {
  if (!missing.empty()) {
    // A damaged record fails the pass (and makes the store damaged).
    ASSIGN_OR_RETURN(std::vector<RowWithID> read, store_->ReadRows(missing));
    for (RowWithID& r : read) rows.push_back(std::move(r));
    std::sort(rows.begin(), rows.end(),
              [](const RowWithID& a, const RowWithID& b) { return a.row_id < b.row_id; });
  }
  for (RowWithID& r : rows) RETURN_IF_ERROR(fn(std::move(r)));
  return Status::OK();
}

Status Table::ForEachRowPartByIdLocked(std::span<const std::string> columns,
                                       const std::function<Status(RowWithID&&)>& fn) const {
  std::vector<std::string> names(columns.begin(), columns.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::optional<std::vector<int>> slots = SlotsLocked(names);
  if (!slots.has_value()) return ForEachRowByIdLocked(fn);
  ASSIGN_OR_RETURN(std::vector<uint64_t> ids, store_->GetAllRowIDs());
  std::sort(ids.begin(), ids.end());
  std::vector<RowWithID> rows;
  std::vector<uint64_t> missing;
  std::vector<Value> values;
  for (size_t start = 0; start < ids.size(); start += kScanChunkRows) {
    std::span<const uint64_t> chunk(ids.data() + start,
                                    std::min(kScanChunkRows, ids.size() - start));
    rows.clear();
    missing.clear();
    // One hold of the cache's shards for the chunk rather than one per row.
    cache_.PeekEach(chunk, [&](uint64_t id, const CompactRow* cached) {
      if (cached == nullptr) {
        missing.push_back(id);
        return;
      }
      RowWithID r{id, {}};
      if (cached->DecodeValuesInto(layout_, *slots, names.size(), values)) {
        for (size_t j = 0; j < names.size(); ++j) {
          if (KindOf(values[j]) != ValueKind::kNull) r.row.emplace(names[j], std::move(values[j]));
        }
      } else {
        r.row = cached->Decode(layout_);
      }
      rows.push_back(std::move(r));
    });
    RETURN_IF_ERROR(HandOnChunkLocked(rows, missing, fn));
  }
  return Status::OK();
}

bool Table::HasRepeats(std::span<const std::string> columns) {
  // An empty name asks for no column (a cell left out of the read), so
  // several of them are no repeat.
  std::vector<std::string_view> names;
  names.reserve(columns.size());
  for (const std::string& c : columns) {
    if (!c.empty()) names.push_back(c);
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

std::optional<std::vector<int>> Table::SlotsLocked(std::span<const std::string> columns) const {
  std::vector<int> slots(layout_.names().size(), -1);
  for (size_t j = 0; j < columns.size(); ++j) {
    const int at = layout_.Position(columns[j]);
    if (at < 0) continue;  // no cached row has it: null
    if (slots[static_cast<size_t>(at)] >= 0) return std::nullopt;
    slots[static_cast<size_t>(at)] = static_cast<int>(j);
  }
  return slots;
}

std::optional<std::optional<std::vector<Value>>> Table::ForeignValuesLocked(
    uint64_t row_id, std::span<const std::string> columns, bool repeats,
    bool* committed_copy) const {
  if (locks_->empty()) return std::nullopt;
  std::optional<std::optional<Row>> foreign =
      locks_->ForeignVersion(txn::CurrentReader(), row_id, committed_copy);
  if (!foreign.has_value()) return std::nullopt;
  if (!foreign->has_value()) return std::optional<std::vector<Value>>();
  return std::optional<std::vector<Value>>(CellsByName(columns, std::move(**foreign), repeats));
}

Result<std::optional<std::vector<Value>>> Table::ReadValuesOnceLocked(
    uint64_t row_id, const std::optional<std::vector<int>>& slots,
    std::span<const std::string> columns, bool repeats, bool* committed_copy) {
  *committed_copy = false;
  std::optional<std::vector<Value>> values;
  if (slots.has_value()) values = cache_.GetValues(row_id, layout_, *slots, columns.size());
  if (!values.has_value()) {
    // A row another transaction holds reads as its committed version
    // without a trip to the disk store (often the row it deleted).
    if (auto foreign = ForeignValuesLocked(row_id, columns, repeats, committed_copy)) {
      return std::move(*foreign);
    }
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadRowLocked(row_id));
    row = VisibleLocked(row_id, std::move(row), committed_copy);
    if (!row.has_value()) return std::optional<std::vector<Value>>();
    return std::optional<std::vector<Value>>(CellsByName(columns, std::move(*row), repeats));
  }
  // Another transaction's row reads as its committed version.
  if (auto foreign = ForeignValuesLocked(row_id, columns, repeats, committed_copy)) {
    return std::move(*foreign);
  }
  return values;
}

Result<bool> Table::ReadValuesIntoOnceLocked(uint64_t row_id,
                                             const std::optional<std::vector<int>>& slots,
                                             std::span<const std::string> columns, bool repeats,
                                             std::vector<Value>& out, bool* committed_copy) {
  *committed_copy = false;
  std::optional<std::vector<Value>> values;
  if (!slots.has_value() || !cache_.GetValuesInto(row_id, layout_, *slots, columns.size(), out)) {
    ASSIGN_OR_RETURN(values, ReadValuesOnceLocked(row_id, slots, columns, repeats, committed_copy));
  } else if (auto foreign = ForeignValuesLocked(row_id, columns, repeats, committed_copy)) {
    // Another transaction's row reads as its committed version.
    values = std::move(*foreign);
  } else {
    return true;  // the cells decoded into `out`
  }
  if (!values.has_value()) return false;
  out = std::move(*values);
  return true;
}

// A reader reads a row's cells and then asks the row locks whether another
// transaction holds it. A transaction may claim, publish, commit and end
// its lock in between (claims do not wait for readers), leaving cells that
// were uncommitted when read and a lock no longer there to say so: a read
// that found no lock is taken again when a lock ended meanwhile
// (ReadSettledLocked).
Result<std::optional<std::vector<Value>>> Table::ReadValuesLocked(
    uint64_t row_id, const std::optional<std::vector<int>>& slots,
    std::span<const std::string> columns, bool repeats, bool* committed_copy) {
  return ReadSettledLocked(*committed_copy, [&] {
    return ReadValuesOnceLocked(row_id, slots, columns, repeats, committed_copy);
  });
}

Result<bool> Table::ReadValuesIntoLocked(uint64_t row_id,
                                         const std::optional<std::vector<int>>& slots,
                                         std::span<const std::string> columns, bool repeats,
                                         std::vector<Value>& out, bool* committed_copy) {
  return ReadSettledLocked(*committed_copy, [&] {
    return ReadValuesIntoOnceLocked(row_id, slots, columns, repeats, out, committed_copy);
  });
}

Status Table::ForEachStoredRowValuesLocked(std::span<const std::string> columns,
                                           const ValuesFn& fn) const {
  const bool repeats = HasRepeats(columns);
  auto by_name = [&](RowWithID&& r) {
    return fn(r.row_id, CellsByName(columns, std::move(r.row), repeats));
  };
  // A name asked for twice is served by name.
  std::optional<std::vector<int>> slots = SlotsLocked(columns);
  if (!slots.has_value()) return ForEachRowLocked(by_name);
  // As ForEachRowLocked, with the cached rows decoded into place.
  Result<uint64_t> count = store_->GetRowCount();
  auto from_cache = [&](uint64_t id, const CompactRow& row) {
    std::optional<std::vector<Value>> values = row.DecodeValues(layout_, *slots, columns.size());
    if (!values) values = CellsByName(columns, row.Decode(layout_), repeats);
    return fn(id, std::move(*values));
  };
  if (count.has_value() && cache_.ForEach(from_cache, static_cast<size_t>(*count))) {
    return Status::OK();
  }
  return ForEachRowLocked(by_name);
}

Status Table::ForEachRowValues(std::span<const std::string> columns, const ValuesFn& fn) const {
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    // No row gets locked while the stored versions are read.
    platform::ReaderLock scan(writers_mu_);
    if (locks_->empty()) return ForEachStoredRowValuesLocked(columns, fn);
  }
  // Rows other transactions hold read as ForEachRow reads them.
  const bool repeats = HasRepeats(columns);
  return ForEachRow(
      [&](RowWithID&& r) {
        return fn(r.row_id, CellsByName(columns, std::move(r.row), repeats));
      });
}

namespace {

// About how many bytes a top-N candidate's key cells hold.
size_t KeyBytes(const std::vector<Value>& keys) {
  size_t n = keys.capacity() * sizeof(Value);
  for (const Value& v : keys) {
    if (const auto* s = std::get_if<std::string>(&v); s != nullptr && s->capacity() > 15) {
      n += s->capacity();
    }
  }
  return n;
}

}  // namespace

Result<bool> Table::ForEachTopRowValues(std::span<const std::string> columns, const TopOrder& order,
                                        const ValuesFn& fn) const {
  if (order.keep == 0 || order.keys.empty()) return false;
  std::vector<std::pair<uint64_t, std::vector<Value>>> winners;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    // No row gets locked while the stored versions are read.
    platform::ReaderLock scan(writers_mu_);
    if (!locks_->empty()) return false;
    const std::optional<std::vector<int>> slots = SlotsLocked(columns);
    if (!slots.has_value()) return false;
    // Only the key cells are decoded while the rows are compared: the
    // layout column of key k goes to place k.
    const size_t width = order.keys.size();
    std::vector<int> key_slots(layout_.names().size(), -1);
    for (size_t k = 0; k < width; ++k) {
      if (order.keys[k] >= columns.size()) return false;
      const int at = layout_.Position(columns[order.keys[k]]);
      if (at < 0 || key_slots[static_cast<size_t>(at)] >= 0) return false;
      key_slots[static_cast<size_t>(at)] = static_cast<int>(k);
    }
    // Under a filter the cells it reads are decoded too, each at its place
    // in `columns`, and the keys then taken from among them.
    const bool filtered = static_cast<bool>(order.filter);
    std::vector<int> row_slots;
    if (filtered) {
      row_slots.assign(layout_.names().size(), -1);
      auto wanted = [&](size_t j) {
        if (j >= columns.size()) return false;
        const int at = layout_.Position(columns[j]);
        if (at >= 0) row_slots[static_cast<size_t>(at)] = static_cast<int>(j);
        return true;
      };
      for (size_t j : order.filter_columns) {
        if (!wanted(j)) return false;
      }
      for (size_t j : order.keys) (void)wanted(j);
    }
    Result<uint64_t> count = store_->GetRowCount();
    if (!count.has_value()) return false;
    const auto rows = static_cast<size_t>(*count);

    struct Candidate {
      std::vector<Value> keys;
      uint64_t id = 0;
      const CompactRow* row = nullptr;
      size_t bytes = 0;
    };
    // Each part keeps its own best rows: a max-heap by `before`, its top
    // the row that comes last among them.
    struct Part {
      std::vector<Candidate> heap;
      std::vector<Value> scratch;
      std::vector<Value> cells;  // under a filter: the row's cells by position
    };
    auto before = [&](const Candidate& a, const Candidate& b) {
      const int c = order.compare(a.keys, b.keys);
      return c != 0 ? c < 0 : a.id < b.id;
    };
    const size_t parts = CachePassParts(rows);
    std::vector<Part> state(parts);
    std::atomic<size_t> held{0};
    std::atomic<bool> given_up{false};
    auto give_up = [&] {
      given_up.store(true, std::memory_order_relaxed);
      return false;
    };
    auto visit = [&](size_t part, uint64_t id, const CompactRow& row) {
      Part& p = state[part];
      // Asked at every row, as a row-by-row read asks: a costly filter
      // would otherwise hold a stop back for many rows.
      if (given_up.load(std::memory_order_relaxed) || (order.stopped && order.stopped())) {
        return give_up();
      }
      if (filtered) {
        if (!row.DecodeValuesInto(layout_, row_slots, columns.size(), p.cells)) return give_up();
        Result<bool> keep = order.filter(p.cells);
        if (!keep.has_value()) return give_up();
        if (!*keep) return true;
        p.scratch.resize(width);
        for (size_t k = 0; k < width; ++k) p.scratch[k] = std::move(p.cells[order.keys[k]]);
      } else if (!row.DecodeValuesInto(layout_, key_slots, width, p.scratch)) {
        return give_up();
      }
      if (p.heap.size() == order.keep) {
        const Candidate& last = p.heap.front();
        const int c = order.compare(p.scratch, last.keys);
        if (c > 0 || (c == 0 && id > last.id)) return true;
        std::pop_heap(p.heap.begin(), p.heap.end(), before);
        held.fetch_sub(p.heap.back().bytes, std::memory_order_relaxed);
        // The cells of the row let go keep their room for the next.
        std::swap(p.heap.back().keys, p.scratch);
      } else {
        p.heap.push_back(Candidate{std::move(p.scratch), id, &row, 0});
        p.scratch = std::vector<Value>();
      }
      Candidate& added = p.heap.back();
      added.id = id;
      added.row = &row;
      added.bytes = sizeof(Candidate) + KeyBytes(added.keys);
      std::push_heap(p.heap.begin(), p.heap.end(), before);
      if (held.fetch_add(added.bytes, std::memory_order_relaxed) + added.bytes > order.max_bytes) {
        return give_up();
      }
      return true;
    };
    // With every part ended and the rows still held: the best of all the
    // parts, then their cells.
    auto collect = [&] {
      if (given_up.load()) return;
      std::vector<Candidate> all;
      for (Part& p : state) {
        for (Candidate& c : p.heap) all.push_back(std::move(c));
      }
      if (all.size() > order.keep) {
        std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(order.keep - 1),
                         all.end(), before);
        all.resize(order.keep);
      }
      std::sort(all.begin(), all.end(),
                [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
      winners.reserve(all.size());
      for (const Candidate& c : all) {
        std::optional<std::vector<Value>> values =
            c.row->DecodeValues(layout_, *slots, columns.size());
        if (!values.has_value()) {
          given_up.store(true);
          winners.clear();
          return;
        }
        winners.emplace_back(c.id, std::move(*values));
      }
    };
    if (!cache_.ForEachUnorderedInParts(parts, rows, visit, collect) || given_up.load()) {
      return false;
    }
  }
  // The rows are copies: the table's lock is not held while fn works.
  for (auto& [row_id, values] : winners) {
    if (!fn(row_id, std::move(values))) break;
  }
  return true;
}

Status Table::ForEachRow(const std::function<bool(RowWithID&&)>& fn) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  // The locked rows stay those of the snapshot below while the rows are
  // read (a change claiming meanwhile would lock rows the pass then reads
  // as their current versions).
  platform::ReaderLock scan(writers_mu_);
  if (locks_->empty()) return ForEachRowLocked(fn);
  // The rows other transactions hold: their committed versions in place of
  // the current ones; those they deleted follow the stored rows.
  RowLocks::ForeignRows foreign = locks_->Foreign(txn::CurrentReader());
  if (foreign.empty()) return ForEachRowLocked(fn);
  bool stopped = false;
  RETURN_IF_ERROR(ForEachRowLocked([&](RowWithID&& r) {
    auto it = foreign.find(r.row_id);
    if (it != foreign.end()) {
      std::optional<Row> committed = std::move(it->second);
      foreign.erase(it);
      if (!committed) return true;
      r.row = std::move(*committed);
    }
    stopped = !fn(std::move(r));
    return !stopped;
  }));
  if (stopped) return Status::OK();
  std::vector<uint64_t> deleted;
  for (const auto& [row_id, committed] : foreign) {
    if (committed) deleted.push_back(row_id);
  }
  std::sort(deleted.begin(), deleted.end());
  for (uint64_t row_id : deleted) {
    if (!fn(RowWithID{row_id, std::move(*foreign[row_id])})) break;
  }
  return Status::OK();
}

Result<std::vector<RowWithID>> Table::ScanWithIDs() const {
  std::vector<RowWithID> out;
  RETURN_IF_ERROR(ForEachRow([&](RowWithID&& r) {
    out.push_back(std::move(r));
    return true;
  }));
  return out;
}

Result<std::vector<Row>> Table::Scan() const {
  std::vector<Row> out;
  RETURN_IF_ERROR(ForEachRow([&](RowWithID&& r) {
    out.push_back(std::move(r.row));
    return true;
  }));
  return out;
}

Result<uint64_t> Table::RowCount() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  ASSIGN_OR_RETURN(uint64_t count, store_->GetRowCount());
  if (locks_->empty()) return count;
  // Rows other transactions hold count as their committed versions do.
  for (const auto& [row_id, committed] : locks_->Foreign(txn::CurrentReader())) {
    bool stored = cache_.Contains(row_id);
    if (!stored) {
      Result<std::optional<Row>> row = store_->GetRow(row_id);
      stored = row.has_value() && row->has_value();
    }
    if (stored && !committed) --count;
    if (!stored && committed) ++count;
  }
  return count;
}

Result<uint64_t> Table::EstimatedRowCount() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  return store_->GetRowCount();
}

Status Table::ForEachJournaledBatch(const std::function<void(const JournalRef&)>& fn) const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  std::optional<JournaledCache> cache;
  {
    platform::MutexLock held(journaled_mu_);
    cache = std::move(journaled_cache_);
    journaled_cache_.reset();
  }
  // The index file listed the markers before its covered length: only the
  // bytes after it are walked, unless the data file was rewritten since.
  if (cache && cache->generation == store_->files_generation()) {
    for (const JournalRef& ref : cache->refs) fn(ref);
    Status st = store_->ForEachJournaledBatch(fn, cache->from, UINT64_MAX, cache->generation);
    if (st.ok() || st.kind() != common::ErrorKind::kLockWaitTimeout) return st;
    // Rewritten meanwhile: the whole walk (some appends may be named twice).
  }
  return store_->ForEachJournaledBatch(fn);
}

Result<std::vector<RowWithID>> Table::ScanByRowIDs(std::span<const uint64_t> row_ids) {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  std::vector<RowWithID> out;
  out.reserve(row_ids.size());
  for (uint64_t row_id : row_ids) {
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadVisibleLocked(row_id));
    if (row.has_value()) out.push_back({row_id, std::move(*row)});
  }
  return out;
}

Result<std::vector<RowValues>> Table::ScanValuesByRowIDs(std::span<const uint64_t> row_ids,
                                                        std::span<const std::string> columns) {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  const std::optional<std::vector<int>> slots = SlotsLocked(columns);
  const bool repeats = HasRepeats(columns);
  std::vector<RowValues> out;
  out.reserve(row_ids.size());
  for (uint64_t row_id : row_ids) {
    bool committed_copy = false;
    ASSIGN_OR_RETURN(std::optional<std::vector<Value>> values,
                     ReadValuesLocked(row_id, slots, columns, repeats, &committed_copy));
    if (values.has_value()) out.push_back({row_id, std::move(*values), committed_copy});
  }
  return out;
}

Result<size_t> Table::ScanValuesByRowIDsInto(std::span<const uint64_t> row_ids,
                                             std::span<const std::string> columns,
                                             std::vector<RowValues>& out) {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  const std::optional<std::vector<int>> slots = SlotsLocked(columns);
  const bool repeats = HasRepeats(columns);
  size_t n = 0;
  for (uint64_t row_id : row_ids) {
    if (out.size() == n) out.emplace_back();
    RowValues& r = out[n];
    ASSIGN_OR_RETURN(bool seen, ReadValuesIntoLocked(row_id, slots, columns, repeats, r.values,
                                                     &r.committed_copy));
    if (!seen) continue;
    r.row_id = row_id;
    ++n;
  }
  return n;
}

Status Table::StreamRowValues(std::span<const std::string> columns, const ValuesFn& fn) const {
  const bool repeats = HasRepeats(columns);
  ScanView view;
  // The rows of the start: the stored ones, and those other transactions
  // have deleted but not committed (read as the versions their locks keep,
  // as are the other rows they hold).
  std::vector<uint64_t> ids;
  RowLocks::ForeignRows foreign;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    platform::ReaderLock scan(writers_mu_);
    ASSIGN_OR_RETURN(ids, store_->GetAllRowIDs());
    std::sort(ids.begin(), ids.end());
    if (!locks_->empty()) foreign = locks_->Foreign(txn::CurrentReader());
    const size_t stored = ids.size();
    for (const auto& [row_id, committed] : foreign) {
      if (committed.has_value() &&
          !std::binary_search(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(stored), row_id)) {
        ids.push_back(row_id);
      }
    }
    if (ids.size() != stored) std::sort(ids.begin(), ids.end());
    if (ids.empty()) return Status::OK();
    view.last = ids.back();
    platform::MutexLock hold(scans_mu_);
    scans_.push_back(&view);
    scan_count_.fetch_add(1, std::memory_order_release);
  }
  struct Unregister {
    const Table& table;
    ScanView& view;
    ~Unregister() {
      platform::MutexLock hold(table.scans_mu_);
      std::erase(table.scans_, &view);
      table.scan_count_.fetch_sub(1, std::memory_order_release);
    }
  } unregister{*this, view};

  std::vector<std::pair<uint64_t, std::vector<Value>>> rows;
  rows.reserve(std::min(stream_chunk_rows_, ids.size()));
  std::vector<uint64_t> missing;
  std::unordered_map<uint64_t, std::optional<Row>> kept;
  for (size_t start = 0; start < ids.size(); start += stream_chunk_rows_) {
    std::span<const uint64_t> chunk(ids.data() + start,
                                    std::min(stream_chunk_rows_, ids.size() - start));
    rows.clear();
    missing.clear();
    kept.clear();
    {
      platform::ReaderLock lock(mu_);
      RETURN_IF_ERROR(LiveLocked());
      // No change claims while the chunk is read, so what changes kept
      // for it is all they will keep.
      platform::ReaderLock scan(writers_mu_);
      {
        platform::MutexLock hold(scans_mu_);
        if (!view.kept.empty()) {
          for (uint64_t row_id : chunk) {
            auto node = view.kept.extract(row_id);
            if (!node.empty()) kept.insert(std::move(node));
          }
        }
        view.next_unread = chunk.back() + 1;
      }
      // The layout may have changed between chunks (ALTER TABLE).
      const std::optional<std::vector<int>> slots = SlotsLocked(columns);
      cache_.PeekEach(chunk, [&](uint64_t row_id, const CompactRow* cached) {
        if (!foreign.empty() || !kept.empty()) {
          const std::optional<Row>* then = nullptr;
          if (auto at_start = foreign.find(row_id); at_start != foreign.end()) {
            then = &at_start->second;
          } else if (auto it = kept.find(row_id); it != kept.end()) {
            then = &it->second;
          }
          if (then != nullptr) {
            if (then->has_value()) {
              rows.emplace_back(row_id, CellsByName(columns, Row(**then), repeats));
            }
            return;
          }
        }
        if (cached == nullptr) {
          missing.push_back(row_id);
          return;
        }
        if (slots.has_value()) {
          if (auto values = cached->DecodeValues(layout_, *slots, columns.size())) {
            rows.emplace_back(row_id, std::move(*values));
            return;
          }
        }
        rows.emplace_back(row_id, CellsByName(columns, cached->Decode(layout_), repeats));
      });
      if (!missing.empty()) {
        // A damaged record fails the scan (and makes the store damaged).
        ASSIGN_OR_RETURN(std::vector<RowWithID> read, store_->ReadRows(missing));
        for (RowWithID& r : read) {
          rows.emplace_back(r.row_id, CellsByName(columns, std::move(r.row), repeats));
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
      }
    }
    for (auto& [row_id, values] : rows) {
      if (!fn(row_id, std::move(values))) return Status::OK();
    }
  }
  return Status::OK();
}

}  // namespace brenvik::storage::memory
