#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/logger.h"
#include "storage/memory/index_file.h"
#include "storage/memory/table.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr size_t kReadChunkRows = 8192;

using Entries = std::vector<std::pair<std::string, uint64_t>>;

struct MergedIndex {
  Entries entries;
  std::vector<uint64_t> left_out;
};

bool KeyLess(const std::pair<std::string, uint64_t>& a, const std::pair<std::string, uint64_t>& b) {
  return a.first < b.first;
}

// The sections of `file` in the order of `indexes`, when it holds exactly
// one of each index as defined now; else nullopt.
std::optional<std::vector<IndexFileSection*>> MatchSections(
    IndexFileContents& file, const std::vector<const Index*>& indexes) {
  if (file.indexes.size() != indexes.size()) return std::nullopt;
  std::vector<IndexFileSection*> out;
  for (const Index* index : indexes) {
    const std::string definition = index->DefinitionText();
    auto it = std::find_if(file.indexes.begin(), file.indexes.end(), [&](const IndexFileSection& s) {
      return s.name == index->name() && s.definition == definition;
    });
    if (it == file.indexes.end()) return std::nullopt;
    out.push_back(&*it);
  }
  return out;
}

// A set of row ids. Ids mostly fill their range (they are handed out in
// order): a bitmap over it then answers a lookup in one step; ids spread
// thinly are searched in the sorted list.
class RowIdSet {
 public:
  // REQUIRES: not sealed.
  void Add(uint64_t id) { ids_.push_back(id); }
  // Done adding.
  void Seal() {
    if (ids_.empty()) return;
    if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
    low_ = ids_.front();
    const uint64_t span = ids_.back() - low_;
    if (span / 64 > ids_.size()) return;
    bits_.assign(static_cast<size_t>(span) + 1, false);
    for (uint64_t id : ids_) bits_[static_cast<size_t>(id - low_)] = true;
    ids_ = {};
  }
  bool empty() const { return ids_.empty() && bits_.empty(); }
  bool Contains(uint64_t id) const {
    if (!bits_.empty()) return id >= low_ && id - low_ < bits_.size() && bits_[id - low_];
    return std::binary_search(ids_.begin(), ids_.end(), id);
  }

 private:
  std::vector<uint64_t> ids_;
  std::vector<bool> bits_;
  uint64_t low_ = 0;
};

// Every index's entries over the rows of `now`: the entries `sections` (of
// `covered`, matched to `indexes`; none when null) hold for rows still at
// the offset they were taken at, and the keys of every other row, read
// from its record at its offset in `now`. Equal keys: the saved entries
// first, in their order, then the rows read, in file order. `*reread` is
// set to the rows read. `stop` is asked between chunks (true: fails with
// kLockWaitTimeout).
Result<std::vector<MergedIndex>> MergeKeys(const std::vector<const Index*>& indexes,
                                           const std::vector<std::pair<uint64_t, int64_t>>* covered,
                                           const std::vector<IndexFileSection*>* sections,
                                           const DiskStore::RowOffsets& now, const DiskStore& store,
                                           const std::function<bool()>& stop, uint64_t* reread) {
  // Rows whose saved entries no longer hold, and rows to read.
  RowIdSet dropped;
  std::vector<std::pair<int64_t, uint64_t>> to_read;
  {
    static const std::vector<std::pair<uint64_t, int64_t>> kNone;
    const auto& old_rows = covered != nullptr ? *covered : kNone;
    size_t i = 0;
    for (const auto& [id, offset] : now.rows) {
      while (i < old_rows.size() && old_rows[i].first < id) dropped.Add(old_rows[i++].first);
      if (i < old_rows.size() && old_rows[i].first == id) {
        // The same offset is the same version: a change appends a new
        // record, and offsets only grow while the data file is not
        // rewritten (which moves the generation on and removes the file).
        if (old_rows[i].second == offset) {
          ++i;
          continue;
        }
        dropped.Add(id);
        ++i;
      }
      to_read.emplace_back(offset, id);
    }
    for (; i < old_rows.size(); ++i) dropped.Add(old_rows[i].first);
    dropped.Seal();
  }
  *reread = to_read.size();
  std::vector<MergedIndex> out(indexes.size());
  if (sections != nullptr) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      IndexFileSection& s = *(*sections)[k];
      if (dropped.empty()) {
        out[k].entries = std::move(s.entries);
        out[k].left_out = std::move(s.left_out);
        continue;
      }
      // In place, keeping the order: no second copy of the entries.
      std::erase_if(s.entries, [&](const auto& e) { return dropped.Contains(e.second); });
      std::erase_if(s.left_out, [&](uint64_t id) { return dropped.Contains(id); });
      out[k].entries = std::move(s.entries);
      out[k].left_out = std::move(s.left_out);
    }
  }
  if (to_read.empty()) return out;
  std::sort(to_read.begin(), to_read.end());
  std::vector<Entries> extra(indexes.size());
  std::vector<int64_t> offsets;
  for (size_t start = 0; start < to_read.size(); start += kReadChunkRows) {
    if (stop && stop()) {
      return Error(ErrorKind::kLockWaitTimeout, "index file write stopped");
    }
    const size_t n = std::min(kReadChunkRows, to_read.size() - start);
    offsets.clear();
    for (size_t i = start; i < start + n; ++i) offsets.push_back(to_read[i].first);
    ASSIGN_OR_RETURN(std::vector<Row> rows, store.ReadRowsAt(offsets, now.generation));
    for (size_t i = 0; i < rows.size(); ++i) {
      const uint64_t id = to_read[start + i].second;
      for (size_t k = 0; k < indexes.size(); ++k) {
        if (std::optional<std::string> key = indexes[k]->KeyFor(rows[i])) {
          extra[k].emplace_back(std::move(*key), id);
        } else if (indexes[k]->LeavesOut(rows[i])) {
          out[k].left_out.push_back(id);
        }
      }
    }
  }
  for (size_t k = 0; k < indexes.size(); ++k) {
    std::stable_sort(extra[k].begin(), extra[k].end(), KeyLess);
    if (out[k].entries.empty()) {
      out[k].entries = std::move(extra[k]);
      continue;
    }
    Entries merged;
    merged.reserve(out[k].entries.size() + extra[k].size());
    std::merge(std::make_move_iterator(out[k].entries.begin()),
               std::make_move_iterator(out[k].entries.end()),
               std::make_move_iterator(extra[k].begin()), std::make_move_iterator(extra[k].end()),
               std::back_inserter(merged), KeyLess);
    out[k].entries = std::move(merged);
  }
  return out;
}

// Builds each index from its entries, the large ones on threads of their
// own: the trees share nothing, and a table's indexes then take about as
// long as its largest.
void BuildSideBySide(const std::vector<Index*>& indexes, std::vector<MergedIndex>* merged) {
  constexpr size_t kLargeIndex = 4096;
  std::vector<std::thread> builders;
  std::vector<bool> built(indexes.size(), false);
  for (size_t k = 0; k + 1 < indexes.size(); ++k) {
    if ((*merged)[k].entries.size() < kLargeIndex) continue;
    try {
      // The entries move only once the thread runs: a thread that cannot
      // be had leaves them for this one.
      builders.emplace_back([index = indexes[k], entries = &(*merged)[k].entries] {
        index->BuildFromSorted(std::move(*entries));
      });
      built[k] = true;
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest are built here
    }
  }
  for (size_t k = 0; k < indexes.size(); ++k) {
    if (!built[k]) indexes[k]->BuildFromSorted(std::move((*merged)[k].entries));
  }
  for (std::thread& t : builders) t.join();
}

bool RepeatsKey(const Entries& entries) {
  return std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
           return a.first == b.first;
         }) != entries.end();
}

}  // namespace

bool Table::LoadIndexFileLocked(const std::vector<Index*>& indexes,
                                const std::string& auto_inc_column) {
  Result<std::optional<std::string>> bytes = store_->ReadIndexFile();
  if (!bytes.has_value()) {
    common::Log("Warning: table {}.{}: index file {} not read ({}); its indexes are built from "
                "the rows",
                db_name_, name_, store_->keys_path(), bytes.error().message());
    return false;
  }
  if (!bytes->has_value()) {
    if (store_->data_size() > 0) {
      common::Log("Table {}.{}: no index file {}; its indexes are built from the rows", db_name_,
                  name_, store_->keys_path());
    }
    return false;
  }
  auto reject = [&](std::string_view why) {
    common::Log("Warning: table {}.{}: index file {} not used: {}; it is removed and the indexes "
                "are built from the rows",
                db_name_, name_, store_->keys_path(), why);
    store_->RemoveIndexFile();
    return false;
  };
  Result<IndexFileContents> file = DecodeIndexFile(**bytes);
  bytes->reset();
  if (!file.has_value()) return reject(file.error().message());
  Result<uint32_t> digest = store_->DataDigest(file->data_length);
  if (!digest.has_value()) return reject(digest.error().message());
  if (*digest != file->data_digest) {
    return reject(fmt::format("it covers another data file than {}", store_->data_path()));
  }
  std::vector<const Index*> wanted(indexes.begin(), indexes.end());
  std::optional<std::vector<IndexFileSection*>> sections = MatchSections(*file, wanted);
  if (!sections) return reject("it holds other indexes than the table defines");
  Result<DiskStore::RowOffsets> now = store_->SnapshotRowOffsets();
  if (!now.has_value()) return false;  // damaged: the store has said why
  uint64_t reread = 0;
  Result<std::vector<MergedIndex>> merged =
      MergeKeys(wanted, &file->rows, &*sections, *now, *store_, nullptr, &reread);
  if (!merged.has_value()) return false;  // a damaged record: the store is damaged now
  for (size_t k = 0; k < indexes.size(); ++k) {
    if (indexes[k]->is_unique() && RepeatsKey((*merged)[k].entries)) {
      return reject(fmt::format("a key of unique index {} repeats", indexes[k]->name()));
    }
  }
  for (size_t k = 0; k < indexes.size(); ++k) {
    indexes[k]->CountLeftOut(static_cast<int64_t>((*merged)[k].left_out.size()));
  }
  BuildSideBySide(indexes, &*merged);
  if (!now->rows.empty()) next_row_id_ = now->rows.back().first + 1;
  if (!auto_inc_column.empty()) {
    next_auto_inc_ = std::max(next_auto_inc_.load(), file->next_auto_inc);
    // The file's counter passes every value of the records it covers; the
    // later ones are walked as a full open walks them all.
    Status scanned = store_->ForEachRecord(
        [&](const Row& row) NO_THREAD_SAFETY_ANALYSIS { PassAutoIncLocked(row, auto_inc_column); },
        file->data_length);
    if (!scanned.ok()) {
      common::Log("Warning: table {}.{}: later records not read for the auto-increment counter: {}",
                  db_name_, name_, scanned.message());
    }
  }
  if (reread > 0) {
    common::Log("Table {}.{}: indexes loaded from {}; {} row(s) changed since were read again",
                db_name_, name_, store_->keys_path(), reread);
  }
  loaded_from_file_ = true;
  {
    platform::MutexLock held(journaled_mu_);
    JournaledCache cache;
    cache.refs.reserve(file->journaled.size());
    for (const auto& [txn, append] : file->journaled) cache.refs.push_back({txn, append});
    cache.from = file->data_length;
    cache.generation = now->generation;
    journaled_cache_ = std::move(cache);
  }
  {
    platform::MutexLock note(index_file_note_mu_);
    index_file_covers_ = {file->data_length, now->generation};
  }
  return true;
}

Status Table::WriteIndexFile(IndexFileWrite when, const std::atomic<bool>* cancel,
                             uint64_t min_tail) const {
  DiskStore* store = nullptr;
  std::vector<std::shared_ptr<Index>> held;
  {
    platform::ReaderLock lock(mu_);
    RETURN_IF_ERROR(LiveLocked());
    // The store lives as long as the table; a rename or drop moves its
    // generation on, so no file is installed for files that moved.
    store = store_.get();
    for (const auto& [name, index] : indexes_) held.push_back(index);
  }
  std::vector<const Index*> indexes;
  for (const auto& index : held) indexes.push_back(index.get());
  {
    // Decided without reading the file when what it covers is known.
    std::pair<uint64_t, uint64_t> covers;
    {
      platform::MutexLock note(index_file_note_mu_);
      covers = index_file_covers_;
    }
    const uint64_t size = store->data_size();
    if (covers.first != kNoIndexFile && covers.second == store->files_generation() &&
        covers.first <= size) {
      if (covers.first == size) return Status::OK();
      if (when == IndexFileWrite::kIfTailLarge &&
          size - covers.first < std::max(min_tail, covers.first / 2)) {
        return Status::OK();
      }
    }
  }
  ASSIGN_OR_RETURN(DiskStore::RowOffsets now, store->SnapshotRowOffsets());
  // Taken after the rows: past every value the records before the noted
  // length hold (a value is taken before its row is appended).
  const int64_t next_auto_inc = next_auto_inc_.load();
  // The file there now, when it still describes these files.
  std::optional<IndexFileContents> previous;
  std::optional<std::vector<IndexFileSection*>> sections;
  if (Result<std::optional<std::string>> bytes = store->ReadIndexFile();
      bytes.has_value() && bytes->has_value()) {
    Result<IndexFileContents> file = DecodeIndexFile(**bytes);
    if (file.has_value() && file->data_length <= now.data_length) {
      Result<uint32_t> digest = store->DataDigest(file->data_length, now.generation);
      if (digest.has_value() && *digest == file->data_digest) {
        previous = std::move(*file);
        sections = MatchSections(*previous, indexes);
        if (!sections) previous.reset();
      }
    }
  }
  const uint64_t covered = previous ? previous->data_length : 0;
  {
    platform::MutexLock note(index_file_note_mu_);
    index_file_covers_ = {covered, now.generation};
  }
  if (previous && covered == now.data_length) return Status::OK();  // nothing new
  if (when == IndexFileWrite::kIfTailLarge) {
    const uint64_t tail = now.data_length - covered;
    if (tail < std::max(min_tail, covered / 2)) return Status::OK();
  }
  // A change of the table's structure or files waits for nothing here, but
  // a write made pointless by one stops early.
  auto stop = [&] {
    return gate_wanted_.load(std::memory_order_acquire) > 0 ||
           (cancel != nullptr && cancel->load(std::memory_order_acquire));
  };
  uint64_t reread = 0;
  ASSIGN_OR_RETURN(std::vector<MergedIndex> merged,
                   MergeKeys(indexes, previous ? &previous->rows : nullptr,
                             previous ? &*sections : nullptr, now, *store, stop, &reread));
  IndexFileContents out;
  // The journaled batches: the previous file's, then those of the bytes it
  // did not cover, up to the length noted.
  if (previous) out.journaled = std::move(previous->journaled);
  RETURN_IF_ERROR(store->ForEachJournaledBatch(
      [&](const JournalRef& ref) { out.journaled.emplace_back(ref.txn, ref.append); }, covered,
      now.data_length, now.generation));
  out.data_length = now.data_length;
  const uint64_t out_length = out.data_length;
  ASSIGN_OR_RETURN(out.data_digest, store->DataDigest(now.data_length, now.generation));
  out.next_auto_inc = next_auto_inc;
  out.rows = std::move(now.rows);
  previous.reset();
  out.indexes.reserve(indexes.size());
  for (size_t k = 0; k < indexes.size(); ++k) {
    IndexFileSection& s = out.indexes.emplace_back();
    s.name = indexes[k]->name();
    s.definition = indexes[k]->DefinitionText();
    s.left_out = std::move(merged[k].left_out);
    std::sort(s.left_out.begin(), s.left_out.end());
    s.entries = std::move(merged[k].entries);
  }
  merged.clear();
  const std::string bytes = EncodeIndexFile(out);
  out = {};
  RETURN_IF_ERROR(store->InstallIndexFile(bytes, now.generation));
  platform::MutexLock note(index_file_note_mu_);
  index_file_covers_ = {out_length, now.generation};
  return Status::OK();
}

}  // namespace brenvik::storage::memory
