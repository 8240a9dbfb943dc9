#include "stored/variable_manager.h"

#include <array>
#include <mutex>
#include <utility>

namespace brenvik::stored {
namespace {

using common::ErrorKind;
using common::Status;

struct GlobalDefault {
  std::string_view name;
  VariableType type;
  std::string_view str;
  int64_t int_value;
  bool bool_value;
};

// The globals every start begins with. Integer and boolean defaults carry an
// empty `str`.
constexpr std::array<GlobalDefault, 13> kGlobalDefaults = {{
    {"version", VariableType::kString, "8.0.28-brenvik", 0, false},
    {"version_comment", VariableType::kString, "Brenvik - A MySQL-compatible database", 0, false},
    {"version_compile_machine", VariableType::kString, "x86_64", 0, false},
    {"version_compile_os", VariableType::kString, "linux", 0, false},
    {"port", VariableType::kInt, "", 3306, false},
    {"max_connections", VariableType::kInt, "", 151, false},
    {"character_set_server", VariableType::kString, "utf8mb4", 0, false},
    {"collation_server", VariableType::kString, "utf8mb4_0900_ai_ci", 0, false},
    {"sql_mode", VariableType::kString, "STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", 0, false},
    {"tx_isolation", VariableType::kString, "READ-COMMITTED", 0, false},
    {"autocommit", VariableType::kBool, "", 0, true},
    {"time_zone", VariableType::kString, "SYSTEM", 0, false},
    {"lower_case_table_names", VariableType::kInt, "", 0, false},
}};

std::optional<VariableValue> Find(const VariableManager::VariableMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

VariableManager::VariableManager() {
  global_vars_.reserve(kGlobalDefaults.size());
  for (const GlobalDefault& d : kGlobalDefaults) {
    VariableValue value;
    value.type = d.type;
    value.str = d.str;
    value.int_value = d.int_value;
    value.bool_value = d.bool_value;
    global_vars_.emplace(std::string(d.name), std::move(value));
  }
}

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
  global_vars_.insert_or_assign(std::string(name), std::move(*value));
  return Status::OK();
}

Status VariableManager::SetSessionVariable(uint32_t conn_id, std::string_view name,
                                           std::optional<VariableValue> value) {
  RETURN_IF_ERROR(CheckArguments(name, value));
  std::unique_lock lock(mu_);
  session_vars_[conn_id].insert_or_assign(std::string(name), std::move(*value));
  return Status::OK();
}

void VariableManager::DropSession(uint32_t conn_id) {
  std::unique_lock lock(mu_);
  session_vars_.erase(conn_id);
  local_vars_.erase(conn_id);
}

std::optional<VariableValue> VariableManager::GetGlobalVariable(std::string_view name) const {
  std::shared_lock lock(mu_);
  return Find(global_vars_, name);
}

std::optional<VariableValue> VariableManager::GetSessionVariable(uint32_t conn_id,
                                                                 std::string_view name) const {
  std::shared_lock lock(mu_);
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
