#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

// Mutexes annotated for clang's -Wthread-safety analysis. Under other
// compilers the annotations expand to nothing and the classes are plain
// wrappers over the standard library's locks.

#if defined(__clang__)
#define BRENVIK_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define BRENVIK_THREAD_ANNOTATION_(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) BRENVIK_THREAD_ANNOTATION_(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY BRENVIK_THREAD_ANNOTATION_(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) BRENVIK_THREAD_ANNOTATION_(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) BRENVIK_THREAD_ANNOTATION_(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) BRENVIK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) BRENVIK_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) BRENVIK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) BRENVIK_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) BRENVIK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) BRENVIK_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) BRENVIK_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS BRENVIK_THREAD_ANNOTATION_(no_thread_safety_analysis)
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) BRENVIK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#endif

namespace brenvik::platform {

namespace internal {

// Tries `try_lock` a bounded number of times, pausing the processor between
// tries, before the caller blocks. Most critical sections here last well
// under a microsecond, far less than a sleep and a wake-up cost, so a short
// spin gets the lock without a trip through the kernel; the bound keeps a
// long holder from costing the waiters more than a few microseconds.
template <typename TryLock>
bool SpinToLock(TryLock&& try_lock) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  return false;
}

}  // namespace internal

// An exclusive mutex.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() {
    if (!internal::SpinToLock([this] { return mu_.try_lock(); })) mu_.lock();
  }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// A reader/writer lock: any number of shared holders or one exclusive one.
//
// By default a shared holder gets in whenever the lock is shared, so a
// steady stream of readers can keep a writer out indefinitely. A lock made
// with kWritersFirst holds new readers back while a writer waits, so the
// writer gets in once the readers already inside have left. Two limits keep
// that from deadlocking: a thread that already holds any kWritersFirst
// lock (a nested read of the same or another table) never waits, and no
// reader waits longer than kMaxReaderWait before it goes in all the same.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  enum Preference { kReadersFirst, kWritersFirst };
  static constexpr std::chrono::milliseconds kMaxReaderWait{10};

  explicit SharedMutex(Preference preference = kReadersFirst)
      : writers_first_(preference == kWritersFirst) {}

  void Lock() ACQUIRE() {
    if (!writers_first_) return LockMutex();
    waiting_writers_.fetch_add(1, std::memory_order_seq_cst);
    LockMutex();
    if (waiting_writers_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        held_back_readers_.load(std::memory_order_seq_cst) > 0) {
      WakeHeldBackReaders();
    }
    ++writers_first_held_;
  }
  void Unlock() RELEASE() {
    if (writers_first_) --writers_first_held_;
    mu_.unlock();
  }
  // Takes the lock exclusively when nobody holds it; false otherwise.
  bool TryLock() TRY_ACQUIRE(true) {
    if (!mu_.try_lock()) return false;
    if (writers_first_) ++writers_first_held_;
    return true;
  }
  void LockShared() ACQUIRE_SHARED() {
    if (!writers_first_) return LockMutexShared();
    if (writers_first_held_ == 0 && waiting_writers_.load(std::memory_order_seq_cst) > 0) {
      WaitForWriters();
    }
    LockMutexShared();
    ++writers_first_held_;
  }
  void UnlockShared() RELEASE_SHARED() {
    if (writers_first_) --writers_first_held_;
    mu_.unlock_shared();
  }
  // The writers waiting for a kWritersFirst lock (for tests).
  int waiting_writers() const { return waiting_writers_.load(std::memory_order_acquire); }
  // The readers held back by waiting writers (for tests).
  int held_back_readers() const { return held_back_readers_.load(std::memory_order_acquire); }

 private:
  void LockMutex() {
    if (!internal::SpinToLock([this] { return mu_.try_lock(); })) mu_.lock();
  }
  void LockMutexShared() {
    if (!internal::SpinToLock([this] { return mu_.try_lock_shared(); })) mu_.lock_shared();
  }
  // Returns once no writer waits, or after kMaxReaderWait. The reader
  // sleeps (no spinning): the last waiting writer wakes it when it gets in.
  void WaitForWriters();
  void WakeHeldBackReaders();

  const bool writers_first_;
  std::atomic<int> waiting_writers_{0};
  // Readers asleep in WaitForWriters; a writer takes `held_back_mu_` to wake
  // them only while there are any.
  std::atomic<int> held_back_readers_{0};
  std::mutex held_back_mu_;
  std::condition_variable held_back_cv_;
  std::shared_mutex mu_;
  // The kWritersFirst locks this thread holds, in either mode.
  static inline thread_local int writers_first_held_ = 0;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() RELEASE() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace brenvik::platform
