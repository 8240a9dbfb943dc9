#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "sql/executor/operators/key_set.h"
#include "sql/executor/spill/external_sort.h"
#include "sql/executor/statement_memory.h"

// DISTINCT past its share of memory. The keys of the rows passed stay in
// memory (SeenKeys) until the share is full; from then on a row whose key
// is among them is a repeat, and any other is put aside (DeferredDistinct)
// with its key and its arrival number: at the end the first row of each
// key put aside is handed on, in arrival order or key order. Since every
// key in memory came before any row put aside, the rows handed on are the
// ones an unbounded DISTINCT hands on. Owned by one operator; not
// thread-safe.
namespace brenvik::sql::executor::spill {

class SeenKeys {
 public:
  // REQUIRES: `hold` outlives the set.
  explicit SeenKeys(MemoryHold& hold) : hold_(hold) {}

  enum class Seen : uint8_t {
    kBefore,   // a repeat of a row passed
    kNew,      // passed now, and remembered
    kUnknown,  // not among the rows remembered, and the share is full
  };
  // Where `key` stands; kNew remembers it (taking `key`; kUnknown leaves
  // it as it was, kBefore unspecified). Fails with the memory error when
  // the share is full and no temporary file can be made.
  common::Result<Seen> Check(std::string& key) {
    if (full_) return seen_.contains(key) ? Seen::kBefore : Seen::kUnknown;
    // One lookup for a key not seen: the spot it gives takes the key once
    // the share has room for it.
    const operators::KeySet::Spot spot = seen_.Find(key);
    if (spot.found) return Seen::kBefore;
    // A slot of an array at most half full is two to four per key, and a
    // long key its own text.
    const size_t bytes = 4 * operators::KeySet::kSlotBytes + operators::KeySet::TextBytes(key);
    if (credit_ < bytes) {
      // The bound is asked a chunk at a time, and for the key alone when no
      // chunk fits.
      if (hold_.Add(kChunk + bytes).ok()) {
        credit_ += kChunk + bytes;
      } else if (common::Status st = hold_.Add(bytes); st.ok()) {
        credit_ += bytes;
      } else {
        if (hold_.temp_files() == nullptr) return common::Error(std::move(st));
        full_ = true;
        return Seen::kUnknown;
      }
    }
    credit_ -= bytes;
    seen_.Insert(spot, std::move(key));
    return Seen::kNew;
  }
  bool full() const { return full_; }

 private:
  static constexpr size_t kChunk = 16 * 1024;
  MemoryHold& hold_;
  operators::KeySet seen_;
  size_t credit_ = 0;  // bytes taken from hold_ not spent on keys yet
  bool full_ = false;
};

// T: an item with `std::string key` and `uint64_t seq` (its arrival
// number) beside what the operator hands on.
template <typename T>
class DeferredDistinct {
 public:
  using Emit = std::function<common::Result<bool>(T&&)>;
  struct Codec {
    std::function<void(const T&, std::string&)> encode;
    std::function<bool(std::string_view, T&)> decode;
    // About how many bytes an item holds.
    std::function<size_t(const T&)> bytes;
  };

  // `files` counts the files (it must outlive this); `poll` may be empty.
  DeferredDistinct(TempFiles* files, std::string table, Codec codec,
                   std::function<common::Status()> poll)
      : files_(files), table_(std::move(table)), codec_(std::move(codec)), poll_(std::move(poll)) {
    by_key_ = std::make_unique<ExternalSort<T>>(
        files_, table_,
        typename ExternalSort<T>::Ops{.encode = codec_.encode,
                                      .decode = codec_.decode,
                                      .less =
                                          [](const T& a, const T& b) {
                                            if (a.key != b.key) return a.key < b.key;
                                            return a.seq < b.seq;
                                          },
                                      .poll = poll_});
  }

  bool empty() const { return items_.empty() && !by_key_->spilled(); }

  // Puts `item` aside (a run of at most kRunFloorBytes at a time).
  common::Status Add(T&& item) {
    bytes_ += codec_.bytes(item);
    items_.push_back(std::move(item));
    if (bytes_ < kRunFloorBytes) return {};
    bytes_ = 0;
    return by_key_->AddRun(items_);
  }

  // Hands on the first item of each key put aside, in arrival order when
  // `arrival_order`, else in key order; `emit` answering false stops.
  common::Status Finish(bool arrival_order, const Emit& emit) {
    std::vector<T> rest = std::move(items_);
    items_.clear();
    bytes_ = 0;
    std::unique_ptr<ExternalSort<T>> by_seq;
    std::vector<T> firsts;
    size_t first_bytes = 0;
    if (arrival_order) {
      by_seq = std::make_unique<ExternalSort<T>>(
          files_, table_,
          typename ExternalSort<T>::Ops{
              .encode = codec_.encode,
              .decode = codec_.decode,
              .less = [](const T& a, const T& b) { return a.seq < b.seq; },
              .poll = poll_});
    }
    std::string last;
    bool any = false;
    const common::Status merged =
        by_key_->Merge(std::move(rest), [&](T&& item) -> common::Result<bool> {
          if (any && item.key == last) return true;
          any = true;
          last = item.key;
          if (!arrival_order) return emit(std::move(item));
          first_bytes += codec_.bytes(item);
          firsts.push_back(std::move(item));
          if (first_bytes >= kRunFloorBytes) {
            first_bytes = 0;
            if (common::Status st = by_seq->AddRun(firsts); !st.ok()) {
              return common::Error(std::move(st));
            }
          }
          return true;
        });
    RETURN_IF_ERROR(merged);
    if (!arrival_order) return {};
    return by_seq->Merge(std::move(firsts), emit);
  }

 private:
  TempFiles* files_;
  std::string table_;
  Codec codec_;
  std::function<common::Status()> poll_;
  std::unique_ptr<ExternalSort<T>> by_key_;
  std::vector<T> items_;
  size_t bytes_ = 0;
};

}  // namespace brenvik::sql::executor::spill
