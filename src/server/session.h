#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "protocol/conn.h"
#include "sql/executor/executor.h"
#include "sql/executor/result.h"

namespace brenvik::server {

// Command bytes of the command phase.
enum Command : uint8_t {
  kComSleep = 0,
  kComQuit = 1,
  kComInitDB = 2,
  kComQuery = 3,
  kComFieldList = 4,
  kComStatistics = 9,
  kComPing = 14,
  kComStmtPrepare = 22,
  kComStmtExecute = 23,
  kComStmtSendLongData = 24,
  kComStmtClose = 25,
  kComStmtReset = 26,
};

// The state of one client connection after its login: its connection, the
// current database, the latest query text, the statement delimiter, and its
// own executor.
//
// Owned by the connection's task and touched by no other task, except
// `Close`, which the server's stop calls to end the session.
class Session {
 public:
  // Makes a session for a connection whose login check passed, registers it
  // in the process list and hands the account to its executor.
  Session(uint32_t conn_id, protocol::Conn& conn, protocol::Account account);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command loop. Returns OK when the client quit; otherwise the read
  // or write failure that ended it. The process-list entry is removed on
  // every way out.
  common::Status Run();

  // Handles one command. The error is that of writing the reply, never a
  // failure of the command itself (failures are answered with ERR).
  common::Status HandleCommand(uint8_t command, std::string_view payload);

  // Applies a database name exactly as the choose-database command does.
  void UseDatabase(std::string_view name);

  // Marks the session closed and ends its connection. Callable from any task.
  void Close();

  uint32_t conn_id() const { return conn_id_; }
  const std::string& db() const { return db_; }
  const protocol::Account& account() const { return account_; }

 private:
  common::Status HandleQuery(std::string_view query);
  common::Status HandleFieldList(std::string_view payload);
  common::Status WriteResultSet(const sql::executor::ResultSet& result);

  // Constant after construction.
  const uint32_t conn_id_;
  protocol::Conn& proto_;
  const protocol::Account account_;

  std::atomic<bool> closed_{false};

  // Owned by the session's task.
  std::string db_;
  std::string current_query_;
  std::string delimiter_ = ";";
  std::unique_ptr<sql::executor::Executor> exec_;
};

}  // namespace brenvik::server
