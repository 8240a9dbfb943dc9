#include "server/session.h"

#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "auth/privilege.h"
#include "common/logger.h"
#include "protocol/handshake.h"
#include "protocol/replies.h"
#include "introspection/catalog_lookup.h"
#include "introspection/information_schema.h"
#include "metadata/catalog.h"
#include "server/client_text.h"
#include "server/column_types.h"
#include "views/view_registry.h"
#include "server/prepared_limit.h"
#include "server/process_list.h"
#include "server/server_stats.h"
#include "introspection/sql_scan.h"
#include "server/wire_columns.h"
#include "stored/variable_manager.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::CheckDatabaseUsable;

namespace {

std::string_view StripQuotes(std::string_view s) {
  constexpr std::string_view kQuotes = "`'\"";
  while (!s.empty() && kQuotes.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kQuotes.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

Session::Session(uint32_t conn_id, protocol::Conn& conn, protocol::Account account)
    : conn_id_(conn_id),
      proto_(conn),
      account_(std::move(account)),
      control_(std::make_shared<SessionControl>(conn)),
      exec_(std::make_unique<sql::executor::Executor>(binlog::DefaultBinlogManager())) {
  DefaultProcessList().AddProcess(conn_id_, account_.user, account_.host, "", control_);
  exec_->SetConnectionId(conn_id_);
  exec_->SetUser(account_.user, account_.host);
  exec_->SetAccountHost(account_.account_host);
  exec_->SetInterrupt(&control_->interrupt());
  // A new session starts with the global lock_wait_timeout.
  if (auto global = stored::DefaultVariableManager().GetGlobalVariable("lock_wait_timeout");
      global.has_value() && global->type == stored::VariableType::kInt) {
    exec_->SetMetadataLockTimeout(std::chrono::seconds(global->int_value));
  }
  // The character set the handshake named is the connection's, as SET
  // NAMES would make it; the server's own (utf8mb4) needs no conversion
  // and leaves the variables at their defaults.
  if (const common::CharsetInfo* cs = common::CharsetOfCollationId(proto_.client_collation());
      cs != nullptr && cs->id != common::ClientCharset::kUtf8mb4) {
    stored::VariableManager& vars = stored::DefaultVariableManager();
    for (std::string_view name :
         {"character_set_client", "character_set_connection", "character_set_results"}) {
      (void)vars.SetSessionVariable(conn_id_, std::string(name),
                                    stored::NewVariableValueFromString(std::string(cs->name)));
    }
    (void)vars.SetSessionVariable(
        conn_id_, "collation_connection",
        stored::NewVariableValueFromString(std::string(cs->default_collation)));
    SyncConnectionCharsets();
  }
  // Expressions read @@name from the same place as SELECT @@name and SET.
  exec_->SetSystemVariableReader(
      [this](std::string_view name, bool global) -> common::Result<sql::expr::Value> {
        ASSIGN_OR_RETURN(stored::VariableValue v,
                         introspection::ReadSystemVariable(Introspection(""), name, global));
        return sql::expr::FromVariableValue(v);
      });
  // Statements the executor runs read information_schema as the session's
  // SELECTs do: built for the account.
  exec_->SetSchemaTables(
      [this](const sql::parser::TableName& name,
             const std::string&) -> common::Result<std::unique_ptr<sql::executor::operators::RowSource>> {
        return introspection::SchemaTableSource(Introspection(current_query_), name);
      });
  // A procedure's rows reach the client as the CALL runs, each a result set
  // followed by more (the CALL's own OK or ERR ends the reply), in the form
  // of the command that runs the CALL. A client that did not announce it
  // reads several results gets none: the CALL fails instead.
  if ((proto_.capabilities() & protocol::kClientMultiResults) != 0) {
    exec_->SetResultSink([this](sql::executor::ResultSet&& rows) -> Status {
      PublishStatus();
      if (binary_results_) return WriteBinaryResultSet(rows, protocol::kServerMoreResultsExists);
      return proto_.WriteResultSet(ToWire(rows), protocol::kServerMoreResultsExists);
    });
  }
}

Session::~Session() {
  // A transaction the client left open is undone, however the session ended.
  if (exec_->InTransaction()) {
    if (Status st = exec_->RollbackTransaction(); !st.ok()) {
      common::Log("connection {}: rolling back the open transaction failed: {}", conn_id_,
                  st.message());
    }
  }
  DefaultPreparedStatementLimit().Release(
      static_cast<int64_t>(prepared_.size() + named_prepared_.size()));
  control_->Detach();
  DefaultProcessList().RemoveProcess(conn_id_);
  stored::DefaultVariableManager().DropSession(conn_id_);
}

void Session::Close() {
  closed_.store(true);
  // A statement running now stops at its next check.
  control_->interrupt().RequestEnd();
  proto_.Close();
}

Status Session::UseDatabase(std::string_view name) {
  RETURN_IF_ERROR(CheckDatabaseUsable(account_, name));
  db_.assign(name);
  exec_->SetDatabase(name);
  control_->SetDatabase(name);
  chose_database_ = true;
  return Status::OK();
}

Status Session::Run() {
  while (!closed_.load()) {
    auto packet = proto_.ReadPacket();
    if (!packet.has_value()) {
      if (packet.error().kind() == ErrorKind::kOutOfMemory) {
        // The server's budget had no room for it: it was read to its end
        // and dropped, so the session answers and goes on.
        RETURN_IF_ERROR(proto_.WriteError(packet.error()));
        continue;
      }
      if (packet.error().kind() == ErrorKind::kPacketTooLarge) {
        // Answer, then close: the client cannot be trusted to stay in step.
        (void)proto_.WriteError(packet.error());
      }
      return packet.error();
    }
    if (packet->data.empty()) continue;
    auto command = static_cast<uint8_t>(packet->data[0]);
    std::string_view payload = std::string_view(packet->data).substr(1);
    RETURN_IF_ERROR(HandleCommand(command, payload));
  }
  return Status::OK();
}

void Session::SyncConnectionCharsets() {
  stored::VariableManager& vars = stored::DefaultVariableManager();
  // A name the SET checks let through is one FindCharset knows; NULL
  // results (no conversion) read as the server's own.
  auto charset_of = [&](const char* name) {
    auto v = vars.GetSessionVariable(conn_id_, name);
    const common::CharsetInfo* cs = nullptr;
    if (v.has_value() && v->type != stored::VariableType::kNull) cs = common::FindCharset(v->str);
    return cs == nullptr ? common::ClientCharset::kUtf8mb4 : cs->id;
  };
  client_charset_ = charset_of("character_set_client");
  exec_->SetClientCharset(client_charset_);
  proto_.set_results_charset(charset_of("character_set_results"));
}

Status Session::HandleCommand(uint8_t command, std::string_view payload) {
  // Text from a client that speaks another character set is made UTF-8 as
  // it arrives (a whole query; RunBatch reads the statements after a SET
  // NAMES inside it again).
  std::string decoded;
  query_charset_ = client_charset_;
  if (common::DecodesDifferently(client_charset_)) {
    if (command == kComQuery || command == kComStmtPrepare) {
      decoded = StatementToUtf8(client_charset_, payload);
      payload = decoded;
    } else if (command == kComInitDB || command == kComFieldList) {
      decoded = common::DecodeToUtf8(client_charset_, payload);
      payload = decoded;
    }
  }
  switch (command) {
    case kComQuit:
      closed_.store(true);
      return Status::OK();
    case kComInitDB: {
      Status used = UseDatabase(payload);
      return used.ok() ? proto_.WriteOK(0, 0) : proto_.WriteError(used);
    }
    case kComQuery:
      DefaultServerStats().questions.fetch_add(1);
      return HandleQuery(payload);
    case kComFieldList:
      return HandleFieldList(payload);
    case kComPing:
      return proto_.WriteOK(0, 0);
    case kComStmtPrepare:
      return HandleStmtPrepare(payload);
    case kComStmtExecute:
      DefaultServerStats().questions.fetch_add(1);
      return HandleStmtExecute(payload);
    case kComStmtSendLongData:  // the protocol defines no reply
      HandleStmtSendLongData(payload);
      return Status::OK();
    case kComStmtClose:  // the protocol defines no reply
      return HandleStmtClose(payload);
    case kComStmtReset:
      return HandleStmtReset(payload);
    default:
      return proto_.WriteErr(1047, "08S01", fmt::format("Unknown command: {}", command));
  }
}

Status Session::HandleFieldList(std::string_view payload) {
  size_t nul = payload.find('\0');
  std::string_view table = StripQuotes(payload.substr(0, nul));
  if (db_.empty() || table.empty()) {
    return proto_.WriteErr(1046, "3D000", "No database selected");
  }
  auto catalog = metadata::GlobalCatalog();
  if (catalog == nullptr || catalog->GetDatabase(db_) == nullptr) {
    return proto_.WriteErr(1049, "42000", fmt::format("Unknown database '{}'", db_));
  }
  // The columns say what the table holds: listed only to an account that
  // may see it, which is asked before whether it exists.
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value() ||
      !(*accounts)->MaySeeTable(account_.user, account_.host, db_, table)) {
    return proto_.WriteErr(1142, "42000",
                           fmt::format("SELECT command denied to user '{}'@'{}' for table '{}'",
                                       account_.user, account_.host, table));
  }
  auto found = catalog->GetTable(db_, table);
  std::vector<storage::memory::Column> columns;
  if (found.has_value()) {
    columns = (*found)->GetColumns();
  } else if (views::ViewRegistry::Ptr view = views::DefaultViewRegistry().Get(db_, table);
             view != nullptr && found.error().kind() == ErrorKind::kUnknownTable) {
    // A view's fields are the columns its SELECT yields.
    auto described = exec_->DescribeView(*view);
    if (!described.has_value()) return proto_.WriteError(described.error());
    columns = std::move(*described);
  } else {
    if (found.error().kind() == ErrorKind::kUnknownTable) {
      return proto_.WriteErr(1146, "42S02", fmt::format("Table '{}.{}' doesn't exist", db_, table));
    }
    return proto_.WriteError(found.error());
  }
  for (const storage::memory::Column& column : columns) {
    protocol::ColumnDefinition def;
    def.schema = db_;
    def.table = std::string(table);
    def.org_table = std::string(table);
    def.name = column.name;
    def.org_name = column.name;
    def.column_length = column.length > 0 ? static_cast<uint32_t>(column.length)
                                          : GetDefaultColumnLength(column.type);
    def.type = GetMySQLColumnType(column.type);
    def.flags = GetMySQLColumnFlags(column.not_null, column.primary_key, column.unique,
                                    column.auto_increment);
    std::string packet;
    protocol::AppendColumnDefinition(packet, def, proto_.results_charset());
    RETURN_IF_ERROR(proto_.WritePacket(packet));
  }
  return proto_.WriteEOF();
}

protocol::ResultSet Session::ToWire(const sql::executor::ResultSet& result) {
  protocol::ResultSet wire;
  wire.columns.reserve(result.columns.size());
  for (const auto& column : result.columns) wire.columns.push_back(ToDefinition(column));
  wire.rows.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    std::vector<protocol::Value> cells;
    cells.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      uint8_t type = i < wire.columns.size() ? wire.columns[i].type : protocol::kTypeVarString;
      std::string scratch;
      std::string_view data =
          i < result.columns.size() && !row[i].is_null
              ? WireCell(result.columns[i], row[i].data, scratch)
              : std::string_view(row[i].data);
      cells.push_back({type, std::string(data), row[i].is_null});
    }
    wire.rows.push_back(std::move(cells));
  }
  return wire;
}

void Session::PublishStatus() {
  uint16_t status = 0;
  if (autocommit_) status |= protocol::kServerStatusAutocommit;
  if (exec_->InTransaction()) status |= protocol::kServerStatusInTrans;
  proto_.set_status(status);
}

Status Session::WriteAnswer(const common::Result<Answer>& answer, uint16_t more) {
  PublishStatus();
  if (!answer.has_value()) return proto_.WriteError(answer.error());
  if (const auto* ok = std::get_if<OkAnswer>(&*answer)) {
    return proto_.WriteOK(ok->affected_rows, ok->last_insert_id, more, 0, ok->info);
  }
  if (const auto* rs = std::get_if<protocol::ResultSet>(&*answer)) {
    return proto_.WriteResultSet(*rs, more);
  }
  // The rows are out; the EOF after them ends the reply.
  if (std::holds_alternative<StreamedAnswer>(*answer)) return proto_.WriteEOF(more);
  return proto_.WriteResultSet(ToWire(std::get<sql::executor::ResultSet>(*answer)), more);
}

}  // namespace brenvik::server
