// The prepared-statement commands of the protocol: prepare, execute with
// bound parameters, long data, reset and close.
#include <fmt/format.h>

#include <limits>

#include "protocol/packet.h"
#include "protocol/replies.h"
#include "server/prepared_limit.h"
#include "server/prepared_protocol.h"
#include "introspection/information_schema.h"
#include "introspection/select_shortcut.h"
#include "server/session.h"
#include "introspection/sql_scan.h"
#include "server/wire_columns.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::CountPlaceholders;
using introspection::MaskForRouting;
using introspection::MatchShortcutSelect;
using introspection::TrimSpace;
using sql::parser::StatementKind;

namespace {

// The id goes into the message as the client sent it: execute of an unprepared 7 reads "Unknown
// prepared statement handler (7) given to mysqld_stmt_execute". The caller supplies the command
// name, so execute and reset share this text.
Status UnknownStatement(uint32_t id, std::string_view command) {
  return Status(ErrorKind::kUnknownStatement,
                fmt::format("Unknown prepared statement handler ({}) given to {}", id, command));
}

// The result columns as the select list names them, when no item is a star
// (a star needs the catalog).
std::vector<sql::executor::Column> SelectListColumns(const sql::parser::Statement& tree) {
  // Only names are filled in; the other fields of each column keep their defaults. A statement
  // that is not a SELECT yields an empty list.
  std::vector<sql::executor::Column> columns;
  const auto* select = tree.As<sql::parser::SelectStatement>();
  if (select == nullptr) return columns;
  for (const auto& item : select->columns) {
    const auto* aliased = item->As<sql::parser::AliasedExpr>();
    // One item without a name of its own discards the names gathered so far: "a, t.*" gives no
    // columns rather than one, because a partial list would announce a wrong column count.
    if (aliased == nullptr) return {};
    sql::executor::Column column;
    // An item without an alias is named by its expression's text, so "a AS n, b" gives n and b.
    column.name = aliased->alias.empty() ? aliased->expr->String() : aliased->alias;
    columns.push_back(std::move(column));
  }
  return columns;
}

// One definition stands for every placeholder, since the parameter types are only learnt when an
// execute sends them.
protocol::ColumnDefinition ParamDefinition() {
  protocol::ColumnDefinition def;
  def.name = "?";
  def.character_set = 63;  // binary
  def.flags = 128;         // BINARY
  return def;
}

// Who answers a prepared statement whose route is `route`.
enum class PreparedPath : uint8_t { kExecutor, kSessionRows, kRefused };

// Sorts a route by what execute will need: kExecutor keeps a parsed tree, kSessionRows keeps only
// the text and sends it through AnswerStatement again, and kRefused fails the prepare. Moving a
// route between the groups changes which of session_text and tree HandleStmtExecute relies on.
PreparedPath PathOf(Route route) {
  switch (route) {
    case Route::kSet:
    case Route::kUse:
    case Route::kExecute:
    case Route::kCreateRoutine:
    case Route::kBegin:
    case Route::kCommit:
    case Route::kRollback:
    case Route::kSavepoint:
    case Route::kReleaseSavepoint:
      return PreparedPath::kExecutor;  // the parsed tree runs as the query command runs it
    case Route::kShowColumns:
    case Route::kShow:
    case Route::kAnalyzeTable:
    case Route::kOptimizeTable:
    case Route::kRepairTable:
    case Route::kCheckTable:
    case Route::kChecksumTable:
    case Route::kHelp:
    case Route::kCacheIndex:
    case Route::kLoadIndexIntoCache:
      return PreparedPath::kSessionRows;  // rows that only read: answered again at execute
    case Route::kUnsupported:
    case Route::kNotAllowed:
    case Route::kReplication:
      return PreparedPath::kSessionRows;  // refused at prepare as the query command refuses them
    // A route not listed above is refused, and that includes UNLOCK TABLES and the accepted
    // no-ops. A new Route value stays unpreparable until it is added to one of the groups.
    default:
      return PreparedPath::kRefused;  // KILL, FLUSH, LOCK TABLES, refused forms
  }
}

Status NotPreparable() {
  return Status(ErrorKind::kNotPreparable,
                "This command is not supported in the prepared statement protocol yet");
}

// Caps what COM_STMT_SEND_LONG_DATA may pile up for one statement.
constexpr size_t kMaxLongData = protocol::kMaxJoinedPacketSize;

}  // namespace

// The result has three states: nullopt means the caller must parse and prepare the text itself, an
// error means the prepare is refused, and a value is a finished entry still lacking its database
// and its place under the statement limit. Both prepare by protocol and PREPARE by name start
// here, and each caller takes the limit slot itself.
std::optional<common::Result<PreparedStatement>> Session::PrepareSessionAnswer(
    std::string_view text) {
  std::string masked = MaskForRouting(text);
  // The shortcut test comes before routing because a shortcut SELECT is answered by the session
  // whatever its route says. The cheap prefix test keeps the matcher away from other statements.
  bool shortcut = masked.starts_with("SELECT") && MatchShortcutSelect(text).has_value();
  PreparedPath path = shortcut ? PreparedPath::kSessionRows : PathOf(RouteStatement(masked).route);
  if (path == PreparedPath::kExecutor) return std::nullopt;
  // The session's answers bind no parameters.
  if (path == PreparedPath::kRefused || CountPlaceholders(text) > 0) return Error(NotPreparable());
  // The answer is built once now for its columns (it changes nothing), so
  // the prepare reply announces what the execute will send.
  common::Result<Answer> answer = AnswerStatement(text);
  // A statement the session refuses, such as one routed to kUnsupported, ends here with the same
  // error the query command gives.
  if (!answer.has_value()) return Error(answer.error());
  PreparedStatement ps;
  ps.session_text = std::string(text);
  // The answer may hold rows in the wire form or the executor's form, and both are reduced to
  // executor columns. An answer of neither form leaves the columns empty.
  if (const auto* wire = std::get_if<protocol::ResultSet>(&*answer)) {
    for (const auto& c : wire->columns) ps.columns.push_back(FromDefinition(c));
  } else if (const auto* rows = std::get_if<sql::executor::ResultSet>(&*answer)) {
    ps.columns = rows->columns;
  }
  return ps;
}

// Every check that can refuse the statement comes before Acquire, so a failed prepare holds no
// slot under the limit. Once a slot is taken the entry goes into prepared_, and HandleStmtClose
// gives the slot back when it erases the entry.
Status Session::HandleStmtPrepare(std::string_view payload) {
  if (auto session_answer = PrepareSessionAnswer(TrimSpace(payload))) {
    if (!session_answer->has_value()) return proto_.WriteError(session_answer->error());
    if (Status taken = DefaultPreparedStatementLimit().Acquire(); !taken.ok()) {
      return proto_.WriteError(taken);
    }
    PreparedStatement& ps = **session_answer;
    ps.db = db_;
    uint32_t id = next_statement_id_++;
    prepared_.emplace(id, std::move(ps));
    return WritePrepareReply(id, prepared_.at(id));
  }
  auto tree = sql::parser::ParseSQL(payload);
  if (!tree.has_value()) return proto_.WriteError(ParseFailure(tree.error(), "Prepare error"));
  // These kinds pass PrepareSessionAnswer, which sends them on to be parsed, so they are refused
  // here by the kind of the parsed tree.
  if (StatementKind k = (*tree)->kind();
      k == StatementKind::kPrepare || k == StatementKind::kExecute ||
      k == StatementKind::kDeallocate) {
    return proto_.WriteError(NotPreparable());
  }
  PreparedStatement ps;
  ps.text = std::string(TrimSpace(payload));
  auto checked = PreparedText(**tree, "Prepare error");
  if (!checked.has_value()) return proto_.WriteError(checked.error());
  ps.checked_text = std::move(*checked);
  ps.param_count = CountPlaceholders(payload);
  // The lambda gives ASSIGN_OR_RETURN a Result to return into; a failure lands in `described`,
  // where the branches below can tell its kinds apart instead of leaving the handler at once.
  common::Result<std::vector<sql::executor::Column>> described =
      [&]() -> common::Result<std::vector<sql::executor::Column>> {
    const auto* select = (*tree)->As<sql::parser::SelectStatement>();
    if (select == nullptr || !introspection::ReadsInformationSchema(*select, db_)) {
      return exec_->DescribeColumns(**tree);
    }
    // Tables of information_schema are answered by the session: their
    // columns are those of an answer with every placeholder NULL.
    std::vector<sql::executor::ParamValue> nulls(ps.param_count);
    ASSIGN_OR_RETURN(protocol::ResultSet rows,
                     introspection::AnswerInformationSchema(Introspection(payload), *select, nulls));
    std::vector<sql::executor::Column> columns;
    for (const auto& c : rows.columns) columns.push_back(FromDefinition(c));
    return columns;
  }();
  if (described.has_value()) {
    ps.columns = std::move(*described);
  } else if (described.error().kind() == ErrorKind::kNotSupportedYet) {
    // Not being able to describe the columns yet doesn't fail the prepare: the select list
    // supplies names where it can. With a star, or for a statement that is not a SELECT, the reply
    // announces no columns. Any other error refuses the statement.
    ps.columns = SelectListColumns(**tree);
  } else {
    return proto_.WriteError(described.error());
  }
  constexpr size_t kMax = std::numeric_limits<uint16_t>::max();
  // The reply carries both counts in 16 bits, so 65535 is the most it can state; 65536 would be
  // cast to 0 in WritePrepareReply.
  if (ps.param_count > kMax || ps.columns.size() > kMax) {
    return proto_.WriteError(
        Status(ErrorKind::kInvalidArgument, "Prepared statement contains too many placeholders"));
  }
  if (Status taken = DefaultPreparedStatementLimit().Acquire(); !taken.ok()) {
    return proto_.WriteError(taken);
  }
  // The tree is moved only now because the column description above still reads it.
  ps.tree = std::move(*tree);
  ps.db = db_;
  uint32_t id = next_statement_id_++;
  prepared_.emplace(id, std::move(ps));
  // `ps` was moved into the map, so the reply is written from the stored entry.
  return WritePrepareReply(id, prepared_.at(id));
}

// The order is fixed by the protocol: the header, the parameter definitions and an EOF, then the
// column definitions and an EOF, with an empty group leaving out its EOF too. Two parameters and
// one column make six packets: 1 + 2 + 1 + 1 + 1.
Status Session::WritePrepareReply(uint32_t id, const PreparedStatement& ps) {
  // The packets of the reply are queued and go out in one write, with the
  // last one.
  std::string packet = protocol::BuildStmtPrepareOKPayload(
      id, static_cast<uint16_t>(ps.columns.size()), static_cast<uint16_t>(ps.param_count), 0);
  // With neither parameters nor columns nothing follows the header, so it must be written rather
  // than buffered.
  if (ps.param_count == 0 && ps.columns.empty()) return proto_.WritePacket(packet);
  RETURN_IF_ERROR(proto_.BufferPacket(packet));
  if (ps.param_count > 0) {
    protocol::ColumnDefinition def = ParamDefinition();
    for (uint32_t i = 0; i < ps.param_count; ++i) {
      packet.clear();
      protocol::AppendColumnDefinition(packet, def, proto_.results_charset());
      RETURN_IF_ERROR(proto_.BufferPacket(packet));
    }
    // Without columns, as for an INSERT with placeholders, this EOF is the last packet and has to
    // flush the queue.
    if (ps.columns.empty()) return proto_.WriteEOF();
    RETURN_IF_ERROR(proto_.BufferEOF());
  }
  for (const auto& column : ps.columns) {
    packet.clear();
    protocol::AppendColumnDefinition(packet, ToDefinition(column), proto_.results_charset());
    RETURN_IF_ERROR(proto_.BufferPacket(packet));
  }
  return proto_.WriteEOF();
}

// Finds the entry, decodes the parameters, runs the statement in the database it was prepared in,
// and then writes the reply that fits the kind of answer. Failures are reported to the client as
// an ERR packet; the statement stays prepared.
Status Session::HandleStmtExecute(std::string_view payload) {
  auto id = ReadStatementId(payload);
  if (!id.has_value()) return proto_.WriteError(id.error());
  auto it = prepared_.find(*id);
  if (it == prepared_.end()) {
    return proto_.WriteError(UnknownStatement(*id, "mysqld_stmt_execute"));
  }
  PreparedStatement& ps = it->second;
  // HandleStmtSendLongData has no reply in which to report an overflow, so it leaves this flag for
  // the next execute. Clearing it here means the error is given once and the client can send its
  // data again.
  if (ps.long_data_too_large) {
    ps.long_data.clear();
    ps.long_data_bytes = 0;
    ps.long_data_too_large = false;
    return proto_.WriteError(
        Status(ErrorKind::kPacketTooLarge, "Parameter of prepared statement is too large"));
  }
  // The types of the previous execute are passed in because a client may leave them out when it
  // runs the statement again with the same bindings.
  auto request = DecodeExecute(payload, ps.param_count, ps.param_types, ps.long_data);
  if (!request.has_value()) return proto_.WriteError(request.error());
  // Text parameters come in the client's character set; blobs are bytes.
  if (common::DecodesDifferently(client_charset_)) {
    for (sql::executor::ParamValue& p : request->params) {
      // Only kString values are converted: for a Latin-1 client the byte E9 becomes C3 A9.
      // Converting a blob the same way would corrupt it.
      if (p.type == sql::executor::ParamValue::Type::kString) {
        p.text = common::DecodeToUtf8(client_charset_, p.text);
      }
    }
  }
  // The types are kept for the next execute, while long data serves one execute only. Both steps
  // wait for a successful decode and come before the run, so a statement that then fails has still
  // used up its long data.
  ps.param_types = std::move(request->types);
  ps.long_data.clear();
  ps.long_data_bytes = 0;

  common::Result<Answer> answer = [&]() -> common::Result<Answer> {
    return RunInPreparedDatabase(ps.db, [&]() -> common::Result<Answer> {
      // AnswerStatement counts itself as the running statement.
      if (!ps.session_text.empty()) return AnswerStatement(ps.session_text);
      RunningStatement running(*control_, ps.text, "Execute");
      // The binary flag and the plan cache belong to this run alone and are undone right after it,
      // so a later text query doesn't inherit them. AnswerStreaming turns running out of memory
      // into an error answer, so that case reaches the resets as well.
      binary_results_ = true;
      exec_->SetPlanCache(ps.plans.get());
      common::Result<Answer> executed = AnswerStreaming(
          [&] { return Execute(*ps.tree, request->params, ps.checked_text); });
      exec_->SetPlanCache(nullptr);
      binary_results_ = false;
      return executed;
    });
  }();
  PublishStatus();
  if (!answer.has_value()) return proto_.WriteError(answer.error());
  if (const auto* ok = std::get_if<OkAnswer>(&*answer)) {
    return proto_.WriteOK(ok->affected_rows, ok->last_insert_id, 0, 0, ok->info);
  }
  if (const auto* rows = std::get_if<sql::executor::ResultSet>(&*answer)) {
    return WriteBinaryResultSet(*rows);
  }
  // The rows went out in the binary form as they came.
  if (std::holds_alternative<StreamedAnswer>(*answer)) return proto_.WriteEOF();
  // A session answer's rows (SHOW, DESCRIBE, SELECT @@...) go out in the
  // binary form as well.
  const auto& wire = std::get<protocol::ResultSet>(*answer);
  sql::executor::ResultSet converted;
  for (const auto& c : wire.columns) converted.columns.push_back(FromDefinition(c));
  for (const auto& row : wire.rows) {
    sql::executor::Row r;
    // The null flag travels beside the data, which keeps NULL apart from an empty string.
    for (const auto& v : row) r.push_back({v.data, v.is_null});
    converted.rows.push_back(std::move(r));
  }
  return WriteBinaryResultSet(converted);
}

// `columns` serves both the definitions and the rows, so each value is encoded by the type that
// was announced for it. Two columns and three rows make eight packets: the count, 2 definitions,
// an EOF, 3 rows and an EOF. `more` goes on the last EOF only.
Status Session::WriteBinaryResultSet(const sql::executor::ResultSet& result, uint16_t more) {
  // The packets of one reply are buffered and flushed together by the last
  // EOF: one send for a whole small result instead of one per row.
  std::vector<sql::executor::Column> columns = BinaryColumns(result);
  std::string packet;
  protocol::AppendLengthEncodedInt(packet, columns.size());
  RETURN_IF_ERROR(proto_.BufferPacket(packet));
  for (const auto& column : columns) {
    packet.clear();
    protocol::AppendColumnDefinition(packet, ToDefinition(column), proto_.results_charset());
    RETURN_IF_ERROR(proto_.BufferPacket(packet));
  }
  RETURN_IF_ERROR(proto_.BufferEOF());
  const bool convert = common::EncodesDifferently(proto_.results_charset());
  for (const auto& row : result.rows) {
    RETURN_IF_ERROR(proto_.BufferPacket(BuildBinaryRow(
        convert ? RowForClient(row, columns, proto_.results_charset()) : row, columns)));
  }
  return proto_.WriteEOF(more);
}

// The protocol gives close no reply, so an unreadable or unknown id is passed over in silence. The
// slot is released only when an entry was really erased; closing the same id twice releases it
// once.
Status Session::HandleStmtClose(std::string_view payload) {
  auto id = ReadStatementId(payload);
  if (id.has_value() && prepared_.erase(*id) > 0) DefaultPreparedStatementLimit().Release();
  return Status::OK();
}

Status Session::HandleStmtReset(std::string_view payload) {
  // Reset forgets the long data sent for a statement.
  auto id = ReadStatementId(payload);
  if (!id.has_value()) return proto_.WriteError(id.error());
  auto it = prepared_.find(*id);
  if (it == prepared_.end()) return proto_.WriteError(UnknownStatement(*id, "mysqld_stmt_reset"));
  // The parameter types, columns and tree stay, so the statement can be executed again without a
  // new prepare. An overflow not yet reported is forgotten too.
  it->second.long_data.clear();
  it->second.long_data_bytes = 0;
  it->second.long_data_too_large = false;
  return proto_.WriteOK(0, 0);
}

// This command has no reply either, so a chunk that can't be decoded, an unknown statement or a
// parameter index out of range is dropped. Indexes start at 0: with two parameters, 0 and 1 are
// accepted.
void Session::HandleStmtSendLongData(std::string_view payload) {
  auto chunk = DecodeSendLongData(payload);
  if (!chunk.has_value()) return;
  auto it = prepared_.find(chunk->statement_id);
  if (it == prepared_.end() || chunk->param_index >= it->second.param_count) return;
  PreparedStatement& ps = it->second;
  // After an overflow further chunks are ignored until an execute or a reset clears the flag;
  // otherwise a value with its beginning missing could be bound.
  if (ps.long_data_too_large) return;
  // The cap covers all parameters of the statement together, and a total exactly at the cap is
  // still accepted. Going over it frees what was gathered at once rather than holding it until the
  // execute.
  if (ps.long_data_bytes + chunk->data.size() > kMaxLongData) {
    ps.long_data_too_large = true;
    ps.long_data.clear();
    ps.long_data_bytes = 0;
    return;
  }
  // Chunks for one parameter are joined in the order they arrive. The first one creates the entry,
  // even when it is empty.
  ps.long_data[chunk->param_index].append(chunk->data);
  ps.long_data_bytes += chunk->data.size();
}

}  // namespace brenvik::server
