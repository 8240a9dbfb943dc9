#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/connection.h"
#include "e2e/test_server.h"
#include "sql/runner/script.h"

namespace brenvik::slt {

// Runs the records of one test file against a running server.
//
// Connections are named; "default" (root, no database) is current at the
// start. Each connection is opened on first use with its settings; restart
// and kill drop every connection and reopen the current one on the new
// server (a reopened connection has no current database unless its
// settings name one). Failures are written to `out` as
// "<file>:<line>: ..." with the statement and expected vs got. Owned by
// one thread; borrows `server` and `out` for its lifetime.
class ScriptRunner {
 public:
  ScriptRunner(e2e::TestServer& server, std::string file_name, std::ostream& out);

  // Runs every record, going on after an ordinary failure. Stops at a fatal
  // one (the server died, or did not restart). Returns the number of failed
  // records (a fatal failure counts one).
  int Run(const std::vector<Record>& records);

 private:
  struct NamedConnection {
    ConnectionSpec spec;
    std::optional<e2e::Connection> conn;
  };

  // Each returns false when the record failed; `fatal_` is set when the
  // run cannot go on.
  bool RunStatement(const Record& record);
  bool RunQuery(const Record& record);
  bool RunRestart(const Record& record);
  bool RunConnection(const Record& record);

  // The current connection, opened when needed; nullptr after reporting a
  // failure to open it.
  e2e::Connection* Current(const Record& record);
  // Reports a client error of `record`; checks whether the server died.
  void ReportClientError(const Record& record, const std::string& what,
                         const e2e::ClientError& error, const std::string& expected = "");
  void Report(const Record& record, const std::string& what, const std::string& detail);
  void DropConnections();

  e2e::TestServer& server_;
  std::string file_name_;
  std::ostream& out_;
  std::map<std::string, NamedConnection> connections_;
  std::string current_ = "default";
  bool fatal_ = false;
};

}  // namespace brenvik::slt
