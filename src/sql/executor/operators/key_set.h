#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Internal to the complex SELECT: the set of keys a DISTINCT aggregate has
// seen (AppendGroupKey's short byte strings). Open addressing with linear
// probing over one array of 16-byte slots, each the key's hash and either
// the key itself (up to 7 bytes: the key of one or two small numbers) or
// the place of a longer key among the kept texts: a lookup is one cache
// miss, the array is small for what it holds, and growing it moves no
// text. Not thread-safe.
namespace brenvik::sql::executor::operators {

// The zeroed slot array of a KeySet or KeyMap, growing by a new array
// (never copied). Slot must be an aggregate of integers (all zero: empty).
template <typename Slot>
class SlotArray {
 public:
  SlotArray() = default;
  explicit SlotArray(size_t n) : size_(n) {
    const size_t bytes = n * sizeof(Slot);
    data_ = static_cast<Slot*>(::operator new(bytes));
    std::memset(static_cast<void*>(data_), 0, bytes);
  }
  ~SlotArray() { Free(); }
  SlotArray(SlotArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SlotArray& operator=(SlotArray&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Slot& operator[](size_t i) { return data_[i]; }
  const Slot& operator[](size_t i) const { return data_[i]; }
  const Slot* begin() const { return data_; }
  const Slot* end() const { return data_ + size_; }

 private:
  void Free() {
    ::operator delete(data_);
    data_ = nullptr;
  }

  Slot* data_ = nullptr;
  size_t size_ = 0;
};

// How a KeySet or KeyMap slot holds its key in one word: a key of up to
// kPackedBytes bytes in place (low byte its length, its bytes above it), a
// longer one as kLong and its place among the set's kept texts.
struct PackedKey {
  static constexpr size_t kPackedBytes = 7;
  static constexpr uint64_t kLong = 0xFF;  // the low byte of a long key's word

  static bool Fits(std::string_view key) { return key.size() <= kPackedBytes; }
  static uint64_t Pack(std::string_view key) {
    uint64_t word = key.size();
    for (size_t i = 0; i < key.size(); ++i) {
      word |= static_cast<uint64_t>(static_cast<unsigned char>(key[i])) << (8 * (i + 1));
    }
    return word;
  }
  // Whether the slot word `held` is `key` (packed as `word` when it fits).
  static bool Holds(uint64_t held, std::string_view key, uint64_t word,
                    const std::vector<std::string>& texts) {
    return Fits(key) ? held == word : (held & 0xFF) == kLong && texts[held >> 8] == key;
  }
  // The slot word for `key` (packed as `word` when it fits); a long key
  // joins `texts`.
  template <typename Key>
  static uint64_t Keep(Key&& key, uint64_t word, std::vector<std::string>& texts) {
    if (Fits(key)) return word;
    const uint64_t held = kLong | (static_cast<uint64_t>(texts.size()) << 8);
    texts.emplace_back(std::forward<Key>(key));
    return held;
  }
};

class KeySet {
 public:
  // Where a key is, or where it would go; from Find, valid until the next
  // Insert.
  struct Spot {
    size_t index = 0;
    uint64_t hash = 0;
    uint64_t word = 0;  // the key packed, when it is short
    bool found = false;
  };

  size_t size() const { return size_; }
  // What a slot takes; an array at most half full holds two to four slots
  // per key.
  static constexpr size_t kSlotBytes = 2 * sizeof(uint64_t);
  // What a key costs beyond its slots: nothing when it is packed, else its
  // own text.
  static size_t TextBytes(const std::string& key) {
    return PackedKey::Fits(key) ? 0 : sizeof(std::string) + key.capacity();
  }

  // The hash Find and contains use for `key`, for a caller that looks up
  // a batch: hash each key and Prefetch its slot, then look them up.
  static uint64_t HashOf(std::string_view key) {
    if (!PackedKey::Fits(key)) return static_cast<uint64_t>(std::hash<std::string_view>{}(key)) | 1;
    // A packed key is one word: mixed, without hashing its bytes.
    uint64_t h = PackedKey::Pack(key);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h | 1;
  }
  // Starts fetching the slot where the lookup of a key of `hash` begins
  // (only a hint: the array may grow before the lookup). Always inlined:
  // g++ counts a function that only prefetches as free of effects and
  // drops the calls to one it did not inline.
  [[gnu::always_inline]] void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[HomeOf(hash, slots_.size() - 1)]);
  }

  // Finds `key` (of HashOf `hash`); makes room first, so that the spot of a
  // key not found can take it.
  Spot Find(std::string_view key, uint64_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    return Locate(key, hash);
  }
  Spot Find(std::string_view key) { return Find(key, HashOf(key)); }
  bool contains(std::string_view key, uint64_t hash) const {
    if (size_ == 0) return false;
    return Locate(key, hash).found;
  }
  bool contains(std::string_view key) const { return contains(key, HashOf(key)); }
  // Puts `key` at the spot Find gave for it (not found).
  void Insert(const Spot& spot, std::string&& key) {
    Slot& slot = slots_[spot.index];
    slot.hash = spot.hash;
    slot.word = PackedKey::Keep(std::move(key), spot.word, texts_);
    ++size_;
  }
  // Inserts `key`; false when it was there already.
  bool insert(std::string&& key) {
    const Spot spot = Find(key);
    if (spot.found) return false;
    Insert(spot, std::move(key));
    return true;
  }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty (a key's hash has its low bit set)
    // Low byte the length (0-7) and the bytes above it; or kLong and the
    // place among texts_.
    uint64_t word = 0;
  };

  // The high bits choose the slot: the low one is always set.
  static size_t HomeOf(uint64_t hash, size_t mask) {
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
  }

  Spot Locate(std::string_view key, uint64_t hash) const {
    const uint64_t word = PackedKey::Fits(key) ? PackedKey::Pack(key) : 0;
    const size_t mask = slots_.size() - 1;
    size_t i = HomeOf(hash, mask);
    while (true) {
      const Slot& slot = slots_[i];
      if (slot.hash == 0) return Spot{i, hash, word, false};
      if (slot.hash == hash && PackedKey::Holds(slot.word, key, word, texts_)) {
        return Spot{i, hash, word, true};
      }
      i = (i + 1) & mask;
    }
  }

  void Grow() {
    SlotArray<Slot> old = std::move(slots_);
    slots_ = SlotArray<Slot>(old.empty() ? 16 : old.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      size_t i = HomeOf(slot.hash, mask);
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  // A power of two of them, at most half used: a key not there (most
  // keys of a DISTINCT over many values) is found missing after a probe or
  // two.
  SlotArray<Slot> slots_;
  std::vector<std::string> texts_;  // the keys longer than kPackedBytes
  size_t size_ = 0;
};

// The same open addressing with a number per key: a grouping's index of
// its groups by key. Slots of 16 bytes (a 32-bit hash, the number below
// 2^32, the key packed or the place of its text). A packed key's place
// keeps some order: keys apart only in bits 1-4 of their first byte after
// the tag (an integer's low bits, as AppendGroupKey writes it) share a
// block of 16 slots, so rows that come in the order of such keys (GROUP
// BY id % n over rows in id order) find their groups in a few cache lines
// instead of missing the cache on each. Not thread-safe.
class KeyMap {
 public:
  struct Spot {
    size_t index = 0;
    uint32_t hash = 0;
    uint64_t word = 0;
    bool found = false;
  };

  size_t size() const { return size_; }

  // Finds `key`; makes room first, so that the spot of a key not found can
  // take it (valid until the next Insert).
  Spot Find(std::string_view key) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const bool packed = PackedKey::Fits(key);
    const uint64_t word = packed ? PackedKey::Pack(key) : 0;
    const uint32_t hash = packed ? HashOfPacked(word) : HashOf(key);
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (true) {
      const Slot& slot = slots_[i];
      if (slot.hash == 0) return Spot{i, hash, word, false};
      if (slot.hash == hash && PackedKey::Holds(slot.word, key, word, texts_)) {
        return Spot{i, hash, word, true};
      }
      i = (i + 1) & mask;
    }
  }
  // The number of the key found at `spot`.
  uint64_t value(const Spot& spot) const { return slots_[spot.index].value; }
  // Puts `key` with `value` (below 2^32) at the spot Find gave for it (not
  // found).
  void Insert(const Spot& spot, std::string_view key, uint32_t value) {
    Slot& slot = slots_[spot.index];
    slot.hash = spot.hash;
    slot.value = value;
    slot.word = PackedKey::Keep(key, spot.word, texts_);
    ++size_;
  }

 private:
  struct Slot {
    uint32_t hash = 0;  // 0: empty; the low bits are the key's place
    uint32_t value = 0;
    uint64_t word = 0;
  };

  // The top bit marks a slot taken; no array has 2^31 slots.
  static constexpr uint32_t kTaken = uint32_t{1} << 31;
  static constexpr unsigned kOrderShift = 17;  // bits 1-4 of the byte after the tag
  static constexpr uint64_t kOrderBits = uint64_t{15} << kOrderShift;

  static uint32_t HashOf(std::string_view key) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::hash<std::string_view>{}(key)) >> 32) |
           kTaken;
  }
  static uint32_t HashOfPacked(uint64_t word) {
    const auto block = static_cast<uint32_t>(((word & ~kOrderBits) * 0x9E3779B97F4A7C15ULL) >> 32);
    const auto within = static_cast<uint32_t>((word & kOrderBits) >> kOrderShift);
    return (block & ~uint32_t{15}) | within | kTaken;
  }

  void Grow() {
    SlotArray<Slot> old = std::move(slots_);
    slots_ = SlotArray<Slot>(old.empty() ? 16 : old.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  SlotArray<Slot> slots_;
  std::vector<std::string> texts_;
  size_t size_ = 0;
};

}  // namespace brenvik::sql::executor::operators
