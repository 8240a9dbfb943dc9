/*
 * Exercises the B-tree from string keys to row ids, with CheckInvariants returning an empty string
 * when the structure holds. Fixed cases cover splits, byte order and repeated keys. Randomised
 * cases apply the same operations to the tree and to a reference, either a std::multimap or a
 * second tree, and compare the answers. Their generators are seeded from the order and size under
 * test, so a failing run can be repeated. The last case reads from several threads while another
 * one writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/index/btree.h"

namespace brenvik::storage::index {
namespace {

// Zero padding makes byte order agree with number order: k000009 sorts before k000010, whereas k9
// would sort after k10.
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%06d", i);
  return buf;
}

TEST(BTreeTest, EmptyTreeFindsAndDeletesNothing) {
  BTree tree;
  EXPECT_FALSE(tree.Search("a").has_value());
  EXPECT_FALSE(tree.Delete("a", 1));
  // The empty string is a valid key, so on an empty tree it has to be looked up and missed like
  // any other.
  EXPECT_FALSE(tree.Search("").has_value());
  EXPECT_EQ(tree.CheckInvariants(), "");
}

TEST(BTreeTest, SplitsAroundTheSeparatorAndStillFindsIt) {
  BTree tree;
  for (int i = 0; i < 127; ++i) tree.Insert(Key(i), static_cast<uint64_t>(i));
  EXPECT_EQ(tree.CheckInvariants(), "");
  tree.Insert(Key(127), 127);  // splits the full root leaf first
  EXPECT_EQ(tree.CheckInvariants(), "");
  // Includes the key that moved up as separator, which is easily lost when a node is divided.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(tree.Search(Key(i)), static_cast<uint64_t>(i)) << i;
  // The separator of the first split is the 64th key.
  EXPECT_TRUE(tree.Delete(Key(63), 63));
  // Key(63) is the 64th because numbering starts at 0. Having served as a separator must not make
  // it findable once its entry is deleted.
  EXPECT_FALSE(tree.Search(Key(63)).has_value());
  EXPECT_FALSE(tree.Delete(Key(63), 63));
  EXPECT_EQ(tree.CheckInvariants(), "");
}

TEST(BTreeTest, KeysOrderBytewiseWithPrefixesFirst) {
  BTree tree(4);
  // The length argument keeps the zero byte, where a bare literal would end at it. Bytes compare
  // as unsigned, giving "", "a", "a\0", "ab", "b", "\x80z", "\xff"; as signed chars the last two
  // would sort before "a".
  const std::vector<std::string> keys = {"", "a", std::string("a\0", 2), "ab", "\xff", "\x80z", "b"};
  for (size_t i = 0; i < keys.size(); ++i) tree.Insert(keys[i], i);
  EXPECT_EQ(tree.CheckInvariants(), "");
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(tree.Search(keys[i]), i) << i;
  // This key falls between "a\0" and "ab", so a search that matched on a prefix would wrongly find
  // something.
  EXPECT_FALSE(tree.Search("a\x01").has_value());
}

TEST(BTreeTest, RepeatedKeysKeepInsertionOrderAndDeleteByRowId) {
  for (int64_t order : {4, 6, 128}) {
    BTree tree(order);
    // Enough equal keys to span many leaves, between other keys.
    tree.Insert("a", 1);
    // Ids 100 to 399 make 300 equal entries, more than two full nodes even at order 128.
    for (uint64_t id = 100; id < 400; ++id) tree.Insert("dup", id);
    tree.Insert("z", 2);
    EXPECT_EQ(tree.Search("dup"), 100u) << "earliest entry first, order " << order;
    // Deleting one row's entry removes exactly that entry.
    EXPECT_TRUE(tree.Delete("dup", 250));
    // Other "dup" entries remain, so false here shows that the row id has to match as well as the
    // key.
    EXPECT_FALSE(tree.Delete("dup", 250));
    EXPECT_FALSE(tree.Delete("dup", 9999));
    EXPECT_TRUE(tree.Delete("dup", 100));
    EXPECT_EQ(tree.Search("dup"), 101u);
    // Removes from the newest entry down, so each delete has to get past the equal entries before
    // its target. Ids 250 and 100 are already gone, which is why one is skipped and the loop stops
    // at 101.
    for (uint64_t id = 399; id > 100; --id) {
      if (id != 250) {
        ASSERT_TRUE(tree.Delete("dup", id)) << id << " order " << order;
      }
      ASSERT_EQ(tree.CheckInvariants(), "") << "order " << order;
    }
    EXPECT_FALSE(tree.Search("dup").has_value());
    // The neighbours on both sides of the run have to survive the merges its removal causes.
    EXPECT_EQ(tree.Search("a"), 1u);
    EXPECT_EQ(tree.Search("z"), 2u);
    EXPECT_EQ(tree.size(), 2u);
  }
}

TEST(BTreeTest, ThreeEqualEntriesAreDeletedOneByOne) {
  BTree tree;
  tree.Insert("k", 1);
  tree.Insert("k", 2);
  tree.Insert("k", 3);
  EXPECT_EQ(tree.Search("k"), 1u);
  // Removing the middle entry leaves the earliest in front. Once 1 goes too, Search moves on to 3.
  EXPECT_TRUE(tree.Delete("k", 2));
  EXPECT_EQ(tree.Search("k"), 1u);
  EXPECT_TRUE(tree.Delete("k", 1));
  EXPECT_EQ(tree.Search("k"), 3u);
  EXPECT_TRUE(tree.Delete("k", 3));
  EXPECT_FALSE(tree.Delete("k", 3));
}

TEST(BTreeTest, DeletingEverythingCollapsesToAnEmptyRoot) {
  BTree tree;
  for (int i = 0; i < 5000; ++i) tree.Insert(Key(i), static_cast<uint64_t>(i));
  // Ascending order drains the tree from its left edge, so the refilling and merging of nodes
  // happens on that side.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(tree.Delete(Key(i), static_cast<uint64_t>(i)));
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_EQ(tree.CheckInvariants(), "");
  // The emptied tree must still accept entries.
  tree.Insert("again", 7);
  EXPECT_EQ(tree.Search("again"), 7u);
}

// Random inserts and deletes against a multimap model, with the tree's
// invariants checked along the way, for small orders (many splits, borrows
// and merges) and the real one.
TEST(BTreeTest, MatchesAModelUnderRandomOperations) {
  for (int64_t order : {4, 6, 8, 128}) {
    BTree tree(order);
    std::multimap<std::string, uint64_t> model;  // equal keys in insertion order
    std::mt19937 rng(static_cast<unsigned>(order));
    uint64_t next_id = 1;
    for (int step = 0; step < 20000; ++step) {
      const std::string key = Key(static_cast<int>(rng() % 300));
      // About two steps in three insert, so the tree keeps growing while deletes are mixed in.
      if (rng() % 3 != 0 || model.empty()) {
        tree.Insert(key, next_id);
        model.emplace(key, next_id++);
      } else {
        auto [lo, hi] = model.equal_range(key);
        std::vector<uint64_t> ids;
        for (auto it = lo; it != hi; ++it) ids.push_back(it->second);
        // Ids start at 1, so 0 belongs to no entry. For an absent key the delete is still tried
        // and must return false.
        const uint64_t id = ids.empty() ? 0 : ids[rng() % ids.size()];
        const bool removed = tree.Delete(key, id);
        ASSERT_EQ(removed, !ids.empty()) << key;
        for (auto it = lo; it != hi; ++it) {
          if (it->second == id) {
            // Erasing invalidates the iterator, so the loop has to stop here.
            model.erase(it);
            break;
          }
        }
      }
      if (step % 997 == 0) {
        ASSERT_EQ(tree.CheckInvariants(), "") << "order " << order;
      }
      // lower_bound gives the oldest of equal keys, the same one Search is expected to return.
      auto first = model.lower_bound(key);
      std::optional<uint64_t> want;
      if (first != model.end() && first->first == key) want = first->second;
      ASSERT_EQ(tree.Search(key), want) << key << " order " << order << " step " << step;
    }
    EXPECT_EQ(tree.size(), model.size());
    EXPECT_EQ(tree.CheckInvariants(), "");
  }
}

// A tree built bottom up from sorted entries answers as one filled entry by
// entry, keeps every invariant at each size around the node boundaries, and
// stays a normal tree for the inserts and deletes that follow.
TEST(BTreeTest, ABulkBuiltTreeMatchesOneFilledEntryByEntry) {
  for (int64_t order : {4, 6, 128}) {
    for (size_t n : {0, 1, 2, 3, 4, 7, 63, 127, 128, 129, 255, 16257, 16513, 40000}) {
      std::mt19937 rng(static_cast<unsigned>(n + static_cast<size_t>(order)));
      std::vector<std::pair<std::string, uint64_t>> entries;
      for (size_t i = 0; i < n; ++i) {
        // Drawing from n / 3 + 1 keys gives each about three entries, so runs of equal keys occur.
        // With n = 0 the loop does not run.
        entries.emplace_back(Key(static_cast<int>(rng() % (n / 3 + 1))), i + 1);
      }
      // Sorting is a precondition of BuildFromSorted. Being stable, it leaves equal keys in rising
      // id order.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      BTree one_by_one(order);
      for (const auto& [k, v] : entries) one_by_one.Insert(k, v);
      BTree built(order);
      built.BuildFromSorted(entries);
      ASSERT_EQ(built.CheckInvariants(), "") << "order " << order << " n " << n;
      ASSERT_EQ(built.size(), n);
      ASSERT_EQ(built.Range("", std::nullopt), one_by_one.Range("", std::nullopt));
      for (int probe = 0; probe < 50 && n > 0; ++probe) {
        // The range goes one past the largest possible key, so some probes look for a key that is
        // absent.
        const std::string k = Key(static_cast<int>(rng() % (n / 3 + 2)));
        ASSERT_EQ(built.FindAll(k), one_by_one.FindAll(k)) << k;
        ASSERT_EQ(built.Search(k), one_by_one.Search(k)) << k;
      }
      for (size_t i = 0; i < n / 2; ++i) {
        // The same entry can be drawn twice. Both trees must then refuse the second delete.
        const auto& [k, v] = entries[rng() % n];
        ASSERT_EQ(built.Delete(k, v), one_by_one.Delete(k, v));
        const std::string extra = Key(static_cast<int>(rng() % (n / 3 + 1)));
        // Ids above n are new, so no added entry can be confused with an original one.
        built.Insert(extra, n + i + 1);
        one_by_one.Insert(extra, n + i + 1);
      }
      ASSERT_EQ(built.CheckInvariants(), "") << "order " << order << " n " << n;
      ASSERT_EQ(built.Range("", std::nullopt), one_by_one.Range("", std::nullopt));
    }
  }
}

TEST(BTreeTest, ConcurrentReadersSeeAConsistentTree) {
  BTree tree;
  for (int i = 0; i < 1000; ++i) tree.Insert(Key(i), static_cast<uint64_t>(i));
  // The writer touches only keys from 1000 up, so the readers' keys keep their values while nodes
  // split and merge around them.
  std::thread writer([&] {
    for (int i = 1000; i < 20000; ++i) {
      tree.Insert(Key(i), static_cast<uint64_t>(i));
      if (i % 2 == 0) {
        ASSERT_TRUE(tree.Delete(Key(i), static_cast<uint64_t>(i)));
      }
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) ASSERT_EQ(tree.Search(Key(n % 1000)), static_cast<uint64_t>(n % 1000));
    });
  }
  // All threads are joined before the final checks, so these see a tree at rest.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(tree.CheckInvariants(), "");
  // The writer adds 19000 keys and deletes the even half, leaving 9500 beside the first 1000.
  EXPECT_EQ(tree.size(), 1000u + 9500u);
}

}  // namespace
}  // namespace brenvik::storage::index
