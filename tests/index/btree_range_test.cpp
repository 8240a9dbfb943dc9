#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/index/btree.h"

namespace brenvik::storage::index {
namespace {

// The entries of a tree, kept beside it as the reference: key -> row ids in
// insertion order.
using Model = std::map<std::string, std::vector<uint64_t>>;

std::vector<uint64_t> ModelRange(const Model& m, const std::string& lower,
                                 const std::optional<std::string>& upper) {
  std::vector<uint64_t> out;
  for (auto it = m.lower_bound(lower); it != m.end(); ++it) {
    if (upper && it->first >= *upper) break;
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::string RandomKey(std::mt19937& rng) {
  // Few distinct short keys over a small alphabet (with 0x00 and 0xff), so
  // keys repeat, share prefixes and span leaves.
  static const char kAlphabet[] = {'\0', 'a', 'b', '\xff'};
  std::string k;
  const int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) k.push_back(kAlphabet[rng() % 4]);
  return k;
}

// Random inserts and deletes of repeated keys; after each round every range
// (bounds drawn from the same keys, equal bounds and reversed ones too) and
// every FindAll agree with the reference.
TEST(BTreeRangeTest, RangesAndFindAllMatchAReferenceUnderInsertsAndDeletes) {
  for (int64_t order : {4, 6, 128}) {
    std::mt19937 rng(static_cast<uint32_t>(order));
    BTree tree(order);
    Model model;
    uint64_t next_id = 1;
    for (int round = 0; round < 30; ++round) {
      for (int i = 0; i < 200; ++i) {
        std::string k = RandomKey(rng);
        if (rng() % 3 != 0 || model.empty()) {
          tree.Insert(k, next_id);
          model[k].push_back(next_id++);
          continue;
        }
        auto it = model.find(k);
        if (it == model.end()) {
          EXPECT_FALSE(tree.Delete(k, 12345678));
          continue;
        }
        // Remove a random one of the key's entries, not just the first.
        size_t pick = rng() % it->second.size();
        ASSERT_TRUE(tree.Delete(k, it->second[pick]));
        it->second.erase(it->second.begin() + static_cast<ptrdiff_t>(pick));
        if (it->second.empty()) model.erase(it);
      }
      ASSERT_EQ(tree.CheckInvariants(), "") << "order " << order;
      for (int q = 0; q < 40; ++q) {
        std::string lo = RandomKey(rng);
        std::optional<std::string> hi;
        if (rng() % 4 != 0) hi = RandomKey(rng);
        ASSERT_EQ(tree.Range(lo, hi), ModelRange(model, lo, hi))
            << "order " << order << " round " << round;
        auto it = model.find(lo);
        ASSERT_EQ(tree.FindAll(lo), it == model.end() ? std::vector<uint64_t>{} : it->second);
      }
    }
  }
}

TEST(BTreeRangeTest, BoundsAreHalfOpenAndEmptyWhenReversed) {
  BTree tree(4);
  for (uint64_t i = 0; i < 50; ++i) tree.Insert(std::string(1, static_cast<char>('A' + i % 5)), i);
  EXPECT_EQ(tree.Range("B", std::string("B")).size(), 0u) << "equal bounds hold nothing";
  EXPECT_EQ(tree.Range("C", std::string("B")).size(), 0u) << "reversed bounds";
  EXPECT_EQ(tree.Range("B", std::string("C")).size(), 10u);
  EXPECT_EQ(tree.Range("", std::nullopt).size(), 50u);
  EXPECT_EQ(tree.Range("F", std::nullopt).size(), 0u);
  EXPECT_EQ(tree.FindAll("C"), (std::vector<uint64_t>{2, 7, 12, 17, 22, 27, 32, 37, 42, 47}));
  BTree empty;
  EXPECT_TRUE(empty.Range("", std::nullopt).empty());
  EXPECT_TRUE(empty.FindAll("").empty());
}

}  // namespace
}  // namespace brenvik::storage::index
