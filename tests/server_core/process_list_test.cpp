/*
 * Checks a list of sessions keyed by id: entries start out as sleeping, are read back in id order,
 * and can be removed whether or not they exist. An entry's age is cut to whole seconds, and eight
 * threads must be able to use one list at once.
 */
#include "server/process_list.h"

#include <gtest/gtest.h>

#include <thread>

namespace brenvik::server {
namespace {

TEST(ProcessListTest, AddsRemovesAndSnapshotsEntries) {
  ProcessList list;
  EXPECT_TRUE(list.GetAllProcesses().empty());
  list.AddProcess(7, "app", "10.0.0.5", "");
  list.AddProcess(3, "root", "127.0.0.1", "shop");
  auto all = list.GetAllProcesses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, 3u);  // ordered by id
  EXPECT_EQ(all[0].user, "root");
  EXPECT_EQ(all[0].db, "shop");
  EXPECT_EQ(all[1].host, "10.0.0.5");
  EXPECT_EQ(all[1].command, "Sleep");
  EXPECT_EQ(all[1].state, "");  // a sleeping session has no state
  EXPECT_FALSE(all[1].info.has_value());

  list.RemoveProcess(7);
  list.RemoveProcess(7);    // twice: no effect
  list.RemoveProcess(999);  // never added: no effect
  ASSERT_EQ(list.GetAllProcesses().size(), 1u);
}

TEST(ProcessListTest, TimeIsWholeSecondsSinceStart) {
  ProcessList list;
  list.AddProcess(1, "root", "localhost", "");
  EXPECT_EQ(list.GetAllProcesses()[0].time, 0);
  // 1100 ms is cut down to 1, with 100 ms to spare past the boundary.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(list.GetAllProcesses()[0].time, 1);
}

TEST(ProcessListTest, ConcurrentSessionsAddAndRemove) {
  ProcessList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 500; ++i) {
        // Gives each thread its own range, such as 3000 to 3499 for thread 3, so no thread removes
        // another's entry and the list must end empty.
        uint64_t id = static_cast<uint64_t>(t) * 1000 + i;
        list.AddProcess(id, "u", "h", "");
        (void)list.GetAllProcesses().size();
        list.RemoveProcess(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(list.GetAllProcesses().empty());
}

}  // namespace
}  // namespace brenvik::server
