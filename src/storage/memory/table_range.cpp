/*
 * Turns the values or bounds given for an index into a span of encoded keys, then that span into
 * row ids and, for some callers, rows. PrefixSpan and RangeSpan build the span, IdsInSpan reads
 * the index's current entries, and the same span is put to the row locks, whose ghost keys lead to
 * rows a transaction has moved off a key. Reads go through VisibleIdsLocked, which answers for the
 * current reader, while CandidatesLocked works for a given transaction and keeps the rows others
 * hold. The public-style lookups take mu_ for reading first; the functions ending in Locked take
 * no lock themselves.
 */
#include <fmt/format.h>

#include <algorithm>

#include "storage/memory/table.h"

namespace brenvik::storage::memory {

using common::Error;
using common::ErrorKind;
using common::Result;

namespace {

// An absent bound is not null: it leaves that end of the range open, while a bound that is present
// with a null value empties the range.
bool IsNull(const std::optional<Table::KeyBound>& bound) {
  return bound.has_value() && KindOf(bound->value) == ValueKind::kNull;
}

// The view points into the string held by `to`, so the span must outlive its use. Nullopt stands
// for a range without an upper end.
std::optional<std::string_view> UpperOf(const std::optional<std::string>& to) {
  if (!to.has_value()) return std::nullopt;
  return std::string_view(*to);
}

}  // namespace

// Nullopt means that nothing can match, and callers treat it as an empty result rather than an
// error. With an index on two columns, two values give an exact span and one value gives a range
// over the keys that begin with it.
std::optional<Table::KeySpan> Table::PrefixSpan(const Index& index, std::span<const Value> values) {
  if (values.empty()) return std::nullopt;
  std::optional<std::string> key = index.KeyOf(values);
  if (!key) return std::nullopt;
  if (values.size() == index.columns().size()) {
    // The ghost keys equal to the key: those in [key, key + "\0").
    std::string to = *key + '\0';
    return KeySpan{std::move(*key), std::move(to), true};
  }
  // The end is worked out before the key is moved into the span; the other way round it would be
  // derived from a moved-from string.
  std::optional<std::string> to = PrefixEnd(*key);
  return KeySpan{std::move(*key), std::move(to), false};
}

// Bounds apply to the index's first column only, whose sort order shapes both ends. The span is
// never exact, even when both bounds hold the same value, so it is read with Range.
std::optional<Table::KeySpan> Table::RangeSpan(const Index& index,
                                               const std::optional<KeyBound>& lower,
                                               const std::optional<KeyBound>& upper) {
  // A null bound compares as unknown with every value: nothing matches.
  if (IsNull(lower) || IsNull(upper) || index.columns().empty()) return std::nullopt;
  const KeyOrder order = index.orders().front();
  std::string from =
      lower ? LowerKeyBound(lower->value, lower->inclusive, order) : FirstKeyOf(order);
  std::optional<std::string> to =
      upper ? std::optional<std::string>(UpperKeyBound(upper->value, upper->inclusive, order))
            : EndKeyOf(order);
  return KeySpan{std::move(from), std::move(to), false};
}

// An exact span is looked up by `from` alone; its `to` serves only the ghost key lookups, which
// take a range.
std::vector<uint64_t> Table::IdsInSpan(const Index& index, const KeySpan& span) {
  if (span.exact) return index.FindAll(span.from);
  return index.Range(span.from, UpperOf(span.to));
}

Result<std::vector<uint64_t>> Table::LookupRange(std::string_view index_name,
                                                 const std::optional<KeyBound>& lower,
                                                 const std::optional<KeyBound>& upper) const {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* index, LiveIndexLocked(index_name));
  std::optional<KeySpan> span = RangeSpan(*index, lower, upper);
  if (!span) return std::vector<uint64_t>{};
  std::vector<uint64_t> ids = IdsInSpan(*index, *span);
  // If another transaction has changed a row's key from 5 to 8 without committing, the index has
  // the row under 8 only; a lookup of 5 gets it back here through its ghost key. Ids added this
  // way go at the end, so the result is not in key order.
  VisibleIdsLocked(ids, index_name, span->from, UpperOf(span->to));
  return ids;
}

Result<std::vector<uint64_t>> Table::LookupPrefix(std::string_view index_name,
                                                  std::span<const Value> values) const {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* index, LiveIndexLocked(index_name));
  std::optional<KeySpan> span = PrefixSpan(*index, values);
  if (!span) return std::vector<uint64_t>{};
  std::vector<uint64_t> ids = IdsInSpan(*index, *span);
  VisibleIdsLocked(ids, index_name, span->from, UpperOf(span->to));
  return ids;
}

// Gives each row id once, in ascending order, whatever the order of `keys`. `ghosts` is only ever
// set to true, so the caller must start it at false.
std::vector<uint64_t> Table::PrefixIdsLocked(const Index& index, std::string_view index_name,
                                             std::span<const std::vector<Value>> keys,
                                             bool* ghosts) const {
  std::vector<uint64_t> ids;
  for (const std::vector<Value>& values : keys) {
    std::optional<KeySpan> span = PrefixSpan(index, values);
    if (!span) continue;
    std::vector<uint64_t> found = IdsInSpan(index, *span);
    const bool ghost = VisibleIdsLocked(found, index_name, span->from, UpperOf(span->to));
    if (ghosts != nullptr && ghost) *ghosts = true;
    ids.insert(ids.end(), found.begin(), found.end());
  }
  // Prefixes may overlap: on a two-column index, {5} and {5, 7} both find a row keyed (5, 7),
  // which must not be returned twice.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<std::vector<RowValues>> Table::ReadValuesByPrefixes(std::string_view index_name,
                                                          std::span<const std::vector<Value>> keys,
                                                          std::span<const std::string> columns) {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* index, LiveIndexLocked(index_name));
  // Changes claim beside this read (ChangeInSteps): one that moves keys
  // while it runs, or whose ghost keys found rows (its commit may come
  // before the row is read), may hand over a row whose cells hold another
  // key than the one it was found by.
  const uint64_t moves = key_moves_.load();
  bool ghosts = false;
  const std::vector<uint64_t> ids = PrefixIdsLocked(*index, index_name, keys, &ghosts);
  const std::optional<std::vector<int>> slots = SlotsLocked(columns);
  const bool repeats = HasRepeats(columns);
  std::vector<RowValues> out;
  out.reserve(ids.size());
  for (uint64_t row_id : ids) {
    bool committed_copy = false;
    ASSIGN_OR_RETURN(std::optional<std::vector<Value>> values,
                     ReadValuesLocked(row_id, slots, columns, repeats, &committed_copy));
    // A row without values does not exist for this reader and is left out, so the result may be
    // shorter than `ids`.
    if (values.has_value()) out.push_back({row_id, std::move(*values), committed_copy});
  }
  // The counter was sampled before the index was searched, so a key move during either the search
  // or the reads shows up here. Which row it touched is not known, hence all of them are marked.
  if (ghosts || key_moves_.load() != moves) {
    for (RowValues& r : out) r.committed_copy = true;
  }
  return out;
}

Result<std::vector<RowWithID>> Table::ReadByPrefixes(std::string_view index_name,
                                                     std::span<const std::vector<Value>> keys) {
  platform::ReaderLock lock(mu_);
  ASSIGN_OR_RETURN(const Index* index, LiveIndexLocked(index_name));
  const std::vector<uint64_t> ids = PrefixIdsLocked(*index, index_name, keys);
  std::vector<RowWithID> out;
  out.reserve(ids.size());
  for (uint64_t row_id : ids) {
    ASSIGN_OR_RETURN(std::optional<Row> row, ReadVisibleLocked(row_id));
    if (row.has_value()) out.push_back({row_id, std::move(*row)});
  }
  return out;
}

// Without an index name the keys and bounds of the query are not looked at and every stored row is
// a candidate. Rows held by others are not filtered out, so a candidate's current version need not
// be the one that counts in the end.
Result<std::vector<uint64_t>> Table::CandidatesLocked(const RowQuery& query,
                                                      const txn::Transaction* tx) const {
  std::vector<uint64_t> ids;
  const txn::TransactionID me = tx != nullptr ? tx->id() : 0;
  if (query.index_name.empty()) {
    ASSIGN_OR_RETURN(ids, store_->GetAllRowIDs());
    // Rows others deleted are no longer stored but may come back.
    if (!locks_->empty()) {
      std::vector<uint64_t> locked = locks_->LockedByOthers(me);
      ids.insert(ids.end(), locked.begin(), locked.end());
    }
  } else {
    ASSIGN_OR_RETURN(const Index* index, LiveIndexLocked(query.index_name));
    auto add = [&](const KeySpan& span) {
      std::vector<uint64_t> found = IdsInSpan(*index, span);
      ids.insert(ids.end(), found.begin(), found.end());
      // A row that another transaction moved out of the span returns to it if that change is
      // undone, so it has to be a candidate too.
      AddGhostRowsLocked(ids, tx, query.index_name, span.from, UpperOf(span.to));
    };
    if (query.range) {
      if (std::optional<KeySpan> span = RangeSpan(*index, query.lower, query.upper)) add(*span);
    } else {
      for (const std::vector<Value>& values : query.keys) {
        if (std::optional<KeySpan> span = PrefixSpan(*index, values)) add(*span);
      }
    }
  }
  // Both branches can add an id twice, since ghost and locked rows are appended unchecked. Stored
  // rows 3, 7, 9 and locked rows 7, 12 become 3, 7, 9, 12.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace brenvik::storage::memory
