// The statements about the binary log's files the session answers itself:
// PURGE BINARY LOGS and the rotation FLUSH [BINARY] LOGS asks for. Both need
// their privilege first; neither is written to the log.
#include <fmt/format.h>

#include "binlog/binlog_manager.h"
#include "binlog/binlog_purge.h"
#include "introspection/sql_scan.h"
#include "server/session.h"
#include "sql/executor/access/privileges.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using sql::executor::access::PrivilegeCheck;

namespace {

common::Status NoBinaryLog() {
  return common::Status(ErrorKind::kUnsupported, "the binary log is not open");
}

}  // namespace

common::Result<Answer> Session::HandlePurgeBinaryLogs(std::string_view statement) {
  auto tree = sql::parser::ParseSQL(statement);
  if (!tree.has_value()) {
    // BEFORE takes a datetime literal only; an expression there is valid
    // SQL that this server does not evaluate.
    if (introspection::MaskHeadForRouting(statement).find(" BEFORE ") != std::string::npos) {
      return Error(ErrorKind::kUnsupported,
                   "This version doesn't yet support 'PURGE BINARY LOGS BEFORE <expression>'");
    }
    return Error(ParseFailure(tree.error()));
  }
  const auto* purge = (*tree)->As<sql::parser::PurgeBinaryLogsStatement>();
  if (purge == nullptr) return Error(ErrorKind::kParse, "Parse error: expected PURGE BINARY LOGS");
  RETURN_IF_ERROR(sql::executor::access::CheckPrivileges(
      account_.user, account_.host, {PrivilegeCheck{auth::kPrivilegeSuper, "", ""}}));
  std::shared_ptr<binlog::BinlogManager> log = binlog::DefaultBinlogManager();
  if (!log) return Error(NoBinaryLog());
  const std::string& dir = log->config().log_dir;
  // TO '' names no file (the tree holds an empty name for both forms).
  const bool to_form = !purge->to_log.empty() || introspection::MaskHeadForRouting(statement).find(
                                                     " BEFORE ") == std::string::npos;
  common::Result<binlog::PurgeOutcome> done = [&]() -> common::Result<binlog::PurgeOutcome> {
    if (to_form) return binlog::PurgeBinlogTo(dir, purge->to_log);
    std::optional<int64_t> before = binlog::ParsePurgeDatetime(purge->before);
    if (!before.has_value()) {
      return Error(ErrorKind::kWrongArguments, "Incorrect arguments to PURGE LOGS BEFORE");
    }
    return binlog::PurgeBinlogBefore(dir, *before);
  }();
  if (!done.has_value()) return Error(done.error());
  OkAnswer ok;
  if (done->kept_for_recovery > 0) {
    ok.info = fmt::format("{} file(s) kept: start-up recovery reads the newest {} files",
                          done->kept_for_recovery, binlog::kFilesRecoveryReads);
  }
  return ok;
}

common::Result<Answer> Session::HandleFlush(std::string_view statement) {
  // Every FLUSH form needs RELOAD. Only the log files have anything to do
  // here (the tables' changes are on disk when they are acknowledged):
  // FLUSH LOGS and FLUSH BINARY LOGS end the binary log's current file.
  RETURN_IF_ERROR(sql::executor::access::CheckPrivileges(
      account_.user, account_.host, {PrivilegeCheck{auth::kPrivilegeReload, "", ""}}));
  const std::string masked = introspection::MaskHeadForRouting(statement);
  bool logs = false;
  std::string_view previous;
  size_t pos = 0;
  while (pos < masked.size()) {
    while (pos < masked.size() &&
           (masked[pos] == ' ' || masked[pos] == ',' || masked[pos] == '\t' ||
            masked[pos] == '\n' || masked[pos] == '\r')) {
      ++pos;
    }
    size_t end = pos;
    while (end < masked.size() && masked[end] != ' ' && masked[end] != ',' && masked[end] != '\t' &&
           masked[end] != '\n' && masked[end] != '\r' && masked[end] != ';') {
      ++end;
    }
    const std::string_view word = std::string_view(masked).substr(pos, end - pos);
    // FLUSH LOGS and FLUSH BINARY LOGS; not FLUSH ERROR LOGS, RELAY LOGS
    // and the other single logs.
    if (word == "LOGS" && previous != "ERROR" && previous != "ENGINE" && previous != "GENERAL" &&
        previous != "RELAY" && previous != "SLOW") {
      logs = true;
    }
    if (!word.empty()) previous = word;
    pos = end == pos ? pos + 1 : end;
  }
  if (logs) {
    std::shared_ptr<binlog::BinlogManager> log = binlog::DefaultBinlogManager();
    if (!log) return Error(NoBinaryLog());
    RETURN_IF_ERROR(log->Rotate().Wrap("binary log not rotated"));
  }
  return OkAnswer{};
}

}  // namespace brenvik::server
