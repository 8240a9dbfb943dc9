#include "sql/executor/operators/key_set.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brenvik::sql::executor::operators {
namespace {

// The set answers as a plain set of strings does for keys packed into their
// slot (up to 7 bytes, empty included), kept apart (longer), keys that
// differ only in a trailing zero byte or in length, and across the growths
// of a set of 200,000 keys.
TEST(KeySetTest, AnswersAsASetOfStringsAcrossGrowth) {
  std::vector<std::string> keys = {"",
                                   std::string(1, '\0'),
                                   std::string(2, '\0'),
                                   "a",
                                   std::string("a\0", 2),
                                   "abcdefg",
                                   "abcdefgh",
                                   std::string("abcdefg\0", 8),
                                   std::string(40, 'x'),
                                   std::string(41, 'x')};
  for (int i = 0; i < 200000; ++i) {
    // Short keys from numbers, and long ones every 7th.
    std::string k = std::to_string(i * 7919 % 1000003);
    if (i % 7 == 0) k += std::string(20, static_cast<char>('a' + i % 26));
    keys.push_back(std::move(k));
  }
  KeySet set;
  std::unordered_set<std::string> expected;
  for (size_t pass = 0; pass < 2; ++pass) {
    for (const std::string& k : keys) {
      const bool fresh = expected.insert(k).second;
      ASSERT_EQ(set.insert(std::string(k)), fresh) << "pass " << pass << " key size " << k.size();
    }
  }
  EXPECT_EQ(set.size(), expected.size());
  for (const std::string& k : keys) EXPECT_TRUE(set.contains(k));
  for (const std::string& absent :
       {std::string("b"), std::string(3, '\0'), std::string(42, 'x'), std::string("abcdef")}) {
    EXPECT_FALSE(set.contains(absent)) << absent.size();
  }
  // Find then Insert, as the bounded DISTINCT uses them: the spot of a key
  // not found takes it; a key found is reported so.
  KeySet two_step;
  for (const std::string& k : {std::string("k1"), std::string(30, 'k'), std::string("k1")}) {
    const KeySet::Spot spot = two_step.Find(k);
    if (!spot.found) two_step.Insert(spot, std::string(k));
  }
  EXPECT_EQ(two_step.size(), 2u);
  EXPECT_TRUE(two_step.Find(std::string(30, 'k')).found);
  EXPECT_FALSE(KeySet().contains(""));
  // A batch hashed (and its slots prefetched) before it is looked up finds
  // what the plain lookups find, across the set's growth: each key is new
  // on the first pass and found on the second.
  KeySet batched;
  std::vector<uint64_t> hashes;
  for (const std::string& k : keys) hashes.push_back(KeySet::HashOf(k));
  KeySet().Prefetch(hashes[0]);  // no slots yet: nothing to fetch
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i + 8 < keys.size()) batched.Prefetch(hashes[i + 8]);
      const KeySet::Spot spot = batched.Find(keys[i], hashes[i]);
      ASSERT_EQ(spot.found, pass == 1) << i;
      if (!spot.found) batched.Insert(spot, std::string(keys[i]));
    }
  }
  EXPECT_EQ(batched.size(), expected.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(batched.contains(keys[i], hashes[i]));
}

// A grouping's index: each key keeps the number it was first given, across
// the growth of its array (to 2^20 slots), for short,
// long and empty keys alike.
TEST(KeyMapTest, KeysKeepTheirNumbersAcrossGrowth) {
  std::vector<std::string> keys = {"", std::string(1, '\0'), "abcdefg", "abcdefgh",
                                   std::string(40, 'x')};
  for (int64_t i = 0; i < 300000; ++i) {
    std::string k = std::to_string(i * 7919 % 1000003);
    if (i % 5 == 0) k += std::string(12, static_cast<char>('a' + i % 26));
    keys.push_back(std::move(k));
  }
  KeyMap map;
  std::unordered_map<std::string, uint32_t> expected;
  for (size_t pass = 0; pass < 2; ++pass) {
    for (const std::string& k : keys) {
      const KeyMap::Spot spot = map.Find(k);
      auto [it, fresh] = expected.try_emplace(k, static_cast<uint32_t>(expected.size()));
      ASSERT_EQ(spot.found, !fresh) << "pass " << pass << " key size " << k.size();
      if (fresh) {
        map.Insert(spot, k, it->second);
      } else {
        ASSERT_EQ(map.value(spot), it->second);
      }
    }
  }
  EXPECT_EQ(map.size(), expected.size());
  for (const auto& [k, number] : expected) EXPECT_EQ(map.value(map.Find(k)), number);
  EXPECT_FALSE(map.Find("absent").found);
}

}  // namespace
}  // namespace brenvik::sql::executor::operators
