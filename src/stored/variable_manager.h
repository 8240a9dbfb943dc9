#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/ascii.h"
#include "common/status.h"
#include "stored/variable_value.h"

namespace brenvik::stored {

// The registry's key of user variable @`name` (names of user variables are
// not case-sensitive). Built by appending: g++ 12 warns wrongly about
// "@" + std::string at -O3.
inline std::string UserVariableKey(std::string_view name) {
  std::string key = "@";
  key += common::ToLowerAscii(name);
  return key;
}

// The registry of the values SET assigns: global variables by name, and
// session variables per client connection (connection id, then name). Names
// are stored exactly as given. It starts empty: the values a system
// variable has before any SET are the server's fixed table's (the session's
// introspection answers), so a global here is always one SET GLOBAL stored;
// nothing is persisted.
//
// Thread-safe: changes take `mu_` exclusively, lookups shared. The
// process-wide instance (DefaultVariableManager) lives until the process
// ends.
class VariableManager {
 public:
  using VariableMap = std::unordered_map<std::string, VariableValue>;

  // An empty registry.
  VariableManager();
  VariableManager(const VariableManager&) = delete;
  VariableManager& operator=(const VariableManager&) = delete;

  // Stores `value` under `name` among the globals, replacing an earlier
  // value. Fails with kInvalidArgument "variable name cannot be empty" or
  // "variable value cannot be nil" (no value), storing nothing.
  common::Status SetGlobalVariable(std::string_view name, std::optional<VariableValue> value);

  // Stores `value` under `name` for connection `conn_id`, making that
  // connection's map on its first SET. The same two failures.
  common::Status SetSessionVariable(uint32_t conn_id, std::string_view name,
                                    std::optional<VariableValue> value);

  // Removes every session and local variable of `conn_id`. The session calls
  // it when its connection ends, so closed connections leave nothing behind.
  // No-op for a connection that set nothing.
  void DropSession(uint32_t conn_id);

  // Lookups, for diagnostics and tests: the value, or nullopt when not set.
  std::optional<VariableValue> GetGlobalVariable(std::string_view name) const;
  std::optional<VariableValue> GetSessionVariable(uint32_t conn_id, std::string_view name) const;
  // How many connections have session variables.
  size_t session_count() const;

  // A count that grows with every change (each SET stored, each dropped
  // session). A reader that caches a value it read here reads it again only
  // when the count moved since; one atomic load, no lock.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  static common::Status CheckArguments(std::string_view name,
                                       const std::optional<VariableValue>& value);

  mutable std::shared_mutex mu_;
  // Protected by mu_.
  VariableMap global_vars_;
  std::unordered_map<uint32_t, VariableMap> session_vars_;
  // Local variables of routine bodies, per connection; nothing writes them yet.
  std::unordered_map<uint32_t, VariableMap> local_vars_;
  // Bumped under mu_ after each change, before the lock is released.
  std::atomic<uint64_t> version_{0};
};

// The process-wide registry, made once on the first call (concurrent first
// calls share it). Never fails.
VariableManager& DefaultVariableManager();

}  // namespace brenvik::stored
