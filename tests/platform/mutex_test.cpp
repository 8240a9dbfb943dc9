#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brenvik::platform {
namespace {

void AwaitWaitingWriter(const SharedMutex& mu) {
  while (mu.waiting_writers() == 0) std::this_thread::yield();
}

// Readers whose holds always overlap never leave the lock free; a
// writers-first lock still lets each writer in once the readers inside
// have left.
TEST(SharedMutexTest, AWriterGetsInPastAStreamOfOverlappingReaders) {
  SharedMutex mu(SharedMutex::kWritersFirst);
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ReaderLock lock(mu);
        inside.fetch_add(1);
        for (int spin = 0; spin < 2000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        inside.fetch_sub(1);
      }
    });
  }
  int writes = 0;
  for (int w = 0; w < 50; ++w) {
    WriterLock lock(mu);
    EXPECT_EQ(inside.load(), 0) << "no reader inside with the writer";
    ++writes;
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(writes, 50);
}

// A reader that waits for a waiting writer which in turn waits for a
// reader of the waiting one's own making (here: the thread that joins it)
// would deadlock: the wait is bounded, so the reader goes in.
TEST(SharedMutexTest, AReaderWithoutLocksWaitsOnlySoLongForAWriter) {
  SharedMutex mu(SharedMutex::kWritersFirst);
  std::atomic<bool> read{false};
  std::thread holder;
  {
    ReaderLock inside(mu);
    std::thread writer([&] { WriterLock lock(mu); });
    AwaitWaitingWriter(mu);
    // The writer waits for `inside`, held by this thread: another reader
    // holds back at most kMaxReaderWait, then goes in.
    std::thread reader([&] {
      ReaderLock lock(mu);
      read = true;
    });
    reader.join();
    EXPECT_TRUE(read.load());
    holder = std::move(writer);
  }
  holder.join();
}

}  // namespace
}  // namespace brenvik::platform
