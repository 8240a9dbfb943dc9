/*
 * Keeps variable values in maps guarded by one reader-writer lock and counts changes so that
 * readers can notice them. A setter checks its arguments before it locks, then writes the map and
 * bumps `version_` while still holding the lock, so a failed check changes neither. Getters take
 * the lock shared and return copies, so nothing a caller holds points into the maps.
 */
#include "stored/variable_manager.h"

#include <mutex>
#include <utility>

namespace brenvik::stored {
namespace {

using common::ErrorKind;
using common::Status;

// The caller must hold `mu_`, shared or exclusive. The value is copied out, since a reference into
// the map could dangle once the lock is gone.
std::optional<VariableValue> Find(const VariableManager::VariableMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

VariableManager::VariableManager() = default;

Status VariableManager::CheckArguments(std::string_view name,
                                       const std::optional<VariableValue>& value) {
  if (name.empty()) return Status(ErrorKind::kInvalidArgument, "variable name cannot be empty");
  if (!value.has_value()) {
    return Status(ErrorKind::kInvalidArgument, "variable value cannot be nil");
  }
  return Status::OK();
}

Status VariableManager::SetGlobalVariable(std::string_view name,
                                          std::optional<VariableValue> value) {
  RETURN_IF_ERROR(CheckArguments(name, value));
  std::unique_lock lock(mu_);
  // CheckArguments has already turned away an absent value, so there is one to move from.
  global_vars_.insert_or_assign(std::string(name), std::move(*value));
  // The release pairs with the acquire in version().
  version_.fetch_add(1, std::memory_order_release);
  return Status::OK();
}

Status VariableManager::SetSessionVariable(uint32_t conn_id, std::string_view name,
                                           std::optional<VariableValue> value) {
  RETURN_IF_ERROR(CheckArguments(name, value));
  std::unique_lock lock(mu_);
  session_vars_[conn_id].insert_or_assign(std::string(name), std::move(*value));
  version_.fetch_add(1, std::memory_order_release);
  return Status::OK();
}

void VariableManager::DropSession(uint32_t conn_id) {
  std::unique_lock lock(mu_);
  session_vars_.erase(conn_id);
  local_vars_.erase(conn_id);
  version_.fetch_add(1, std::memory_order_release);
}

std::optional<VariableValue> VariableManager::GetGlobalVariable(std::string_view name) const {
  std::shared_lock lock(mu_);
  return Find(global_vars_, name);
}

std::optional<VariableValue> VariableManager::GetSessionVariable(uint32_t conn_id,
                                                                 std::string_view name) const {
  std::shared_lock lock(mu_);
  // An unknown connection yields nullopt and gets no map, so lookups leave session_count()
  // unchanged.
  auto it = session_vars_.find(conn_id);
  if (it == session_vars_.end()) return std::nullopt;
  return Find(it->second, name);
}

size_t VariableManager::session_count() const {
  std::shared_lock lock(mu_);
  return session_vars_.size();
}

VariableManager& DefaultVariableManager() {
  // A function-local static is made exactly once, also under concurrent first calls.
  static VariableManager default_variable_manager;
  return default_variable_manager;
}

}  // namespace brenvik::stored
