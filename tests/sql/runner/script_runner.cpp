/*
 * Plays parsed records against a test server and writes a report for each one that fails. Run
 * hands each record to the method for its kind; these get their connection from Current, which
 * opens it on demand under the name in current_. Failures go through Report, or through
 * ReportClientError when there is a client error to show, which also notices a dead server. The
 * flag fatal_ then ends the run, as it does when a restart fails.
 */
#include "sql/runner/script_runner.h"

#include <fmt/format.h>

#include "sql/runner/result_format.h"

namespace brenvik::slt {
namespace {

// Trailing line feeds go first, or the text would end in a line of bare indentation.
std::string Indent(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

ScriptRunner::ScriptRunner(e2e::TestServer& server, std::string file_name, std::ostream& out)
    : server_(server), file_name_(std::move(file_name)), out_(out) {
  // An entry with no settings: Current opens it as root, with no database, when a record first
  // needs it.
  connections_["default"].spec.name = "default";
}

int ScriptRunner::Run(const std::vector<Record>& records) {
  int failed = 0;
  for (const Record& record : records) {
    bool ok = false;
    switch (record.kind) {
      case RecordKind::kStatementOk:
      case RecordKind::kStatementError:
        ok = RunStatement(record);
        break;
      case RecordKind::kQuery:
        ok = RunQuery(record);
        break;
      case RecordKind::kRestart:
      case RecordKind::kKill:
        ok = RunRestart(record);
        break;
      case RecordKind::kConnection:
        ok = RunConnection(record);
        break;
    }
    if (!ok) ++failed;
    // Records after a fatal failure are neither run nor counted.
    if (fatal_) break;
  }
  DropConnections();
  return failed;
}

void ScriptRunner::Report(const Record& record, const std::string& what,
                          const std::string& detail) {
  out_ << fmt::format("{}:{}: {}\n", file_name_, record.line, what);
  out_ << fmt::format("  connection: {}\n", current_);
  if (!record.sql.empty()) out_ << "  statement:\n" << Indent(record.sql) << "\n";
  if (!detail.empty()) out_ << detail << (detail.back() == '\n' ? "" : "\n");
  out_.flush();
}

void ScriptRunner::ReportClientError(const Record& record, const std::string& what,
                                     const e2e::ClientError& error, const std::string& expected) {
  std::string detail = expected.empty() ? "" : fmt::format("  expected: {}\n", expected);
  detail += fmt::format("  got: {}", error.ToString());
  if (error.IsConnectionLost()) {
    // The spec stays in the map, so the next record that calls Current reconnects with the same
    // login.
    connections_[current_].conn.reset();
    // A crashing server may drop the connection a moment before it ends.
    (void)server_.WaitForExit(std::chrono::milliseconds(500));
    // A server still running after the wait means only this connection was lost, and the run goes
    // on.
    if (!server_.running()) {
      fatal_ = true;
      auto status = server_.exit_status();
      detail +=
          fmt::format("\n  the server died ({}); its stderr:\n{}",
                      status ? status->ToString() : "unknown status", Indent(server_.StderrTail()));
    }
  }
  Report(record, what, detail);
}

// Returns the open connection, or null once the failure has been reported, so callers just return
// false. The pointer is good until the entry's conn is reset, as ReportClientError and
// DropConnections do.
e2e::Connection* ScriptRunner::Current(const Record& record) {
  NamedConnection& named = connections_[current_];
  if (named.conn) return &*named.conn;
  const ConnectionSpec& spec = named.spec;
  auto conn =
      server_.Connect(spec.user.value_or("root"), spec.password, spec.database.value_or(""));
  if (!conn) {
    ReportClientError(record, fmt::format("cannot open connection '{}'", current_), conn.error());
    return nullptr;
  }
  named.conn.emplace(std::move(*conn));
  return &*named.conn;
}

bool ScriptRunner::RunStatement(const Record& record) {
  e2e::Connection* conn = Current(record);
  if (conn == nullptr) return false;
  auto result = conn->Execute(record.sql);
  if (record.kind == RecordKind::kStatementOk) {
    if (result) return true;
    ReportClientError(record, "statement failed, expected ok", result.error());
    return false;
  }
  if (result) {
    Report(record, "statement succeeded, expected an error",
           fmt::format("  expected: ERROR {}\n  got: OK", record.error_number));
    return false;
  }
  // Only the number is compared; the message text plays no part.
  if (result.error().number == record.error_number) return true;
  ReportClientError(record, "statement failed with another error", result.error(),
                    fmt::format("ERROR {}", record.error_number));
  return false;
}

bool ScriptRunner::RunQuery(const Record& record) {
  e2e::Connection* conn = Current(record);
  if (conn == nullptr) return false;
  auto result = conn->Query(record.sql);
  if (!result) {
    ReportClientError(record, "query failed", result.error());
    return false;
  }
  if (!result->has_result_set()) {
    Report(record, "query returned no result set",
           fmt::format("  got: OK ({} rows affected)", result->affected_rows));
    return false;
  }
  // Checked apart from the rows, because CheckRowTypes never runs when the result has none.
  if (result->columns.size() != record.types.size()) {
    Report(record, "wrong number of columns",
           fmt::format("  expected: {} columns ({})\n  got: {} columns", record.types.size(),
                       record.types, result->columns.size()));
    return false;
  }
  std::vector<std::string> actual;
  for (const e2e::Row& row : result->rows) {
    if (auto wrong = CheckRowTypes(row, record.types)) {
      Report(record, "result does not fit the declared types",
             fmt::format("  {}\n  in row: {}", *wrong, FormatRow(row)));
      return false;
    }
    actual.push_back(FormatRow(row));
  }
  if (auto diff = CompareRows(record.expected_rows, actual, record.sort)) {
    Report(record, "query result mismatch", *diff);
    return false;
  }
  return true;
}

bool ScriptRunner::RunRestart(const Record& record) {
  // Closed before the server goes down; the specs stay, so a name reconnects at its next use.
  DropConnections();
  common::Status status = common::Status::OK();
  if (record.kind == RecordKind::kRestart) {
    status = server_.Restart();
  } else {
    status = server_.Kill();
    if (status.ok()) status = server_.Launch();
  }
  if (!status.ok()) {
    fatal_ = true;
    Report(record, record.kind == RecordKind::kRestart ? "restart failed" : "kill and start failed",
           Indent(status.ToString()));
    return false;
  }
  // Opens the current connection at once, so a server that came up but refuses the login fails
  // this record rather than the next.
  return Current(record) != nullptr;
}

bool ScriptRunner::RunConnection(const Record& record) {
  const ConnectionSpec& spec = record.connection;
  NamedConnection& named = connections_[spec.name];
  bool has_settings = spec.user || spec.password || spec.database;
  if (has_settings) {
    // Settings are refused only while the connection is open; once a restart or a lost connection
    // has closed it, they replace the stored spec. current_ is unchanged on this path.
    if (named.conn) {
      Report(record,
             fmt::format("connection '{}' is already open; settings apply only at its first use",
                         spec.name),
             "");
      return false;
    }
    named.spec = spec;
  }
  // Needed when no settings were given, as the lookup above may just have created the entry.
  named.spec.name = spec.name;
  current_ = spec.name;
  e2e::Connection* conn = Current(record);
  if (conn == nullptr) return false;
  // Current hands back an already open connection without contacting the server, so the ping is
  // what shows that it still works.
  auto pinged = conn->Ping();
  if (pinged) return true;
  ReportClientError(record, fmt::format("ping on connection '{}' failed", current_),
                    pinged.error());
  return false;
}

void ScriptRunner::DropConnections() {
  for (auto& [name, named] : connections_) named.conn.reset();
}

}  // namespace brenvik::slt
