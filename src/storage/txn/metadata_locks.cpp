/*
 * Grants shared and exclusive locks on case-folded database and table names, under one mutex and
 * one condition variable. A request loops: it tests its keys, and while they are not all grantable
 * it publishes what it waits for in waits_, looks for a circle of waits, sleeps a slice and tests
 * again. Once they are, it records all its grants in one step. Each hold is kept twice, in the
 * key's state and in the owner's own list, and the two must change together.
 */
#include "storage/txn/metadata_locks.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>

#include "common/ascii.h"

namespace brenvik::storage::txn {

using common::ErrorKind;
using common::Status;

namespace {

// How often a waiting request looks at its session's interrupt flag.
constexpr std::chrono::milliseconds kInterruptCheck{100};
// What the process list shows of a session that waits here.
constexpr const char* kWaitState = "Waiting for table metadata lock";

Status Deadlock() {
  return Status(ErrorKind::kLockDeadlock,
                "Deadlock found when trying to get lock; try restarting transaction");
}

}  // namespace

// The zero byte keeps the two names apart, so ("ab", "c") and ("a", "bc") give different keys. An
// empty table leaves "db\0", the key of the database itself. KeyOf("Shop", "Items") is
// "shop\0items", 10 bytes long.
std::string MetadataLocks::KeyOf(std::string_view db, std::string_view table) {
  std::string key = common::ToLowerAscii(db);
  key.push_back('\0');
  key += common::ToLowerAscii(table);
  return key;
}

bool MetadataLocks::IsKeyOf(const std::string& key, std::string_view db, std::string_view table) {
  // ASCII folding keeps lengths, so the sizes must match exactly. This test also keeps the index
  // below in range.
  if (key.size() != db.size() + 1 + table.size()) return false;
  if (key[db.size()] != '\0') return false;
  auto same = [](std::string_view lower, std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
      if (lower[i] != common::ToLowerAscii(name[i])) return false;
    }
    return true;
  };
  const std::string_view k(key);
  return same(k.substr(0, db.size()), db) && same(k.substr(db.size() + 1), table);
}

bool MetadataLocks::HoldsBoth(const MetadataLockOwner& owner, std::string_view db,
                              std::string_view table, LockDuration duration) {
  bool db_held = false;
  bool table_held = false;
  for (const MetadataLockOwner::Held& held : owner.held_) {
    // A statement hold cannot serve a transaction request, because Release(kStatement) would drop
    // it too early. Skipping it here sends the request to GrantLocked, which raises the duration.
    if (duration == LockDuration::kTransaction && held.duration != LockDuration::kTransaction) {
      continue;
    }
    // With an empty table this branch takes every match, table_held stays false, and the request
    // goes through the mutex.
    if (IsKeyOf(held.key, db, "")) {
      db_held = true;
    } else if (IsKeyOf(held.key, db, table)) {
      table_held = true;
    }
  }
  return db_held && table_held;
}

bool MetadataLocks::HoldsLocked(const MetadataLockOwner& owner, const std::string& key) {
  auto it = keys_.find(key);
  return it != keys_.end() && it->second.holders.contains(&owner);
}

bool MetadataLocks::SharedGrantableLocked(const MetadataLockOwner& owner, const std::string& key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return true;
  const KeyState& state = it->second;
  // Tested before the exclusive holder, since that owner is in holders too and must pass its own
  // lock. It also lets a current holder past the waiting requests.
  if (state.holders.contains(&owner)) return true;
  if (state.exclusive != nullptr) return false;
  return std::none_of(state.waiting.begin(), state.waiting.end(),
                      [&](const Request* request) { return QueuesBehindLocked(owner, *request); });
}

// If A holds t1 and B waits for t1 and t2, A's shared request for t2 passes B, while C, holding
// neither, queues behind B.
bool MetadataLocks::QueuesBehindLocked(const MetadataLockOwner& owner, const Request& request) {
  // Unless this owner holds something the request waits for: waiting would
  // then never end.
  return request.owner != &owner &&
         std::none_of(request.keys.begin(), request.keys.end(),
                      [&](const std::string& k) { return HoldsLocked(owner, k); });
}

std::vector<const MetadataLockOwner*> MetadataLocks::BlockersLocked(const MetadataLockOwner& owner,
                                                                    const Wait& wait) {
  std::vector<const MetadataLockOwner*> blockers;
  auto add = [&](const MetadataLockOwner* other) {
    if (other != &owner && std::find(blockers.begin(), blockers.end(), other) == blockers.end()) {
      blockers.push_back(other);
    }
  };
  // These tests mirror SharedGrantableLocked, and the ones below mirror ExclusiveGrantableLocked.
  // A reason to wait that is added there but not here would hide a circle from the search.
  for (const std::string& key : wait.shared) {
    auto it = keys_.find(key);
    if (it == keys_.end() || it->second.holders.contains(&owner)) continue;
    if (it->second.exclusive != nullptr) add(it->second.exclusive);
    for (const Request* request : it->second.waiting) {
      if (QueuesBehindLocked(owner, *request)) add(request->owner);
    }
  }
  if (wait.exclusive != nullptr) {
    for (const std::string& key : wait.exclusive->keys) {
      auto it = keys_.find(key);
      if (it == keys_.end()) continue;
      // The mode does not matter: a shared hold of another owner blocks an exclusive request as
      // well.
      for (const auto& [holder, mode] : it->second.holders) add(holder);
    }
  }
  return blockers;
}

bool MetadataLocks::DeadlockedLocked(const MetadataLockOwner& owner) {
  // Depth first along who waits for whom, keeping the path, until the
  // chain comes back to `owner` or ends at owners that do not wait.
  std::vector<const MetadataLockOwner*> path;
  // The start counts as seen, so the return to it is tested before the insert below.
  std::unordered_set<const MetadataLockOwner*> seen{&owner};
  std::function<bool(const MetadataLockOwner*)> closes = [&](const MetadataLockOwner* at) {
    auto it = waits_.find(at);
    if (it == waits_.end()) return false;
    path.push_back(at);
    for (const MetadataLockOwner* next : BlockersLocked(*at, it->second)) {
      if (next == &owner) return true;
      // An owner met before is not followed again, which bounds the search when several chains
      // lead to it.
      if (seen.insert(next).second && closes(next)) return true;
    }
    // Dead ends leave the path, but success returns without popping, so a found path holds exactly
    // the members of the circle.
    path.pop_back();
    return false;
  };
  if (!closes(&owner)) return false;
  // A shared request of the circle gives way (its transaction is rolled
  // back); `owner` is the first of the path, so it is chosen when it is one.
  auto shared = std::find_if(path.begin(), path.end(), [&](const MetadataLockOwner* member) {
    // The lookup cannot fail: an owner joins the path only after it was found in waits_, and the
    // mutex has been held since.
    return waits_.at(member).exclusive == nullptr;
  });
  // When the whole circle consists of exclusive requests there is no shared one to choose, and the
  // request that found the circle ends.
  if (shared == path.end() || *shared == &owner) return true;
  // The victim's own thread must end its wait, so it is marked and woken. This owner goes on
  // waiting and searches again at its next pass, which also finds a second circle if there is one.
  waits_.at(*shared).victim = true;
  changed_.notify_all();
  return false;
}

bool MetadataLocks::EndsInDeadlockLocked(const MetadataLockOwner& owner) {
  auto it = waits_.find(&owner);
  // A mark stays even if the circle has since opened. The request loops test the keys first,
  // though, so a victim whose keys came free is granted them.
  return it != waits_.end() && (it->second.victim || DeadlockedLocked(owner));
}

bool MetadataLocks::ExclusiveGrantableLocked(const MetadataLockOwner& owner,
                                             const std::string& key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return true;
  const auto& holders = it->second.holders;
  // A sole shared holder may thus upgrade to exclusive. The waiting list is not consulted, so
  // exclusive requests for one key take no turns among themselves.
  return holders.empty() || (holders.size() == 1 && holders.contains(&owner));
}

void MetadataLocks::GrantLocked(MetadataLockOwner& owner, const std::string& key, Mode mode,
                                LockDuration duration) {
  KeyState& state = keys_[key];
  // try_emplace leaves an existing mode alone, so a shared grant does not demote an exclusive
  // hold.
  Mode& held_mode = state.holders.try_emplace(&owner, mode).first->second;
  if (mode == Mode::kExclusive) {
    held_mode = Mode::kExclusive;
    state.exclusive = &owner;
  }
  for (MetadataLockOwner::Held& held : owner.held_) {
    if (held.key != key) continue;
    // The duration only rises. A table read in a transaction and then locked exclusively for a
    // statement keeps its kTransaction entry, and the exclusive hold lasts until that is released.
    if (duration == LockDuration::kTransaction) held.duration = duration;
    return;
  }
  owner.held_.push_back({key, duration});
}

Status MetadataLocks::WaitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                 platform::Interrupt* interrupt) {
  // The sleep is cut to 100 ms even when the deadline is far off, so that the interrupt is polled
  // and the circle search repeated. Waking early is harmless because the callers test their keys
  // again.
  changed_.wait_until(lock, std::min(deadline, Clock::now() + kInterruptCheck));
  if (interrupt != nullptr) {
    // The check may look at the client's connection: not under the lock.
    // The caller looks at the keys again after this returns.
    lock.unlock();
    const bool stop = interrupt->PollNow();
    lock.lock();
    if (stop) return platform::Interrupt::Interrupted();
  }
  // The deadline is tested only after a sleep, and the callers test the keys before that, so a
  // request whose keys are free succeeds even with a deadline already past.
  if (Clock::now() >= deadline) {
    return Status(ErrorKind::kLockWaitTimeout,
                  "Lock wait timeout exceeded; try restarting transaction");
  }
  return Status::OK();
}

Status MetadataLocks::LockShared(MetadataLockOwner& owner, std::string_view db,
                                 std::string_view table, LockDuration duration,
                                 Clock::time_point deadline, platform::Interrupt* interrupt) {
  // Held already: the request would find both keys grantable and change
  // nothing, so it needs no mutex.
  if (HoldsBoth(owner, db, table, duration)) return Status::OK();
  const std::string db_key = KeyOf(db, "");
  const std::string table_key = KeyOf(db, table);
  // Filled only once the request has to wait. Being declared before the lock, it is destroyed
  // after the mutex is released.
  std::optional<platform::Interrupt::Waiting> shown;
  std::unique_lock<std::mutex> lock(mu_);
  // Neither key is granted until both are grantable in the same pass, so a waiting request adds no
  // hold that could block others.
  while (!SharedGrantableLocked(owner, db_key) || !SharedGrantableLocked(owner, table_key)) {
    if (!shown) {
      shown.emplace(interrupt, kWaitState);
      // The circle search starts from this entry, so it must exist before EndsInDeadlockLocked is
      // called.
      waits_[&owner] = Wait{{db_key, table_key}, nullptr, false};
    }
    Status waited = EndsInDeadlockLocked(owner) ? Deadlock() : WaitLocked(lock, deadline, interrupt);
    if (!waited.ok()) {
      waits_.erase(&owner);
      return waited;
    }
  }
  // No wake-up is needed: a waiting shared request blocks nobody, and granting it frees nothing.
  if (shown) waits_.erase(&owner);
  GrantLocked(owner, db_key, Mode::kShared, duration);
  GrantLocked(owner, table_key, Mode::kShared, duration);
  return Status::OK();
}

void MetadataLocks::RemoveRequestLocked(const Request& request) {
  for (const std::string& key : request.keys) {
    auto it = keys_.find(key);
    if (it == keys_.end()) continue;
    std::erase(it->second.waiting, &request);
    // Dropping unused entries keeps keys_ from growing with each name ever locked.
    if (it->second.holders.empty() && it->second.waiting.empty()) keys_.erase(it);
  }
}

Status MetadataLocks::LockExclusive(MetadataLockOwner& owner,
                                    std::span<const MetadataLockKey> keys,
                                    Clock::time_point deadline,
                                    platform::Interrupt* interrupt) {
  // The key states and waits_ point at this stack object, so each return after registration must
  // first take those pointers out.
  Request request{&owner, {}};
  std::vector<std::string> intents;  // the databases of the tables locked
  for (const MetadataLockKey& k : keys) {
    std::string key = KeyOf(k.db, k.table);
    if (std::find(request.keys.begin(), request.keys.end(), key) == request.keys.end()) {
      request.keys.push_back(std::move(key));
    }
  }
  // A second pass, because request.keys must be complete first: a database locked exclusively
  // needs no intention lock. Locking shop.items and shop.orders gives one intent for shop; adding
  // shop itself gives none.
  for (const MetadataLockKey& k : keys) {
    if (k.table.empty()) continue;
    std::string db_key = KeyOf(k.db, "");
    if (std::find(request.keys.begin(), request.keys.end(), db_key) == request.keys.end() &&
        std::find(intents.begin(), intents.end(), db_key) == intents.end()) {
      intents.push_back(std::move(db_key));
    }
  }
  std::optional<platform::Interrupt::Waiting> shown;
  std::unique_lock<std::mutex> lock(mu_);
  bool registered = false;
  while (true) {
    bool grantable = true;
    for (const std::string& key : intents) grantable = grantable && SharedGrantableLocked(owner, key);
    for (const std::string& key : request.keys) {
      grantable = grantable && ExclusiveGrantableLocked(owner, key);
    }
    if (grantable) break;
    if (!registered) {
      // From here on, new shared requests of other owners queue behind this one. The index
      // operator creates the state of a key that nobody holds.
      for (const std::string& key : request.keys) keys_[key].waiting.push_back(&request);
      registered = true;
      shown.emplace(interrupt, kWaitState);
      waits_[&owner] = Wait{intents, &request, false};
    }
    Status waited = EndsInDeadlockLocked(owner) ? Deadlock() : WaitLocked(lock, deadline, interrupt);
    if (!waited.ok()) {
      waits_.erase(&owner);
      RemoveRequestLocked(request);
      // Statements queued behind this one may go now.
      changed_.notify_all();
      return waited;
    }
  }
  if (registered) {
    waits_.erase(&owner);
    // This may erase a key's state, so no reference to one may be kept across it; GrantLocked
    // creates it anew.
    RemoveRequestLocked(request);
  }
  for (const std::string& key : intents) {
    GrantLocked(owner, key, Mode::kShared, LockDuration::kStatement);
  }
  for (const std::string& key : request.keys) {
    GrantLocked(owner, key, Mode::kExclusive, LockDuration::kStatement);
  }
  // Those queued behind the request are now blocked by a holder instead, so they look again.
  if (registered) changed_.notify_all();
  return Status::OK();
}

void MetadataLocks::Release(MetadataLockOwner& owner, LockDuration duration) {
  // Nothing of that duration to release: nothing to change or tell.
  if (std::none_of(owner.held_.begin(), owner.held_.end(),
                   [&](const MetadataLockOwner::Held& held) { return held.duration == duration; })) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  bool released = false;
  std::erase_if(owner.held_, [&](const MetadataLockOwner::Held& held) {
    if (held.duration != duration) return false;
    auto it = keys_.find(held.key);
    if (it != keys_.end()) {
      it->second.holders.erase(&owner);
      // Cleared with the hold, or the key would keep refusing shared requests after its owner has
      // gone.
      if (it->second.exclusive == &owner) it->second.exclusive = nullptr;
      if (it->second.holders.empty() && it->second.waiting.empty()) keys_.erase(it);
    }
    released = true;
    return true;
  });
  // Sleepers for different keys share one condition variable, so waking a single one could pick a
  // request that still cannot proceed.
  if (released) changed_.notify_all();
}

bool MetadataLocks::HeldByOthers(const MetadataLockOwner& owner, std::string_view db,
                                 std::string_view table) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only holders count here; a queued exclusive request does not make this true.
  return !ExclusiveGrantableLocked(owner, KeyOf(db, table));
}

MetadataLocks& DefaultMetadataLocks() {
  // Never deleted, so it stays usable by code that runs during process exit.
  static MetadataLocks* locks = new MetadataLocks();
  return *locks;
}

}  // namespace brenvik::storage::txn
