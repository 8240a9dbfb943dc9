#include "introspection/introspection.h"

#include <fmt/format.h>

#include <array>

#include "common/charset.h"
#include "config/config.h"
#include "platform/file_kind.h"
#include "platform/wall_clock.h"
#include "protocol/packet.h"
#include "introspection/sql_scan.h"
#include "stored/variable_manager.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

enum class VariableKind : uint8_t {
  kText,
  kBool,  // @@name reads 1 or 0, SHOW VARIABLES shows ON or OFF
};

struct SystemVariable {
  std::string_view name;
  std::string_view value;  // a kBool variable: "1" or "0"
  VariableKind kind = VariableKind::kText;
  bool read_only = false;  // SET answers 1238
};

constexpr VariableKind kBool = VariableKind::kBool;
constexpr VariableKind kText = VariableKind::kText;

// The server's system variables: SHOW VARIABLES lists exactly these, and
// @@name reads exactly these. Values filled in from the running server are
// marked in SystemVariableValue. max_allowed_packet is the largest packet the
// protocol layer accepts (kMaxJoinedPacketSize). Names are unique without
// regard to case and listed in the order SHOW VARIABLES shows them.
constexpr std::array<SystemVariable, 80> kSystemVars = {{
    {"auto_increment_increment", "1"},
    {"auto_increment_offset", "1"},
    {"autocommit", "1", kBool},
    {"basedir", ".", kText, true},
    {"binlog_format", "ROW"},
    {"character_set_client", common::kCharsetName},
    {"character_set_connection", common::kCharsetName},
    {"character_set_database", common::kCharsetName},
    {"character_set_filesystem", "binary"},
    {"character_set_results", common::kCharsetName},
    {"character_set_server", common::kCharsetName},
    {"character_set_system", "utf8", kText, true},
    {"collation_connection", common::kCollationName},
    {"collation_database", common::kCollationName},
    {"collation_server", common::kCollationName},
    {"connect_timeout", "10"},
    {"datadir", "data", kText, true},
    {"default_storage_engine", "InnoDB"},
    {"default_tmp_storage_engine", "InnoDB"},
    {"foreign_key_checks", "1", kBool},
    {"general_log", "0", kBool},
    {"init_connect", ""},
    {"innodb_buffer_pool_size", "134217728"},
    {"innodb_flush_log_at_trx_commit", "1"},
    {"innodb_flush_method", "O_DIRECT", kText, true},
    {"innodb_lock_wait_timeout", "30"},
    {"innodb_log_file_size", "50331648"},
    {"interactive_timeout", "28800"},
    {"join_buffer_size", "262144"},
    {"key_buffer_size", "8388608"},
    {"lock_wait_timeout", "31536000"},
    {"log_bin", "0", kBool, true},
    {"log_error", "", kText, true},
    {"log_output", "FILE"},
    {"lower_case_file_system", "0", kBool, true},
    {"lower_case_table_names", "0", kText, true},
    {"max_allowed_packet", "67108864"},
    {"max_connections", "151"},
    {"max_heap_table_size", "16777216"},
    {"max_prepared_stmt_count", "16382"},
    {"net_buffer_length", "16384"},
    {"net_read_timeout", "30"},
    {"net_write_timeout", "60"},
    {"port", "3306", kText, true},
    {"profiling", "0", kBool},
    {"protocol_version", "10", kText, true},
    {"query_cache_size", "0"},
    {"query_cache_type", "OFF"},
    {"read_buffer_size", "131072"},
    {"read_rnd_buffer_size", "262144"},
    {"server_id", "1"},
    {"skip_external_locking", "1", kBool, true},
    {"skip_name_resolve", "0", kBool, true},
    {"skip_networking", "0", kBool, true},
    {"slow_query_log", "0", kBool},
    {"socket", "", kText, true},
    {"sort_buffer_size", "262144"},
    {"sql_auto_is_null", "0", kBool},
    {"sql_big_selects", "1", kBool},
    {"sql_mode",
     "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
     "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION"},
    {"sql_notes", "1", kBool},
    {"sql_quote_show_create", "1", kBool},
    {"sql_safe_updates", "0", kBool},
    {"sql_select_limit", "18446744073709551615"},
    {"sql_warnings", "0", kBool},
    {"statement_memory_limit", "1073741824"},
    {"system_time_zone", "", kText, true},
    {"thread_cache_size", "8"},
    {"thread_stack", "262144", kText, true},
    {"time_zone", "SYSTEM"},
    {"tmp_table_size", "16777216"},
    {"tmpdir", "./tmp", kText, true},
    {"transaction_isolation", "READ-COMMITTED"},
    {"tx_isolation", "READ-COMMITTED"},
    {"unique_checks", "1", kBool},
    {"version", kIntrospectionVersion, kText, true},
    {"version_comment", "Brenvik Server", kText, true},
    {"version_compile_machine", "x86_64", kText, true},
    {"version_compile_os", "Linux", kText, true},
    {"wait_timeout", "28800"},
}};
static_assert(protocol::kMaxJoinedPacketSize == 67108864);

protocol::ColumnDefinition VariableColumn(std::string name, std::string org_name, uint32_t length,
                                      uint8_t decimals = 0) {
  protocol::ColumnDefinition c;
  c.name = std::move(name);
  c.org_name = std::move(org_name);
  c.column_length = length;
  c.decimals = decimals;
  return c;
}

// One row unless LIMIT 0 asks for none.
void AddRow(protocol::ResultSet& rs, const ShortcutSelect& select,
            std::vector<protocol::Value> row) {
  if (select.limit.has_value() && *select.limit == 0) return;
  rs.rows.push_back(std::move(row));
}

std::string NameOr(const ShortcutSelect& select, std::string fallback) {
  const std::string& alias = select.items.front().alias;
  return alias.empty() ? std::move(fallback) : alias;
}

}  // namespace

std::string DataDirVariable() {
  std::string dir = platform::AbsolutePath(config::GetConfig().GetDataDir());
  if (!dir.ends_with('/')) dir.push_back('/');
  return dir;
}

std::optional<std::string> SystemVariableValue(const IntrospectionContext& ctx,
                                               std::string_view name) {
  if (EqualsNoCase(name, "autocommit")) return ctx.autocommit ? "1" : "0";
  if (EqualsNoCase(name, "port")) return std::to_string(ctx.port);
  if (EqualsNoCase(name, "innodb_lock_wait_timeout")) {
    return std::to_string(ctx.lock_wait_timeout);
  }
  if (EqualsNoCase(name, "system_time_zone")) return platform::LocalTimeZoneName();
  if (EqualsNoCase(name, "datadir")) return DataDirVariable();
  // The limits the server enforces report what it enforces.
  if (EqualsNoCase(name, "max_connections")) {
    return std::to_string(config::GetConfig().max_connections);
  }
  if (EqualsNoCase(name, "connect_timeout")) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(config::GetConfig().connect_timeout)
            .count());
  }
  if (EqualsNoCase(name, "statement_memory_limit")) {
    return std::to_string(config::GetConfig().storage.statement_memory_limit);
  }
  if (EqualsNoCase(name, "max_prepared_stmt_count")) {
    return std::to_string(ctx.server != nullptr ? ctx.server->PreparedStatementLimit()
                                                : config::GetConfig().max_prepared_stmt_count);
  }
  for (const SystemVariable& v : kSystemVars) {
    if (EqualsNoCase(v.name, name)) return std::string(v.value);
  }
  return std::nullopt;
}

namespace {

const SystemVariable* FindSystemVariable(std::string_view name) {
  for (const SystemVariable& v : kSystemVars) {
    if (EqualsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// A boolean variable's value as 1 or 0; nullopt for a value that is none.
std::optional<bool> BooleanOf(const stored::VariableValue& value) {
  switch (value.type) {
    case stored::VariableType::kInt:
      if (value.int_value == 0 || value.int_value == 1) return value.int_value == 1;
      return std::nullopt;
    case stored::VariableType::kBool:
      return value.bool_value;
    case stored::VariableType::kString:
      if (EqualsNoCase(value.str, "ON") || EqualsNoCase(value.str, "TRUE")) return true;
      if (EqualsNoCase(value.str, "OFF") || EqualsNoCase(value.str, "FALSE")) return false;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool IsSystemVariable(std::string_view name) { return FindSystemVariable(name) != nullptr; }

common::Result<stored::VariableValue> CheckSystemVariableValue(std::string_view name,
                                                               stored::VariableValue value) {
  const SystemVariable* v = FindSystemVariable(name);
  if (v == nullptr) {
    return Error(ErrorKind::kUnknownSystemVariable,
                 fmt::format("Unknown system variable '{}'", name));
  }
  if (v->read_only) {
    return Error(ErrorKind::kReadOnlyVariable,
                 fmt::format("Variable '{}' is a read only variable", v->name));
  }
  if (v->kind == VariableKind::kBool) {
    std::optional<bool> on = BooleanOf(value);
    if (!on.has_value()) {
      return Error(ErrorKind::kWrongValueForVariable,
                   fmt::format("Variable '{}' can't be set to the value of '{}'", v->name,
                               value.str));
    }
    return stored::NewVariableValueFromString(*on ? "1" : "0");
  }
  return value;
}

std::vector<std::pair<std::string, std::string>> SystemVariableListing(
    const IntrospectionContext& ctx, bool global) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(kSystemVars.size());
  for (const SystemVariable& v : kSystemVars) {
    auto read = ReadSystemVariable(ctx, v.name, global);
    std::string value;
    if (read.has_value() && read->type != stored::VariableType::kNull) value = read->str;
    if (v.kind == VariableKind::kBool) value = value == "1" ? "ON" : "OFF";
    rows.emplace_back(std::string(v.name), std::move(value));
  }
  return rows;
}

common::Result<stored::VariableValue> ReadSystemVariable(const IntrospectionContext& ctx,
                                                         std::string_view name, bool global) {
  if (!IsSystemVariable(name)) {
    return Error(ErrorKind::kUnknownSystemVariable,
                 fmt::format("Unknown system variable '{}'", name));
  }
  std::string key = ToLowerAscii(name);
  if (!global && key == "autocommit") return stored::NewVariableValueFromString(ctx.autocommit ? "1" : "0");
  stored::VariableManager& vars = stored::DefaultVariableManager();
  if (!global) {
    if (auto v = vars.GetSessionVariable(ctx.conn_id, key)) return *v;
  }
  if (auto v = vars.GetGlobalVariable(key)) return *v;
  return stored::NewVariableValueFromString(SystemVariableValue(ctx, key).value_or(""));
}

common::Result<protocol::ResultSet> AnswerSelectSystemVariables(const IntrospectionContext& ctx,
                                                                const ShortcutSelect& select) {
  protocol::ResultSet rs;
  std::vector<protocol::Value> row;
  for (const ShortcutItem& item : select.items) {
    ASSIGN_OR_RETURN(stored::VariableValue read, ReadSystemVariable(ctx, item.name, item.global));
    bool is_null = read.type == stored::VariableType::kNull;
    std::string value = is_null ? std::string() : read.str;
    std::string name = item.alias.empty() ? "@@" + item.name : item.alias;
    rs.columns.push_back(
        VariableColumn(std::move(name), item.name, static_cast<uint32_t>(value.size())));
    row.push_back({protocol::kTypeVarString, std::move(value), is_null});
  }
  AddRow(rs, select, std::move(row));
  return rs;
}

protocol::ResultSet AnswerSelectDatabase(const IntrospectionContext& ctx,
                                         const ShortcutSelect& select) {
  protocol::ResultSet rs;
  rs.columns.push_back(VariableColumn(NameOr(select, "DATABASE()"), "", 64));
  AddRow(rs, select, {{protocol::kTypeVarString, std::string(ctx.database), ctx.database.empty()}});
  return rs;
}

protocol::ResultSet AnswerVersion(const ShortcutSelect& select) {
  protocol::ResultSet rs;
  rs.columns.push_back(VariableColumn(NameOr(select, "version()"), "", 16, 31));
  AddRow(rs, select, {{protocol::kTypeVarString, std::string(kIntrospectionVersion), false}});
  return rs;
}

}  // namespace brenvik::introspection
