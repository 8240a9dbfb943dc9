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

// Readers that arrive while a writer waits sleep until it is through; the
// writer goes first, and every held-back reader gets in after it.
TEST(SharedMutexTest, ReadersHeldBackByAWaitingWriterFollowIt) {
  SharedMutex mu(SharedMutex::kWritersFirst);
  std::atomic<bool> written{false};
  std::vector<std::thread> readers;
  std::thread writer;
  {
    ReaderLock inside(mu);
    writer = std::thread([&] {
      WriterLock lock(mu);
      written = true;
    });
    AwaitWaitingWriter(mu);
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        ReaderLock lock(mu);
      });
    }
    // All three sleep (unless a slow machine let their bounded wait run
    // out first); letting go of `inside` lets the writer in, which wakes them.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mu.held_back_readers() < 3 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(mu.held_back_readers(), 0);
}

}  // namespace
}  // namespace brenvik::platform
