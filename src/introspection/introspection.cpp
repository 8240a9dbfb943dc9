#include "introspection/introspection.h"

#include <fmt/format.h>

#include <array>

#include "config/config.h"
#include "platform/wall_clock.h"
#include "protocol/packet.h"
#include "introspection/sql_scan.h"
#include "stored/variable_manager.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

namespace {

struct SystemVariable {
  std::string_view name;
  std::string_view value;
};

// The server's system variables. max_allowed_packet is the largest
// packet the protocol layer accepts (kMaxJoinedPacketSize). Names are unique without regard to case.
constexpr std::array<SystemVariable, 55> kSystemVars = {{
    {"sql_mode",
     "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
     "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION"},
    {"character_set_client", "utf8"},
    {"character_set_connection", "utf8"},
    {"character_set_results", "utf8"},
    {"character_set_server", "utf8"},
    {"character_set_database", "utf8"},
    {"collation_connection", "utf8_general_ci"},
    {"collation_server", "utf8_general_ci"},
    {"collation_database", "utf8_general_ci"},
    {"time_zone", "SYSTEM"},
    {"system_time_zone", "China Standard Time"},
    {"autocommit", "1"},
    {"tx_isolation", "READ-COMMITTED"},
    {"transaction_isolation", "READ-COMMITTED"},
    {"innodb_lock_wait_timeout", "30"},
    {"lock_wait_timeout", "31536000"},
    {"max_connections", "151"},
    {"connect_timeout", "10"},
    {"max_prepared_stmt_count", "16382"},
    {"max_allowed_packet", "67108864"},
    {"innodb_buffer_pool_size", "134217728"},
    {"innodb_log_file_size", "50331648"},
    {"innodb_flush_log_at_trx_commit", "1"},
    {"innodb_flush_method", "O_DIRECT"},
    {"lower_case_table_names", "0"},
    {"version", kIntrospectionVersion},
    {"version_comment", "Brenvik Server"},
    {"version_compile_os", "Windows"},
    {"version_compile_machine", "x86_64"},
    {"protocol_version", "10"},
    {"port", "3336"},
    {"datadir", "data"},
    {"basedir", "."},
    {"tmpdir", "./tmp"},
    {"log_bin", "OFF"},
    {"binlog_format", "ROW"},
    {"server_id", "1"},
    {"sql_auto_is_null", "0"},
    {"sql_big_selects", "1"},
    {"sql_quote_show_create", "1"},
    {"sql_warnings", "0"},
    {"init_connect", ""},
    {"net_write_timeout", "60"},
    {"net_read_timeout", "30"},
    {"wait_timeout", "28800"},
    {"interactive_timeout", "28800"},
    {"max_heap_table_size", "16777216"},
    {"tmp_table_size", "16777216"},
    {"query_cache_size", "0"},
    {"query_cache_type", "OFF"},
    {"foreign_key_checks", "1"},
    {"unique_checks", "1"},
    {"sql_safe_updates", "0"},
    {"profiling", "0"},
    {"sql_notes", "1"},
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

std::optional<std::string> SystemVariableValue(const IntrospectionContext& ctx,
                                               std::string_view name) {
  if (EqualsNoCase(name, "autocommit")) return ctx.autocommit ? "1" : "0";
  if (EqualsNoCase(name, "port")) return std::to_string(ctx.port);
  if (EqualsNoCase(name, "innodb_lock_wait_timeout")) {
    return std::to_string(ctx.lock_wait_timeout);
  }
  if (EqualsNoCase(name, "system_time_zone")) return platform::LocalTimeZoneName();
  // The limits the server enforces report what it enforces.
  if (EqualsNoCase(name, "max_connections")) {
    return std::to_string(config::GetConfig().max_connections);
  }
  if (EqualsNoCase(name, "connect_timeout")) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(config::GetConfig().connect_timeout)
            .count());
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

bool IsSystemVariable(std::string_view name) {
  for (const SystemVariable& v : kSystemVars) {
    if (EqualsNoCase(v.name, name)) return true;
  }
  return false;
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
