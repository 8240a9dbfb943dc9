#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "platform/interrupt.h"

namespace brenvik::storage::txn {

// What a metadata lock covers: a table or view (`table` set) or a whole
// database (`table` empty). Names compare without regard to letter case.
struct MetadataLockKey {
  std::string db;
  std::string table;
};

// How long a lock is held: until the statement that took it ends, or
// until the transaction it was taken in ends.
enum class LockDuration : uint8_t { kStatement, kTransaction };

class MetadataLocks;

// The locks one session holds, by duration. Owned by the session's
// executor; used by its task only. The manager changes the list only under
// its mutex and only in calls made for this owner, so the owner's own task
// may also read it without the mutex (the manager's fast paths do).
class MetadataLockOwner {
 public:
  MetadataLockOwner() = default;
  MetadataLockOwner(const MetadataLockOwner&) = delete;
  MetadataLockOwner& operator=(const MetadataLockOwner&) = delete;

 private:
  friend class MetadataLocks;
  struct Held {
    std::string key;
    LockDuration duration;
  };
  std::vector<Held> held_;  // changed under the manager's mutex (see above)
};

// The metadata locks that keep a definition statement from changing a
// table under another session's open transaction, as MySQL's do.
//
// Every statement that reads or writes a table (or reads a view) takes a
// shared lock on it, and an intention lock on its database, for as long as
// its transaction lasts (or the statement, in autocommit mode). A
// definition statement takes exclusive locks on the tables it changes (or
// on a database it drops) and waits until no other session holds them.
// While it waits, other sessions' new shared requests on those keys queue
// behind it, so a stream of short transactions cannot keep it out; a
// session that already holds a lock the waiting statement wants is not
// held back (it would wait for itself). A session never conflicts with its
// own locks.
//
// A wait ends with kLockWaitTimeout (ERR 1205) at its deadline, or
// kQueryInterrupted when the session's interrupt asks the statement to
// stop (looked at about every 100 ms; the process list meanwhile shows the
// session "Waiting for table metadata lock"); the request then holds
// nothing.
//
// Waits that wait for each other in a circle (two open transactions each
// holding a table that the other's next statement wants, while definition
// statements wait for both tables) would otherwise last until the
// deadline, which defaults to a year. A request that starts or goes on
// waiting first follows who it waits for; when the chain comes back to
// it, one request of the circle ends with kLockDeadlock (ERR 1213): a
// shared request (a statement of a transaction, whose session then rolls
// the transaction back and so frees what it held) rather than a definition
// statement, as MySQL chooses.
//
// Thread-safe: one mutex guards every key and every owner's list.
class MetadataLocks {
 public:
  using Clock = std::chrono::steady_clock;

  // A shared lock on table (or view) db.table for `owner`, and an
  // intention lock on db. Returns at once when the owner holds them
  // already (a transaction-duration request upgrades a statement one);
  // when it holds both for at least `duration`, without taking the mutex
  // (the request changes nothing: the statements of a transaction after
  // its first read of a table).
  common::Status LockShared(MetadataLockOwner& owner, std::string_view db,
                            std::string_view table, LockDuration duration,
                            Clock::time_point deadline, platform::Interrupt* interrupt);
  // Exclusive locks on every key of `keys` for the owner's statement (and
  // an intention lock on each table's database), taken all at once: waits
  // until no other owner holds any of them.
  common::Status LockExclusive(MetadataLockOwner& owner, std::span<const MetadataLockKey> keys,
                               Clock::time_point deadline, platform::Interrupt* interrupt);
  // Releases the owner's locks of `duration`; returns at once, without
  // taking the mutex, when it holds none.
  void Release(MetadataLockOwner& owner, LockDuration duration);

  // Whether any owner other than `owner` holds a lock on db.table.
  bool HeldByOthers(const MetadataLockOwner& owner, std::string_view db, std::string_view table);

 private:
  enum class Mode : uint8_t { kShared, kExclusive };
  struct Request;
  struct KeyState {
    // Owners holding the key and how; the one holding it exclusively.
    std::unordered_map<const MetadataLockOwner*, Mode> holders;
    const MetadataLockOwner* exclusive = nullptr;
    // Exclusive requests waiting for the key, oldest first.
    std::vector<const Request*> waiting;
  };
  struct Request {
    const MetadataLockOwner* owner;
    std::vector<std::string> keys;
  };
  // What a waiting owner waits for: shared locks on `shared` (a shared
  // request's keys, or an exclusive request's intention locks) and, for an
  // exclusive request, `exclusive`'s keys.
  struct Wait {
    std::vector<std::string> shared;
    const Request* exclusive = nullptr;
    bool victim = false;  // chosen to end a circle of waits
  };

  static std::string KeyOf(std::string_view db, std::string_view table);
  // Whether `key` is KeyOf(db, table), without building it.
  static bool IsKeyOf(const std::string& key, std::string_view db, std::string_view table);
  // Whether the owner holds db and db.table for at least `duration` (a
  // transaction-duration hold serves a statement request). Called by the
  // owner's task, without the mutex (see MetadataLockOwner).
  static bool HoldsBoth(const MetadataLockOwner& owner, std::string_view db,
                        std::string_view table, LockDuration duration);
  bool SharedGrantableLocked(const MetadataLockOwner& owner, const std::string& key);
  // Whether a shared request of `owner` waits behind the waiting exclusive
  // `request` (a stream of short transactions cannot keep it out).
  bool QueuesBehindLocked(const MetadataLockOwner& owner, const Request& request);
  bool ExclusiveGrantableLocked(const MetadataLockOwner& owner, const std::string& key);
  bool HoldsLocked(const MetadataLockOwner& owner, const std::string& key);
  void GrantLocked(MetadataLockOwner& owner, const std::string& key, Mode mode,
                   LockDuration duration);
  // Waits for a change until `deadline`; the error when it passed or the
  // owner was interrupted.
  common::Status WaitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                            platform::Interrupt* interrupt);
  void RemoveRequestLocked(const Request& request);
  // The owners `wait` of `owner` waits for now.
  std::vector<const MetadataLockOwner*> BlockersLocked(const MetadataLockOwner& owner,
                                                       const Wait& wait);
  // Whether `owner`'s wait (in waits_) closes a circle of waits; marks the
  // circle's victim. True when that is `owner` itself: its request then
  // ends with kLockDeadlock.
  bool DeadlockedLocked(const MetadataLockOwner& owner);
  // Whether `owner`'s wait must end with kLockDeadlock: it was chosen as a
  // circle's victim, or closes a circle as its victim.
  bool EndsInDeadlockLocked(const MetadataLockOwner& owner);

  std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, KeyState> keys_;  // guarded by mu_
  std::unordered_map<const MetadataLockOwner*, Wait> waits_;  // guarded by mu_
};

// The process-wide metadata locks.
MetadataLocks& DefaultMetadataLocks();

}  // namespace brenvik::storage::txn
