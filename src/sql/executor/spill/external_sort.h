#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error_kind.h"
#include "common/status.h"
#include "sql/executor/spill/run_file.h"
#include "sql/executor/spill/temp_files.h"
#include "sql/executor/statement_memory.h"

// An external merge sort of items of type T: the operator sorts what fits
// its share of memory and writes it as a run (AddRun); Merge then hands
// every item of the runs and of what is left in memory on in order, a
// k-way merge holding one item per run. Ties keep the order of the runs
// (the earlier run first), so a `less` that is stable over arrival order
// stays stable. Runs are merged in tiers as they come: kMaxFanIn runs of one
// tier, the newest ones, become one run of the next, so few files are open
// at once and each item is rewritten about log_kMaxFanIn(runs) times.
// Owned by one operator; not thread-safe.
namespace brenvik::sql::executor::spill {

// The runs merged at once: each holds a block of its file in memory and a
// descriptor open.
inline constexpr size_t kMaxFanIn = 32;

// What an operator that spills may hold beyond its share for the run it is
// forming: without it, an operator whose share another one took would
// write runs of one item each. A small constant per spilling operator.
inline constexpr size_t kRunFloorBytes = 256 * 1024;

// Counts in `share` the `bytes` of one more entry an operator keeps for a
// sort. When the share is full and the hold can spill, the entries held go
// to a sorted run first (`spill`, which clears `share` and sets `over` to
// 0) once what is held past the share would pass kRunFloorBytes; until then
// the run being formed holds them past the share, `over` counting their
// bytes. Fails as MemoryHold::Add does when the hold cannot spill.
template <typename Spill>
common::Status KeepForRun(MemoryHold& share, size_t& over, size_t bytes, Spill&& spill) {
  common::Status added = share.Add(bytes);
  if (added.ok()) return {};
  if (share.temp_files() == nullptr) return added;
  if (over + bytes > kRunFloorBytes) {
    RETURN_IF_ERROR(spill());
    added = share.Add(bytes);
  }
  if (!added.ok()) over += bytes;
  return {};
}

template <typename T>
class ExternalSort {
 public:
  struct Ops {
    // Appends the record of an item.
    std::function<void(const T&, std::string&)> encode;
    // Reads an item back; false for a damaged record.
    std::function<bool(std::string_view, T&)> decode;
    std::function<bool(const T&, const T&)> less;
    // Called between items of the longer merges: a failure (the statement
    // was killed) ends the sort. May be empty.
    std::function<common::Status()> poll;
  };
  // Emit's answer false stops the merge (no further item is wanted).
  using Emit = std::function<common::Result<bool>(T&&)>;

  // `files` counts the runs' bytes (`table` names them past its bound);
  // it must outlive the sort.
  ExternalSort(TempFiles* files, std::string table, Ops ops)
      : files_(files), table_(std::move(table)), ops_(std::move(ops)) {}

  bool spilled() const { return !runs_.empty(); }
  size_t runs() const { return runs_.size(); }

  // Sorts `items` (stably) and writes them as the next run; `items` is left
  // empty. Fails with the temporary files' errors.
  common::Status AddRun(std::vector<T>& items) {
    std::ranges::stable_sort(items, ops_.less);
    ASSIGN_OR_RETURN(std::unique_ptr<RunFile> file, RunFile::Create(files_, table_));
    std::string record;
    for (const T& item : items) {
      record.clear();
      ops_.encode(item, record);
      RETURN_IF_ERROR(file->Append(record));
    }
    RETURN_IF_ERROR(file->Flush());
    items = std::vector<T>();
    runs_.push_back(std::move(file));
    tiers_.push_back(0);
    while (runs_.size() >= kMaxFanIn) {
      const size_t first = runs_.size() - kMaxFanIn;
      if (tiers_[first] != tiers_.back()) break;
      RETURN_IF_ERROR(MergeGroup(first, runs_.size()));
    }
    return {};
  }

  // Hands every item on in order: those of the runs and `rest` (sorted
  // here; it counts as the last run). Fails with the first failure of the
  // files, of `emit` or of `poll`; the runs are used up either way.
  common::Status Merge(std::vector<T> rest, const Emit& emit) {
    std::ranges::stable_sort(rest, ops_.less);
    while (runs_.size() + 1 > kMaxFanIn) {
      RETURN_IF_ERROR(MergeGroup(runs_.size() - (kMaxFanIn - 1), runs_.size()));
    }
    std::vector<std::unique_ptr<RunFile>> runs = std::move(runs_);
    runs_.clear();
    tiers_.clear();
    return MergeRuns(runs, std::move(rest), emit);
  }

 private:
  // One source of the merge: a run's reader, or the items left in memory.
  struct Cursor {
    std::unique_ptr<RunReader> reader;
    std::vector<T>* rest = nullptr;
    size_t next = 0;
    T item;
  };

  // Moves the cursor's next item into `item`; false at its end.
  common::Result<bool> Advance(Cursor& c) {
    if (c.rest != nullptr) {
      if (c.next >= c.rest->size()) return false;
      c.item = std::move((*c.rest)[c.next++]);
      return true;
    }
    ASSIGN_OR_RETURN(std::optional<std::string_view> record, c.reader->Next());
    if (!record.has_value()) return false;
    c.item = T();
    if (!ops_.decode(*record, c.item)) {
      return common::Error(common::ErrorKind::kCorruption, "temporary file record damaged");
    }
    return true;
  }

  common::Status MergeRuns(std::vector<std::unique_ptr<RunFile>>& runs, std::vector<T> rest,
                           const Emit& emit) {
    std::vector<Cursor> cursors(runs.size() + 1);
    for (size_t i = 0; i < runs.size(); ++i) {
      cursors[i].reader = std::make_unique<RunReader>(*runs[i]);
    }
    cursors.back().rest = &rest;
    // A min-heap of cursor numbers by their items; ties by cursor number.
    std::vector<size_t> heap;
    auto after = [&](size_t a, size_t b) {
      if (ops_.less(cursors[b].item, cursors[a].item)) return true;
      if (ops_.less(cursors[a].item, cursors[b].item)) return false;
      return a > b;
    };
    for (size_t i = 0; i < cursors.size(); ++i) {
      ASSIGN_OR_RETURN(bool has, Advance(cursors[i]));
      if (has) heap.push_back(i);
    }
    std::ranges::make_heap(heap, after);
    size_t ticks = 0;
    while (!heap.empty()) {
      if (ops_.poll && ++ticks % 4096 == 0) RETURN_IF_ERROR(ops_.poll());
      std::ranges::pop_heap(heap, after);
      const size_t i = heap.back();
      ASSIGN_OR_RETURN(bool more, emit(std::move(cursors[i].item)));
      if (!more) return {};
      ASSIGN_OR_RETURN(bool has, Advance(cursors[i]));
      if (has) {
        std::ranges::push_heap(heap, after);
      } else {
        heap.pop_back();
      }
    }
    return {};
  }

  // Merges runs [first, end) (the newest ones) into one, which takes their
  // place, a tier above the highest of them.
  common::Status MergeGroup(size_t first, size_t end) {
    std::vector<std::unique_ptr<RunFile>> group;
    uint32_t tier = 0;
    for (size_t i = first; i < end; ++i) {
      group.push_back(std::move(runs_[i]));
      tier = std::max(tier, tiers_[i] + 1);
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                runs_.begin() + static_cast<std::ptrdiff_t>(end));
    tiers_.erase(tiers_.begin() + static_cast<std::ptrdiff_t>(first),
                 tiers_.begin() + static_cast<std::ptrdiff_t>(end));
    ASSIGN_OR_RETURN(std::unique_ptr<RunFile> out, RunFile::Create(files_, table_));
    std::string record;
    const common::Status merged = MergeRuns(group, {}, [&](T&& item) -> common::Result<bool> {
      record.clear();
      ops_.encode(item, record);
      if (common::Status st = out->Append(record); !st.ok()) return common::Error(std::move(st));
      return true;
    });
    RETURN_IF_ERROR(merged);
    RETURN_IF_ERROR(out->Flush());
    runs_.push_back(std::move(out));
    tiers_.push_back(tier);
    return {};
  }

  TempFiles* files_;
  std::string table_;
  Ops ops_;
  std::vector<std::unique_ptr<RunFile>> runs_;  // in arrival order
  std::vector<uint32_t> tiers_;                  // by run: merges it went through
};

}  // namespace brenvik::sql::executor::spill
