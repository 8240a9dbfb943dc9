// The query command: DELIMITER, the batch of statements, and the routing
// of each.
#include <fmt/format.h>

#include <new>

#include "config/config.h"
#include "protocol/handshake.h"
#include "introspection/catalog_lookup.h"
#include "introspection/maintenance.h"
#include "introspection/select_shortcut.h"
#include "server/client_text.h"
#include "server/server_facts.h"
#include "server/session.h"
#include "introspection/sql_scan.h"
#include "server/statement_splitter.h"
#include "sql/parser/parser.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::AnswerCacheIndex;
using introspection::AnswerHelp;
using introspection::AnswerLoadIndexIntoCache;
using introspection::DefaultTableLookup;
using introspection::IntrospectionContext;
using introspection::MaintenanceOp;
using introspection::MaskHeadForRouting;
using introspection::MatchShortcutSelect;
using introspection::ShortcutKind;
using introspection::ShortcutSelect;
using introspection::TrimSpace;

namespace {

Status EmptyQuery() { return Status(ErrorKind::kEmptyQuery, "Query was empty"); }

// Whether `statement` holds nothing but comments and white space.
bool IsOnlyComments(std::string_view statement) {
  return TrimSpace(MaskHeadForRouting(statement)).empty();
}

template <typename T>
common::Result<Answer> AsAnswer(common::Result<T> r) {
  if (!r.has_value()) return Error(std::move(r).error());
  return Answer(std::move(*r));
}

}  // namespace

Status Session::HandleQuery(std::string_view query) {
  current_query_.assign(TrimSpace(query));
  if (current_query_.empty()) return proto_.WriteError(EmptyQuery());

  if (std::optional<std::string_view> delimiter = ParseDelimiterCommand(current_query_)) {
    if (!delimiter->empty()) delimiter_.assign(*delimiter);
    return proto_.WriteOK(0, 0);
  }

  // A CREATE whose compound body is still open where the command ends is
  // not a statement: nothing of it runs, and the next command is a
  // statement of its own (a client that split a body at its semicolons
  // gets an error for each piece rather than statements that never run).
  const bool create_object = IsCreateObject(MaskHeadForRouting(current_query_));
  if (create_object && sql::parser::EndsInsideCompoundBody(current_query_)) {
    return proto_.WriteError(Status(
        ErrorKind::kParse,
        "You have an error in your SQL syntax: the statement ends inside its BEGIN ... END "
        "body; a body needs its END (with the mariadb client, set another DELIMITER first)"));
  }

  std::vector<std::string_view> statements;
  if (create_object) {
    statements.push_back(current_query_);
  } else {
    statements = SplitStatements(current_query_, delimiter_);
  }
  // A piece that holds only comments (a note after the last statement, an
  // executable comment for a later version) is no statement.
  std::erase_if(statements, [](std::string_view s) { return IsOnlyComments(s); });
  if (statements.empty()) return proto_.WriteError(EmptyQuery());
  // Several replies to one command would desynchronise a client that did
  // not ask for them.
  if (statements.size() > 1 && !(proto_.capabilities() & protocol::kClientMultiStatements)) {
    return proto_.WriteError(Status(
        ErrorKind::kParse,
        "Parse error: several statements in one query need the client's multi-statement option"));
  }
  return RunBatch(statements);
}

Status Session::RunBatch(const std::vector<std::string_view>& statements) {
  for (size_t i = 0; i < statements.size(); ++i) {
    // A SET NAMES earlier in the batch changed how the rest reads: the
    // statement is taken back to the bytes the client sent and read again.
    std::string reread;
    std::string_view statement = statements[i];
    if (client_charset_ != query_charset_) {
      reread = query_charset_ == common::ClientCharset::kLatin1
                   ? common::EncodeFromUtf8(common::ClientCharset::kLatin1, statement)
                   : std::string(statement);
      reread = StatementToUtf8(client_charset_, reread);
      statement = reread;
    }
    common::Result<Answer> answer =
        AnswerStreaming([&] { return AnswerStatement(statement); });
    uint16_t more = i + 1 < statements.size() ? protocol::kServerMoreResultsExists : 0;
    RETURN_IF_ERROR(WriteAnswer(answer, more));
    if (!answer.has_value()) break;  // the batch ends at its first ERR
  }
  return Status::OK();
}

common::Result<Answer> Session::AnswerStreaming(
    const std::function<common::Result<Answer>()>& answer) {
  stream_results_ = true;
  common::Result<Answer> out = [&]() -> common::Result<Answer> {
    try {
      return answer();
    } catch (const std::bad_alloc&) {
      // What the statement held is gone with it; the session goes on.
      return Error(ErrorKind::kOutOfMemory,
                   "Out of memory; the statement needed more memory than the server could "
                   "allocate");
    }
  }();
  stream_results_ = false;
  return out;
}

IntrospectionContext Session::Introspection(std::string_view statement) const {
  IntrospectionContext ctx;
  ctx.database = db_;
  ctx.user = account_.user;
  ctx.host = account_.host;
  ctx.conn_id = conn_id_;
  ctx.statement = statement;
  ctx.query = current_query_;
  ctx.autocommit = autocommit_;
  ctx.lock_wait_timeout = lock_wait_timeout_s_;
  ctx.port = config::GetConfig().GetPort();
  ctx.server = &DefaultServerFacts();
  ctx.executor = exec_.get();
  return ctx;
}

common::Result<Answer> Session::AnswerStatement(std::string_view statement) {
  RunningStatement running(*control_, statement);
  std::string masked = MaskHeadForRouting(statement);
  if (masked.starts_with("SELECT")) {
    if (std::optional<ShortcutSelect> shortcut = MatchShortcutSelect(statement)) {
      IntrospectionContext ctx = Introspection(statement);
      switch (shortcut->kind) {
        case ShortcutKind::kSystemVariables:
          return AsAnswer(AnswerSelectSystemVariables(ctx, *shortcut));
        case ShortcutKind::kDatabase:
          return AnswerSelectDatabase(ctx, *shortcut);
        case ShortcutKind::kVersion:
          return AnswerVersion(*shortcut);
      }
    }
  }
  return AnswerRoute(RouteStatement(masked), statement);
}

common::Result<Answer> Session::AnswerRoute(const RouteDecision& decision,
                                            std::string_view statement) {
  switch (decision.route) {
    case Route::kShowColumns:
      return AsAnswer(AnswerShowColumns(Introspection(statement)));
    case Route::kShow:
      return AsAnswer(AnswerShow(Introspection(statement)));
    case Route::kCreateRoutine:
      return ParseAndExecute(statement);
    case Route::kSet:
      if (auto answer = HandleSetTransaction(statement)) return std::move(*answer);
      return ParseAndExecute(statement);
    case Route::kUse:
    case Route::kExecute:
      return ParseAndExecute(statement);
    case Route::kAcceptedNoOp:
    case Route::kUnlockTables:
      return OkAnswer{};
    case Route::kUnsupported:
      return Error(ErrorKind::kUnsupported,
                   fmt::format("This version doesn't yet support '{}'", decision.statement));
    case Route::kLockTables:
      return HandleLockTables(statement);
    case Route::kFlush:
      return HandleFlush();
    case Route::kNotAllowed:
      return Error(ErrorKind::kCommandNotAllowed,
                   "The used command is not allowed with this MySQL version");
    case Route::kReplication:
      return Error(ErrorKind::kUnsupported, "replication statements are not supported");
    case Route::kKill:
      return HandleKill(statement);
    case Route::kBegin:
    case Route::kCommit:
    case Route::kRollback:
    case Route::kSavepoint:
    case Route::kReleaseSavepoint:
      return HandleTransaction(statement);
    case Route::kAnalyzeTable:
      return HandleMaintenance(MaintenanceOp::kAnalyze, statement);
    case Route::kOptimizeTable:
      return HandleMaintenance(MaintenanceOp::kOptimize, statement);
    case Route::kRepairTable:
      return HandleMaintenance(MaintenanceOp::kRepair, statement);
    case Route::kCheckTable:
      return HandleMaintenance(MaintenanceOp::kCheck, statement);
    case Route::kChecksumTable:
      return HandleMaintenance(MaintenanceOp::kChecksum, statement);
    case Route::kHelp:
      return AnswerHelp();
    case Route::kCacheIndex:
      return AnswerCacheIndex();
    case Route::kLoadIndexIntoCache:
      return AnswerLoadIndexIntoCache();
  }
  return Error(ErrorKind::kInternal, "statement without a route");
}

}  // namespace brenvik::server
